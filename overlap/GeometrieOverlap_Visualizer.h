#pragma once
// GeometrieOverlap_Visualizer: places the chosen dataset between two picked points in
// "3DOverlap". It sits on the scene object "Scripts" beside the scene's DropdownSelection.
//
// The scene is either picking (`tracking` true: point markers shown, screen anchors active) or
// placed (`tracking` false). Visualize() turns the two anchor points of `d1` and `d2` and the
// camera into a placement (`point`, `rot`, `scale`), hides the screen anchors, leaves picking
// and starts waitForDownload, which instantiates the downloader's template with that placement
// as soon as no load runs. Independently, every load that begins is waited for and placed the
// same way when it ends. Reset() returns to picking; cuttingPlaneButton() opens the cutting-plane
// controls.
//
// Placement: with A = d1's and B = d2's anchor point, P is B moved along the camera's line of
// sight through it to A's depth and height (Math). The instance sits at the midpoint of A and P,
// its local x axis turned onto P − A, scaled uniformly by |A − P|, no parent.
//
// Decisions where the behaviour was open:
//   - No object template when a placement runs: nothing is instantiated, the line
//     kNoTemplateLine is logged, the previous instance is still removed, and Reset() returns to
//     picking as usual. No error.
//   - A degenerate placement (the camera looks straight up or down, or the direction to B is
//     square to the viewing direction seen from above; see Math): Visualize() logs
//     kDegeneratePlacementLine and changes nothing: the scene stays picking, both screen anchors
//     stay anchored and shown, no task starts.
//   - `pointMat`'s colour is saved only by the first Visualize() after start or after a Reset(),
//     and Reset() restores it only when a Visualize() cleared it. So Reset() before any
//     Visualize(), or after two Visualize() calls, leaves the point markers with the colour they
//     had before the first Visualize(): they never stay invisible.
//   - A first time step without a renderer or material: SetMaterial() logs
//     kNoPointMaterialLine and sets no point size; the placement goes on with the orientation
//     correction. A material without "_PointSize" reads 0 and gets the property written.
//   - A half turn (`rot` along −x) is about the vertical axis, which keeps the model upright.
//
// Failure: platform errors end the running operation or task and are logged by the engine
// (e.g. a "PLYScale" that is not a number ends SetMaterial and setObject; an orientation
// correction that cannot be read ends setObject after the point size was set). An empty
// `selection` or a selection without its downloader is a NullReferenceError; so is an empty
// `pointMat` in Visualize(), raised before anything changes.
// Ownership: handles to scene objects, UI elements and materials of the scene and the loaded
// bundle; the placed instance `data` is a root of the scene, destroyed by the next placement or
// Reset(). Tasks belong to this component. Thread: frame thread.
#include "catalogue/DatasetPlacement.h"
#include "platform/assets/Material.h"
#include "platform/engine/Component.h"
#include "platform/engine/SceneObject.h"
#include "platform/ui/Slider.h"

#include <limits>
#include <optional>
#include <string_view>

namespace flowlens {

class DragAndDrop;
class DropdownSelection;
class Downloader;

class GeometrieOverlap_Visualizer : public ComponentOf<GeometrieOverlap_Visualizer>,
                                    public DatasetPlacement {
public:
    static constexpr std::string_view kNoTemplateLine =
        "No dataset template is loaded: nothing to place";
    static constexpr std::string_view kDegeneratePlacementLine =
        "Cannot place the dataset: the camera looks straight up or down, or the second point "
        "lies square to the viewing direction";
    static constexpr std::string_view kNoPointMaterialLine =
        "The first time step has no renderer with a material: the point size is not set";

    GeometrieOverlap_Visualizer() = default;

    // ---- fields, in their declared order ----
private:
    Handle<DragAndDrop> d1;
    Handle<DragAndDrop> d2;

public:
    // The dataset instance now placed; read by the cutting-plane controls.
    Handle<SceneObject> data;

private:
    Rect rect;
    Vec3 d1_default_anchor{0.0f};
    Vec3 d2_default_anchor{0.0f};
    Handle<SceneObject> main;
    Handle<SceneObject> cuttingPlane;

public:
    // The point material of the placed dataset (set by SetMaterial).
    Handle<Material> PLYMaterial;
    // The material whose colour is cleared while a dataset is placed (the point markers').
    Handle<Material> pointMat;

private:
    Color c{0, 0, 0, 0};

public:
    // The picking flag: true while the scene is picking, false once placed.
    bool tracking = true;
    // The speed slider handed to the dataset's animation components.
    Handle<Slider> animationSpeed;

private:
    Handle<DropdownSelection> selection;
    Vec3 point{0.0f};
    Vec3 rot{0.0f};
    Vec3 scale{0.0f};
    bool downloading = false;
    float plyScale = std::numeric_limits<float>::lowest();

    // ---- operations ----
public:
    // Authoring of the private references: the two screen anchors and the two canvases.
    void setD1(Handle<DragAndDrop> anchor) { d1 = std::move(anchor); }
    void setD2(Handle<DragAndDrop> anchor) { d2 = std::move(anchor); }
    void setMain(Handle<SceneObject> canvas) { main = std::move(canvas); }
    void setCuttingPlane(Handle<SceneObject> canvas) { cuttingPlane = std::move(canvas); }

    void start() override;
    void update() override;
    template <class Visit> void visitReferences(Visit&& visit) {
        visit(d1, d2, data, main, cuttingPlane, animationSpeed, selection);
    }
    SceneObject* placedDataset() const override { return data.get(); }

    // Computes the placement from the two anchor points and starts placing (a button).
    void Visualize();
    // Back to picking (a button).
    void Reset();
    // Shows the cutting-plane controls instead of the main canvas (a button).
    void cuttingPlaneButton();
    // Takes the point material of the placed dataset and sets its point size.
    void SetMaterial();
    // What a wait is for: a load it saw start, or a placement asked for with Visualize.
    enum class WaitFor { Load, Placement };
    // Places the dataset once no load runs; runs up to its first wait when started. A wait for
    // a load places nothing when that load was a save refused before it began: what is shown
    // stays as it was.
    Task waitForDownload(WaitFor reason = WaitFor::Placement);

    // Read-only views for tests and scripts.
    Vec3 getPoint() const { return point; }
    Vec3 getRot() const { return rot; }
    Vec3 getScale() const { return scale; }
    Color getC() const { return c; }
    bool getDownloading() const { return downloading; }
    float getPlyScale() const { return plyScale; }
    Rect getRect() const { return rect; }
    Vec3 getD1DefaultAnchor() const { return d1_default_anchor; }
    Vec3 getD2DefaultAnchor() const { return d2_default_anchor; }
    DropdownSelection* getSelection() const { return selection.get(); }

private:
    friend struct GeometrieOverlap_VisualizerTestAccess;

    void setObject();
    // P: pos2 moved along the line from `origin` through it, seen from above, to the vertical
    // plane through pos1 square to the camera's horizontal viewing direction, at pos1's height.
    // nullopt when that line and plane do not meet (see the decisions above).
    std::optional<Vec3> Math(Vec3 origin, Vec3 pos1, Vec3 pos2) const;
    static Vec3 MiddlePoint(Vec3 a, Vec3 b);
    static Vec3 GetDirectionVector(Vec3 origin, Vec3 destination);
    static Vec3 normalize(Vec3 vector);
    static float GetMagnitude(Vec3 vector);
    void getPLYScale();

    Downloader& downloader() const;

    // Whether `pointMat`'s colour is cleared by a Visualize() and `c` holds the colour to restore.
    bool m_pointColorCleared = false;
};

} // namespace flowlens
