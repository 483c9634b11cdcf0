#pragma once
// Draws the engine's scene with the renderer: the adapter from the scene graph to a DrawList.
//
// Every frame (Engine step 6) renderFrame() builds the draw list from the scene, draws it into
// the surface, frees the GPU copies of meshes that were destroyed, and calls the overlays (the
// retained UI) over it. What goes into the list (docs/renderer.md, "Scene adapter"):
//
//   - the AR camera image behind everything (ArService::cameraImage()), or a plain colour;
//   - the main camera: view from its transform, its field of view and clip distances, the
//     surface's aspect (unless the camera sets one);
//   - every MeshRenderer on an object active in hierarchy whose drawable() is true:
//       points    mesh key Mesh::id(), the mesh's position and colour views, model matrix
//                 localToWorldMatrix() (× scale(−1, 1, 1) when Mesh::mirrorX()), point diameter
//                 = the material's "_PointSize" as a WORLD-space size (not multiplied by the
//                 object's scale: the visualizers already write base × marker width × PLYScale
//                 × zoom into it), per-vertex colours (the material colour when there are none);
//       triangles the material's "_Color", alpha-blended below alpha 1;
//     with the clip plane of the nearest PlaneClipping at or above the object, when its
//     activePlane() holds; a mesh that the frame before did not draw waits while the frame's
//     new meshes already exceed SceneRendererOptions::newMeshBytesPerFrame;
//   - debug segments given for the frame (addDebugSegments) or by a source asked every frame.
//
// Modes: create(surface) draws with GL; createWithoutGl(size) only builds the list (benchmarks
// and tests of the adapter), and buildDrawList() is public for both.
//
// Ownership: owns its Renderer (and so the GPU copies of meshes, of which it keeps a window of
// SceneRendererOptions::meshCacheBytes); refers to the surface and the overlays, which must
// outlive it. Keeps handles to the meshes it has uploaded, never the meshes.
// Thread: the frame thread, which must also be the surface's GL thread; destroy it before the
// surface.
// Failure: create() returns the renderer's text. A frame never throws: items the renderer refuses
// are listed in lastReport().
#include "platform/core/Handle.h"
#include "platform/core/Result.h"
#include "platform/engine/FrameRenderer.h"
#include "render/DrawList.h"
#include "render/FrameReport.h"
#include "render/Renderer.h"
#include "render/scene/ComponentKinds.h"
#include "render/scene/FrameOverlay.h"
#include "render/scene/RenderSurface.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <unordered_map>
#include <vector>

namespace flowlens {
class Material;
class Mesh;
class Texture;
class Scene;
class SceneObject;
} // namespace flowlens

namespace flowlens::render {

struct SceneRendererOptions {
    // Behind everything when the AR service gives no camera picture.
    glm::vec4 backgroundColor{0.12f, 0.12f, 0.14f, 1.0f};
    // How the camera picture fills a surface of another aspect.
    BackgroundFit cameraImageFit = BackgroundFit::Cover;
    DebugLines debugLines = DebugLines::Shown;
    // Meshes that were not drawn in the frame before (shown for the first time, or again after
    // a pause) are let in up to this many bytes of vertex data a frame, and always at least
    // one; the others wait for the next frames, those of the longest-waiting parent first. A
    // dataset just instantiated has every time step active until its animation takes over at
    // the end of the frame: this way that frame uploads and draws about one step, not all of
    // them. In steady playing one new step a frame is always let in. 0: no limit.
    std::size_t newMeshBytesPerFrame = std::size_t(1) << 20;
    // The GPU copies of meshes kept, in bytes of vertex data: when more is held after a frame,
    // the copies of the meshes drawn least recently (never those of the frame) are released,
    // and uploaded again when they are drawn again. So playing a long series holds a window of
    // its steps, not all of them. 0: no limit.
    std::size_t meshCacheBytes = std::size_t(256) << 20;
    // The most points drawn in a frame; 0: no limit, every point is drawn. Over it, the point
    // meshes stored by levels (Mesh::levelOrdered, large time steps packed so) draw the prefix of
    // 1 / 2^k of their points that brings the frame within it, an even part of each, with the
    // point size raised by 2^(k/2) so that the surface they cover looks the same; other meshes
    // are drawn whole (and count against the budget).
    std::size_t pointBudget = 0;
};

// Fills `out` with this frame's debug segments (e.g. from a development aid's gizmo lines).
using DebugSegmentSource = std::function<void(Scene& scene, std::vector<LineSegment>& out)>;

class SceneRenderer final : public FrameRenderer {
public:
    // Draws into `surface` (whose context must be current).
    static Result<std::unique_ptr<SceneRenderer>> create(RenderSurface& surface,
                                                         const SceneRendererOptions& options = {});
    // Builds draw lists for a target of `size` and submits nothing: no GL is touched.
    static std::unique_ptr<SceneRenderer> createWithoutGl(Viewport size,
                                                          const SceneRendererOptions& options = {});
    ~SceneRenderer() override;
    SceneRenderer(const SceneRenderer&) = delete;
    SceneRenderer& operator=(const SceneRenderer&) = delete;

    void renderFrame(Scene& scene) override;

    // The draw list of the scene for a target of `size`; valid until the next call. Also notes
    // the meshes it names so that their GPU copies can be freed once they are destroyed.
    const DrawList& buildDrawList(Scene& scene, Viewport size);

    // Segments drawn in the next frame only.
    void addDebugSegments(std::span<const LineSegment> segments);
    // A source asked for segments every frame; an empty function removes it.
    void setDebugSegmentSource(DebugSegmentSource source) { m_debugSource = std::move(source); }

    // Drawn after the scene, in the order added. The overlay must outlive the renderer (or be
    // removed first).
    void addOverlay(FrameOverlay& overlay) { m_overlays.push_back(&overlay); }
    void removeOverlay(FrameOverlay& overlay);

    // The renderer's report of the last frame drawn (empty without GL).
    const FrameReport& lastReport() const { return m_lastReport; }
    // Null without GL.
    Renderer* renderer() const { return m_renderer.get(); }
    // Meshes whose GPU copy this renderer may hold (those named by a draw list and not yet freed).
    std::size_t trackedMeshCount() const { return m_meshes.size(); }
    // The bytes of vertex data of the meshes whose GPU copy is held (0 without GL).
    std::size_t residentMeshBytes() const { return m_residentBytes; }

private:
    struct TrackedMesh {
        Handle<const Mesh> mesh;
        // What the last upload was made from: a change bumps the version (a re-upload).
        const void* positions = nullptr;
        const void* colors = nullptr;
        std::size_t count = 0;
        std::uint64_t version = 0;
        // The draw list that named it last (see m_build; 0: none yet), its vertex bytes, and
        // whether the renderer holds its GPU copy.
        std::uint64_t lastDrawn = 0;
        std::size_t bytes = 0;
        bool resident = false;
    };
    // An item of this draw list, noted as drawn once the point budget has cut it (bytes: of a
    // point for points items, of the mesh for triangles).
    struct Drawn {
        TrackedMesh* tracked = nullptr;
        std::uint64_t id = 0;
        bool points = true;
        std::size_t index = 0;
        const SceneObject* object = nullptr;
        std::size_t bytes = 0;
    };
    // An item of this draw list whose mesh was not drawn in the one before.
    struct NewItem {
        bool points = true;
        std::size_t index = 0; // in m_list.points or m_list.triangles
        std::uint64_t mesh = 0;
        const SceneObject* parent = nullptr;
        std::size_t bytes = 0;
    };

    SceneRenderer(RenderSurface* surface, std::unique_ptr<Renderer> renderer, Viewport size,
                  const SceneRendererOptions& options);
    void addObject(const SceneObject& object);
    // The mesh's entry, its version bumped when its data changed.
    TrackedMesh& noteMesh(const Mesh& mesh);
    // Marks the mesh drawn by this list and notes the item when it was not drawn by the last.
    void noteDrawn(TrackedMesh& tracked, std::uint64_t id, bool points, std::size_t index,
                   const SceneObject& object, std::size_t bytes);
    // Lets the new items in within newMeshBytesPerFrame and takes the others out of the list.
    void admitNewItems();
    // Releases the least recently drawn GPU copies while more than meshCacheBytes are held.
    void trimMeshCache();
    // Draws a prefix of the level-ordered point items while the frame holds more than
    // pointBudget points.
    void applyPointBudget();
    void setCameraImage(Scene& scene);
    // Frees the GPU copies of meshes (and colour maps) that were destroyed since the last frame.
    void releaseDestroyedMeshes();
    // Colours a points item by the field its material chooses ("_Field", "_FieldLow",
    // "_FieldHigh" or "_FieldOwnRange" 1 for the mesh's own range, "_ColorMap"), when the mesh
    // has that field and the map is there.
    void colorByField(const Mesh& mesh, const Material& material, PointsItem& item);

    RenderSurface* m_surface;
    std::unique_ptr<Renderer> m_renderer;
    Viewport m_fixedSize;
    SceneRendererOptions m_options;
    DrawList m_list;
    FrameReport m_lastReport;
    std::unordered_map<std::uint64_t, TrackedMesh> m_meshes;
    // The colour maps named by draw lists, by texture id, until they are destroyed.
    std::unordered_map<std::uint64_t, Handle<const Texture>> m_maps;
    // Draw lists built so far: each frame's is one more (a screenshot's second one too).
    std::uint64_t m_build = 0;
    std::vector<NewItem> m_newItems;
    // Per item of m_list.points, whether its mesh is stored by levels.
    std::vector<char> m_pointLevels;
    std::vector<Drawn> m_drawn;
    // Where a budget's prefix (its k) goes into a points item's meshVersion.
    static constexpr unsigned kPrefixShift = 56;
    // The parents of items that waited in the last list, and the list since which they wait.
    std::unordered_map<const SceneObject*, std::uint64_t> m_waiting;
    std::size_t m_residentBytes = 0;
    std::vector<LineSegment> m_frameSegments;
    DebugSegmentSource m_debugSource;
    std::vector<FrameOverlay*> m_overlays;
    // Whether a component is a MeshRenderer, by type.
    ComponentKinds<bool> m_kinds;
    // The camera picture flipped to the renderer's top-down rows, redone when its version moves.
    std::vector<std::uint8_t> m_cameraPixels;
    unsigned long long m_cameraVersion = 0;
    int m_cameraWidth = 0;
    int m_cameraHeight = 0;
};

} // namespace flowlens::render
