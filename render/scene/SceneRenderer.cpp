/*
 * Turns a scene into a draw list every frame and hands it to the renderer, or only builds the list
 * when there is no GL. buildDrawList() walks the active objects, cuts point counts to the budget,
 * records what each mesh costs and puts off new meshes beyond the upload limit. renderFrame() then
 * draws, frees the GPU copies of destroyed meshes, evicts those longest undrawn and runs the
 * overlays. These steps share m_meshes, one record per mesh id, and m_build, the number of the
 * current build, which dates a mesh's last drawing.
 */
#include "render/scene/SceneRenderer.h"

#include "platform/assets/Texture.h"

#include "platform/assets/Material.h"
#include "platform/assets/Mesh.h"
#include "platform/assets/MeshRenderer.h"
#include "platform/assets/PlaneClipping.h"
#include "platform/engine/Camera.h"
#include "platform/engine/Engine.h"
#include "platform/engine/Scene.h"
#include "platform/engine/SceneObject.h"
#include "platform/services/ArService.h"

#include <glm/gtc/matrix_transform.hpp>

#include <algorithm>
#include <cmath>
#include <optional>

namespace flowlens::render {
namespace {

// The switch has no default label, so a compiler can warn when a format is added. None, like a
// value outside the enum, ends at the last return.
ColorFormat colorFormatOf(flowlens::ColorFormat format) {
    switch (format) {
    case flowlens::ColorFormat::Rgba8:
        return ColorFormat::Rgba8Unorm;
    case flowlens::ColorFormat::Rgb8:
        return ColorFormat::Rgb8Unorm;
    case flowlens::ColorFormat::Rgba16:
        return ColorFormat::Rgba16Unorm;
    case flowlens::ColorFormat::Rgb16:
        return ColorFormat::Rgb16Unorm;
    case flowlens::ColorFormat::RgbaFloat:
        return ColorFormat::RgbaFloat;
    case flowlens::ColorFormat::RgbFloat:
        return ColorFormat::RgbFloat;
    case flowlens::ColorFormat::None:
        break;
    }
    return ColorFormat::None;
}

// Float3 leaves the switch and shares the last return with values outside the enum, which are
// therefore read as three floats.
PositionFormat positionFormatOf(flowlens::PositionFormat format) {
    switch (format) {
    case flowlens::PositionFormat::Float3:
        break;
    case flowlens::PositionFormat::Unorm16x3:
        return PositionFormat::Unorm16x3;
    case flowlens::PositionFormat::Uint16x3:
        return PositionFormat::Uint16x3;
    case flowlens::PositionFormat::Snorm16x3:
        return PositionFormat::Snorm16x3;
    case flowlens::PositionFormat::Sint16x3:
        return PositionFormat::Sint16x3;
    case flowlens::PositionFormat::Unorm8x3:
        return PositionFormat::Unorm8x3;
    case flowlens::PositionFormat::Uint8x3:
        return PositionFormat::Uint8x3;
    case flowlens::PositionFormat::Snorm8x3:
        return PositionFormat::Snorm8x3;
    case flowlens::PositionFormat::Sint8x3:
        return PositionFormat::Sint8x3;
    }
    return PositionFormat::Float3;
}

glm::vec4 vec4Of(Color c) {
    return {c.r, c.g, c.b, c.a};
}

// The cut of the nearest PlaneClipping at or above the object. Only the nearest one counts: when
// its plane object is inactive nothing is cut, whatever a clipping component further up says.
std::optional<ClipPlane> clipPlaneOf(const SceneObject& object) {
    for (const SceneObject* o = &object; o; o = o->parent()) {
        if (const auto* clipping = o->getComponent<PlaneClipping>()) {
            Vec3 point, normal;
            if (clipping->activePlane(point, normal)) {
                return ClipPlane{point, normal};
            }
            return std::nullopt;
        }
    }
    return std::nullopt;
}

} // namespace

// Keeps the address of the surface, so the surface must outlive the renderer. The fixed size stays
// empty here because renderFrame() asks the surface for its size each time.
Result<std::unique_ptr<SceneRenderer>> SceneRenderer::create(RenderSurface& surface,
                                                             const SceneRendererOptions& options) {
    auto renderer = Renderer::create(surface.api());
    if (!renderer) {
        return failure(renderer.error());
    }
    return Result<std::unique_ptr<SceneRenderer>>(std::unique_ptr<SceneRenderer>(
        new SceneRenderer(&surface, std::move(renderer).value(), Viewport{}, options)));
}

// Leaves both the surface and the renderer null. renderFrame() then still builds the list and runs
// the overlays at the given size, but draws nothing and counts no mesh as resident.
std::unique_ptr<SceneRenderer> SceneRenderer::createWithoutGl(Viewport size,
                                                              const SceneRendererOptions& options) {
    return std::unique_ptr<SceneRenderer>(new SceneRenderer(nullptr, nullptr, size, options));
}

// The surface and the renderer are either both set or both null; renderFrame() relies on this when
// it tests only m_renderer before binding the surface. The classifier given to m_kinds runs once
// per component type, so its answer may depend on the type alone, not on the component's state.
SceneRenderer::SceneRenderer(RenderSurface* surface, std::unique_ptr<Renderer> renderer,
                             Viewport size, const SceneRendererOptions& options)
    : m_surface(surface), m_renderer(std::move(renderer)), m_fixedSize(size), m_options(options),
      m_kinds([](const Component& c) { return dynamic_cast<const MeshRenderer*>(&c) != nullptr; }) {
}

SceneRenderer::~SceneRenderer() = default;

// Compares addresses, so an overlay that was not added is ignored and one added twice goes
// entirely. Not to be called from renderOverlay(), as renderFrame() is walking this list at that
// time.
void SceneRenderer::removeOverlay(FrameOverlay& overlay) {
    m_overlays.erase(std::remove(m_overlays.begin(), m_overlays.end(), &overlay), m_overlays.end());
}

// Collects copies until the next buildDrawList(), which moves them into its list and clears them,
// so lines meant to stay must be added again for each frame.
void SceneRenderer::addDebugSegments(std::span<const LineSegment> segments) {
    m_frameSegments.insert(m_frameSegments.end(), segments.begin(), segments.end());
}

void SceneRenderer::renderFrame(Scene& scene) {
    const Viewport size = m_surface ? m_surface->size() : m_fixedSize;
    if (size.width <= 0 || size.height <= 0) {
        // A minimised window: nothing to draw into this frame.
        return;
    }
    // The list refers to vertex data owned by the meshes and to m_cameraPixels, so it is good for
    // this frame only.
    const DrawList& list = buildDrawList(scene, size);
    if (m_renderer) {
        m_surface->bind();
        m_lastReport = m_renderer->render(list, size);
    }
    // Destroyed meshes go before the cache is trimmed: their bytes leave the total first, so fewer
    // living meshes have to be evicted. Both steps follow the drawing, since the list just drawn
    // names these meshes by key.
    releaseDestroyedMeshes();
    trimMeshCache();
    for (FrameOverlay* overlay : m_overlays) {
        overlay->renderOverlay(scene, size);
    }
}

// Refills the one m_list in place and returns a reference to it, so the next build overwrites what
// the caller holds. The order of the steps matters: the point budget settles the counts, the byte
// records need those counts, and the admission of new meshes removes items last.
const DrawList& SceneRenderer::buildDrawList(Scene& scene, Viewport size) {
    m_list.clearColor = m_options.backgroundColor;
    m_list.cameraImage.reset();
    m_list.points.clear();
    m_pointLevels.clear();
    m_drawn.clear();
    m_list.triangles.clear();
    m_list.lines.clear();
    m_list.debugLines = m_options.debugLines;
    // Incremented before any mesh is noted, so a lastDrawn of 0 can only mean that the mesh was
    // never drawn.
    ++m_build;
    m_newItems.clear();
    setCameraImage(scene);

    const flowlens::Camera* camera = scene.mainCamera();
    if (camera) {
        m_list.camera.view = camera->viewMatrix();
        m_list.camera.verticalFovDegrees = camera->fieldOfView;
        // An aspect set on the camera wins; otherwise it follows the target, so 540 x 960 gives
        // 0.5625. The lower bound of 1 avoids a division by zero.
        m_list.camera.aspect = camera->aspect > 0.0f ? camera->aspect
                                                     : float(std::max(size.width, 1)) /
                                                           float(std::max(size.height, 1));
        m_list.camera.nearPlane = camera->nearClip;
        m_list.camera.farPlane = camera->farClip;
        m_list.camera.projection.reset();

        // Depth first over the roots in order, skipping inactive subtrees: the scene order is the
        // draw order of opaque items.
        std::vector<const SceneObject*> stack;
        // Roots, and children further down, are pushed in reverse because the stack returns the
        // last one first. Roots A and B with a child A1 under A are visited as A, A1, B.
        for (int i = scene.rootCount() - 1; i >= 0; --i) {
            stack.push_back(&scene.root(i));
        }
        while (!stack.empty()) {
            const SceneObject* object = stack.back();
            stack.pop_back();
            if (!object->activeInHierarchy()) {
                continue;
            }
            addObject(*object);
            const auto& children = object->children();
            for (auto it = children.rbegin(); it != children.rend(); ++it) {
                if ((*it)->activeSelf()) {
                    stack.push_back(it->get());
                }
            }
        }

        // The budget first: what a mesh holds on the GPU is the part of it that is drawn.
        applyPointBudget();
        // A points entry carries bytes per point and is multiplied by the count left after the
        // budget; a triangles entry already carries its total. The indexes in m_drawn match the
        // lists only until admitNewItems() removes items, so this loop has to come first.
        for (const Drawn& d : m_drawn) {
            noteDrawn(*d.tracked, d.id, d.points, d.index, *d.object,
                      d.points ? m_list.points[d.index].count * d.bytes : d.bytes);
        }
        admitNewItems();
        m_list.lines = m_frameSegments;
        if (m_debugSource) {
            m_debugSource(scene, m_list.lines);
        }
    }
    // Without a camera the world is not drawn: the picture (or colour) alone.
    m_frameSegments.clear();
    return m_list;
}

void SceneRenderer::addObject(const SceneObject& object) {
    for (const auto& component : object.components()) {
        if (!m_kinds.of(*component)) {
            continue;
        }
        // The cast needs no check of its own, as m_kinds answers true only for types that passed
        // the dynamic_cast. The mesh and material are dereferenced below on the strength of
        // drawable().
        const auto* meshRenderer = static_cast<const MeshRenderer*>(component.get());
        if (!meshRenderer->drawable()) {
            continue;
        }
        const Mesh& mesh = *meshRenderer->mesh.get();
        const Material& material = *meshRenderer->sharedMaterial.get();
        if (mesh.vertexCount() == 0 || mesh.positions().data == nullptr) {
            continue;
        }
        glm::mat4 model = object.transform().localToWorldMatrix();
        if (mesh.mirrorX()) {
            // The stored positions are in the file's axes; the mirror makes them the engine's.
            model = model * glm::scale(glm::mat4(1.0f), glm::vec3(-1.0f, 1.0f, 1.0f));
        }
        // m_drawn keeps the address of this record until the build ends, so m_meshes must be a
        // container whose entries stay in place when others are inserted, and nothing may be
        // erased from it during the walk.
        TrackedMesh& tracked = noteMesh(mesh);
        const std::uint64_t version = tracked.version;
        const std::optional<ClipPlane> clip = clipPlaneOf(object);
        const void* positions = mesh.positions().data;
        const PositionFormat positionFormat = positionFormatOf(mesh.positions().format);

        if (mesh.topology() == MeshTopology::Points) {
            PointsItem item;
            item.mesh = MeshKey(mesh.id());
            item.meshVersion = version;
            item.count = mesh.vertexCount();
            item.positions = {positions, mesh.positions().stride, positionFormat};
            const ColorView& colors = mesh.colors();
            item.colors = {colors.data, colorFormatOf(colors.format), colors.stride};
            if (colors.data == nullptr) {
                item.colors.format = ColorFormat::None;
            }
            item.model = model;
            // Already a world-space diameter: see the header.
            item.pointSize = material.getFloat("_PointSize");
            // The material's colour is used only when the points have no colour format; otherwise
            // the tint is white.
            item.tint = item.colors.format == ColorFormat::None ? vec4Of(material.color())
                                                                : glm::vec4(1.0f);
            item.clipPlane = clip;
            colorByField(mesh, material, item);
            m_list.points.push_back(item);
            // One entry per points item, at the same index: 1 marks a mesh ordered by level, of
            // which applyPointBudget() may draw just a prefix.
            m_pointLevels.push_back(mesh.levelOrdered() ? 1 : 0);
            const std::size_t positionBytes = positionElementSize(mesh.positions().format);
            // Stores bytes per point, since the count may still shrink. A position stride below
            // the element size, such as 0, counts as the element size. With 12 bytes of position
            // and 4 of colour, 1000 points later come to 16000 bytes.
            m_drawn.push_back({&tracked, mesh.id(), true, m_list.points.size() - 1, &object,
                               std::max(positionBytes, mesh.positions().stride) +
                                   (colors.data != nullptr ? colors.stride : 0)});
        } else {
            TrianglesItem item;
            item.mesh = MeshKey(mesh.id());
            item.meshVersion = version;
            item.vertexCount = mesh.vertexCount();
            item.positions = {positions, mesh.positions().stride};
            if (!mesh.indices().empty()) {
                item.indices = {mesh.indices().data(), IndexFormat::UInt32, mesh.indices().size()};
            }
            item.space = TriangleSpace::World;
            item.model = model;
            item.color = vec4Of(material.color());
            item.shading = Shading::Unlit;
            item.clipPlane = clip;
            m_list.triangles.push_back(item);
            // Triangles are never reduced, so the total is known here: at least 12 bytes per
            // vertex and 4 per index. Four vertices with a stride of 12 and six indices make 48 +
            // 24 = 72 bytes.
            m_drawn.push_back(
                {&tracked, mesh.id(), false, m_list.triangles.size() - 1, &object,
                 mesh.vertexCount() * std::max<std::size_t>(12, mesh.positions().stride) +
                     mesh.indices().size() * 4});
        }
    }
}

// Finds or creates the record for the mesh id. A refill is recognised by the data addresses and
// the vertex count, not by comparing contents; a change in any of them raises the version that the
// draw items carry.
SceneRenderer::TrackedMesh& SceneRenderer::noteMesh(const Mesh& mesh) {
    const void* positions = mesh.positions().data;
    const void* colors = mesh.colors().data;
    const std::size_t count = mesh.vertexCount();
    auto [it, inserted] = m_meshes.try_emplace(mesh.id());
    TrackedMesh& tracked = it->second;
    if (inserted) {
        tracked = TrackedMesh{Handle<const Mesh>(&mesh), positions, colors, count, 0};
    } else if (tracked.positions != positions || tracked.colors != colors ||
               tracked.count != count) {
        // New vertex data under the same mesh (an authored mesh refilled): upload it again.
        tracked.positions = positions;
        tracked.colors = colors;
        tracked.count = count;
        ++tracked.version;
    }
    return tracked;
}

// Dates the mesh and updates the resident total, or queues the item when uploads are limited and
// the mesh is new. New means never drawn or missing from the previous build: in build 9 a mesh
// last drawn in 8 passes, one last drawn in 7 has to queue. A limit of 0 turns queueing off.
void SceneRenderer::noteDrawn(TrackedMesh& tracked, std::uint64_t id, bool points,
                              std::size_t index, const SceneObject& object, std::size_t bytes) {
    if (m_options.newMeshBytesPerFrame != 0 &&
        (tracked.lastDrawn == 0 || tracked.lastDrawn + 1 < m_build)) {
        m_newItems.push_back({points, index, id, object.parent(), bytes});
        return;
    }
    tracked.lastDrawn = m_build;
    if (m_renderer) {
        // Takes off the mesh's earlier charge as the new one goes on, so a mesh drawn by several
        // objects, or at another point count, is counted once.
        m_residentBytes += bytes - (tracked.resident ? tracked.bytes : 0);
        tracked.resident = true;
    }
    tracked.bytes = bytes;
}

// Lets queued items in until the byte limit for the frame is reached and takes the rest out of the
// draw list. Waiting is recorded per parent object, so siblings share one place in the queue and
// tend to appear together.
void SceneRenderer::admitNewItems() {
    if (m_newItems.empty()) {
        m_waiting.clear();
        return;
    }
    // A parent not yet waiting counts as starting now and sorts behind the older ones: items under
    // a parent first put off in build 7 precede those of a newcomer in build 9. The pointers serve
    // only as keys here.
    const auto waitingSince = [&](const SceneObject* parent) {
        const auto found = m_waiting.find(parent);
        return found == m_waiting.end() ? m_build : found->second;
    };
    // Those that waited longest first, in drawing order among themselves.
    std::stable_sort(m_newItems.begin(), m_newItems.end(), [&](const NewItem& a, const NewItem& b) {
        return waitingSince(a.parent) < waitingSince(b.parent);
    });
    std::unordered_map<const SceneObject*, std::uint64_t> waiting;
    std::vector<char> dropPoints(m_list.points.size(), 0);
    std::vector<char> dropTriangles(m_list.triangles.size(), 0);
    bool dropped = false;
    std::size_t admitted = 0;
    for (const NewItem& item : m_newItems) {
        TrackedMesh& tracked = m_meshes.at(item.mesh);
        if (tracked.lastDrawn == m_build) {
            continue; // let in for another item of this list
        }
        // Tests what was admitted before this item, so the first one passes whatever its size and
        // a mesh larger than the limit cannot wait forever. With a limit of 100 and items of 70,
        // 60 and 10, the first two enter (130 in all) and the third waits.
        if (admitted < m_options.newMeshBytesPerFrame) {
            admitted += item.bytes;
            tracked.lastDrawn = m_build;
            if (m_renderer) {
                m_residentBytes += item.bytes - (tracked.resident ? tracked.bytes : 0);
                tracked.resident = true;
            }
            tracked.bytes = item.bytes;
            continue;
        }
        waiting.emplace(item.parent, waitingSince(item.parent));
        (item.points ? dropPoints : dropTriangles)[item.index] = 1;
        dropped = true;
    }
    // An item whose mesh was let in for another item of the list stays too.
    for (const NewItem& item : m_newItems) {
        if (m_meshes.at(item.mesh).lastDrawn == m_build) {
            (item.points ? dropPoints : dropTriangles)[item.index] = 0;
        }
    }
    // Replaces the old map instead of adding to it, so parents with nothing left waiting are
    // forgotten.
    m_waiting = std::move(waiting);
    if (!dropped) {
        return;
    }
    // Moves the kept items forward in place, which preserves their drawing order, and cuts off the
    // tail.
    const auto keep = [](auto& items, const std::vector<char>& drop) {
        std::size_t out = 0;
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (!drop[i]) {
                items[out++] = items[i];
            }
        }
        items.resize(out);
    };
    keep(m_list.points, dropPoints);
    keep(m_list.triangles, dropTriangles);
}

// Draws level-ordered meshes at 1 / 2^k of their points when the frame exceeds the budget; other
// meshes stay whole. With a budget of 1,000,000, 200,000 fixed and 3,000,000 reducible points, the
// room is 800,000: k = 1 leaves 1,500,000, k = 2 leaves 750,000 and is taken.
void SceneRenderer::applyPointBudget() {
    const std::size_t budget = m_options.pointBudget;
    if (budget == 0) {
        return;
    }
    std::size_t fixed = 0;
    std::size_t reducible = 0;
    for (std::size_t i = 0; i < m_list.points.size(); ++i) {
        (m_pointLevels[i] ? reducible : fixed) += m_list.points[i].count;
    }
    if (fixed + reducible <= budget || reducible == 0) {
        return;
    }
    static_assert(kPrefixShift + 6 <= 64);
    // The room left by the meshes drawn whole (at least an eighth of the budget), in powers of
    // two of the points: a prefix of 1 / 2^k is exactly every 2^k-th point, and a level that
    // changes only when the frame crosses a power of two keeps its GPU copy.
    const std::size_t room =
        std::max<std::size_t>(budget > fixed ? budget - fixed : budget / 8, std::size_t(1));
    unsigned k = 0;
    while (k < 31 && ((reducible + (std::size_t(1) << k) - 1) >> k) > room) {
        ++k;
    }
    if (k == 0) {
        return; // the meshes drawn whole fill the budget alone
    }
    // Fewer points must cover the same surface, so the diameter grows by the square root of the
    // reduction: at k = 2 a quarter of the points is drawn at twice the size.
    const float grow = std::sqrt(static_cast<float>(std::size_t(1) << k));
    for (std::size_t i = 0; i < m_list.points.size(); ++i) {
        PointsItem& item = m_list.points[i];
        if (!m_pointLevels[i]) {
            continue;
        }
        // Rounds up, so a mesh with points never drops to none: at k = 2, 1001 points become 251
        // and a single point stays.
        item.count = (item.count + (std::size_t(1) << k) - 1) >> k;
        item.pointSize *= grow;
        // Another prefix is another upload under the same key: k goes into bits no mesh version
        // reaches.
        item.meshVersion |= std::uint64_t(k) << kPrefixShift;
    }
}

// Evicts the least recently drawn meshes until the total fits the limit; 0 means no limit. Meshes
// of the current build are spared, so the total can stay above it. The record itself remains,
// marked as not resident, and the mesh is charged in full when drawn again.
void SceneRenderer::trimMeshCache() {
    if (!m_renderer || m_options.meshCacheBytes == 0 ||
        m_residentBytes <= m_options.meshCacheBytes) {
        return;
    }
    std::vector<std::pair<std::uint64_t, std::uint64_t>> candidates; // last drawn, id
    for (const auto& [id, tracked] : m_meshes) {
        if (tracked.resident && tracked.lastDrawn < m_build) {
            candidates.emplace_back(tracked.lastDrawn, id);
        }
    }
    // Pairs sort by build first and by id second, which puts the oldest in front and settles ties
    // the same way each time.
    std::sort(candidates.begin(), candidates.end());
    for (const auto& [lastDrawn, id] : candidates) {
        if (m_residentBytes <= m_options.meshCacheBytes) {
            break;
        }
        TrackedMesh& tracked = m_meshes.at(id);
        m_renderer->releaseMesh(MeshKey(id));
        tracked.resident = false;
        m_residentBytes -= tracked.bytes;
    }
}

// Converts the picture only when its version or size changes and otherwise reuses m_cameraPixels.
// The early returns leave the frame without a picture, because buildDrawList() has already reset
// it.
void SceneRenderer::setCameraImage(Scene& scene) {
    ArService* ar = scene.engine().services().ar;
    if (!ar) {
        return;
    }
    const ArCameraImage image = ar->cameraImage();
    if (!image.hasPixels()) {
        return;
    }
    // The empty test covers the first picture, whose version and size might match the initial
    // values.
    const bool changed = m_cameraPixels.empty() || image.version != m_cameraVersion ||
                         image.width != m_cameraWidth || image.height != m_cameraHeight;
    if (changed) {
        // The renderer's rows run top to bottom in RGBA8; the service's picture is in the
        // backend's own format and row order.
        toRgbaTopDown(image, m_cameraPixels);
        m_cameraVersion = image.version;
        m_cameraWidth = image.width;
        m_cameraHeight = image.height;
    }
    CameraImage picture;
    // Points into m_cameraPixels without copying, so the buffer must stay untouched until the list
    // is drawn.
    picture.rgba = m_cameraPixels.data();
    picture.width = m_cameraWidth;
    picture.height = m_cameraHeight;
    // The renderer's own version counter must move whenever our copy does; the service's does.
    picture.version = m_cameraVersion;
    picture.fit = m_options.cameraImageFit;
    m_list.cameraImage = picture;
}

// Colours the points by a field of the mesh through a colour map. If the material names no usable
// field, or the field or the map is missing, the item keeps the colours it already has.
void SceneRenderer::colorByField(const Mesh& mesh, const Material& material, PointsItem& item) {
    if (!material.hasFloat("_Field")) {
        return;
    }
    const float chosen = material.getFloat("_Field");
    // Written as a negated comparison so that NaN is turned away along with negative numbers. What
    // passes is truncated, so 2.7 selects field 2.
    if (!(chosen >= 0.0f) || chosen > 4095.0f) {
        return; // the points' own colours
    }
    const auto index = static_cast<std::uint32_t>(chosen);
    const FieldView* view = mesh.field(index);
    const Texture* map = material.getTexture("_ColorMap").get();
    if (!view || !map) {
        return;
    }
    FieldColoring coloring;
    coloring.field = index;
    coloring.values = {view->data,
                       view->format == flowlens::FieldFormat::Unorm16 ? FieldFormat::Unorm16
                                                                      : FieldFormat::Unorm8,
                       view->stride};
    coloring.stored = {view->low, view->high};
    // The range to show is the field's own when _FieldOwnRange is not 0, else the material's
    // _FieldLow to _FieldHigh. The stored range is passed on separately and does not change with
    // it.
    coloring.shown =
        material.getFloat("_FieldOwnRange") != 0.0f
            ? coloring.stored
            : glm::vec2(material.getFloat("_FieldLow"), material.getFloat("_FieldHigh"));
    // A colour map is one row: its row order does not matter.
    coloring.map = TextureSource{TextureKey(map->id()), map->version(), map->rgba8().data(),
                                 map->width(), map->height()};
    item.field = coloring;
    // Remembers the map so that releaseDestroyedMeshes() can free its GPU texture once the handle
    // turns empty. A map already listed keeps its entry.
    m_maps.try_emplace(map->id(), Handle<const Texture>(map));
}

// Drops the records of colour maps and meshes whose handle has become empty. The GPU copy is
// released by the id kept as the map key, since the object can no longer be asked for it.
void SceneRenderer::releaseDestroyedMeshes() {
    for (auto it = m_maps.begin(); it != m_maps.end();) {
        if (it->second) {
            ++it;
            continue;
        }
        if (m_renderer) {
            m_renderer->releaseTexture(TextureKey(it->first));
        }
        it = m_maps.erase(it);
    }
    for (auto it = m_meshes.begin(); it != m_meshes.end();) {
        if (it->second.mesh) {
            ++it;
            continue;
        }
        if (m_renderer) {
            m_renderer->releaseMesh(MeshKey(it->first));
        }
        // Only resident meshes were counted, so an evicted one must not be subtracted a second
        // time.
        if (it->second.resident) {
            m_residentBytes -= it->second.bytes;
        }
        it = m_meshes.erase(it);
    }
}

} // namespace flowlens::render
