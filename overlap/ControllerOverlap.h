#pragma once
// ControllerOverlap: the scene controller of "3DOverlap", on the scene object "Controller".
//
// It keeps the screen awake, shows the first status line, carries the scene's back-key rule
// (Escape gone down on Android: release the held bundle, then request "MainMenu"), and while
// the AR tracking service tracks and the placement visualizer is picking (`vis->tracking`), it
// keeps one point marker — an instance of `Sphere` at local scale 0.02, no parent, identity
// rotation — on every point of the current point cloud. Marker i sits on point i of this
// frame's cloud (matched by index, not by identifier). While tracking is lost the markers stay
// as they are; while the scene is placed there are none. The screen anchors snap to the list
// that getPointCloud() returns.
//
// Markers are reused from frame to frame: once they exist a frame only moves them, without
// allocating. A marker destroyed by anything else is made again in the next tracking frame.
//
// It also offers a few operations on detected planes and feature points kept in its own lists
// (`planes`, `points`), which nothing in the app fills: colorPlanes, showPoints, TouchToPlane
// and DestroyPlane (the click of `DeleteAll`).
//
// Failure: platform errors end the hook or operation and are logged by the engine (an empty
// `dropDown`, `vis` or `Sphere`; no screen, input or AR service). Log lines: "start" and
// "Plane set". Ownership: handles to scene objects, UI elements and AR records; the markers are
// roots of the scene. Thread: frame thread.
#include "platform/engine/ArAnchor.h"
#include "platform/engine/Component.h"
#include "platform/engine/PerInstance.h"
#include "platform/engine/SceneObject.h"
#include "platform/services/ArService.h"
#include "platform/services/Input.h"
#include "platform/ui/Button.h"
#include "platform/ui/Text.h"

#include <map>
#include <memory>
#include <vector>

namespace flowlens {

class DropdownSelection;
class GeometrieOverlap_Visualizer;
class TouchRecognition;

class ControllerOverlap : public ComponentOf<ControllerOverlap> {
public:
    static constexpr float kMarkerScale = 0.02f;

    ControllerOverlap();
    // A copy (instantiation) carries the field values and gets a TouchRecognition of its own.
    ControllerOverlap(const ControllerOverlap& other);
    ~ControllerOverlap() override;

    // ---- fields, in their declared order ----
private:
    // Not used by any operation.
    std::vector<Handle<ArImage>> _images;
    // Made directly, on no object; not used by any operation.
    PerInstance<TouchRecognition, OnCopy::MakeNew> touchRecognition;
    // Input of colorPlanes / showPoints; nothing in the app adds to them.
    std::vector<Handle<ArPlane>> planes;
    std::vector<Handle<ArFeaturePoint>> points;
    // The plane primitives made by colorPlanes, in creation order.
    std::vector<Handle<SceneObject>> gameObjects;
    // Point-cloud point identifiers to scene objects; not used by any operation.
    std::map<int, Handle<SceneObject>> dic;
    // The point markers: entry i is the marker of point i of the current point cloud.
    std::vector<Handle<SceneObject>> spheres;
    // The object that carries the scene's DropdownSelection (authored).
    Handle<SceneObject> dropDown;
    // Its DropdownSelection, taken by the start hook.
    Handle<DropdownSelection> dropdownSelectionScript;

public:
    // The scene's placement visualizer; only its picking flag is read.
    Handle<GeometrieOverlap_Visualizer> vis;

private:
    // The scan-area element of the scene's UI (authored; see update()).
    Handle<SceneObject> scanUI;
    // Not used by any operation.
    Handle<ArAnchor> anchor;

public:
    // Not used by any operation.
    Touch touch;
    // The status line.
    Handle<Text> statusText;
    // Not used by any operation.
    Handle<SceneObject> data;
    // The delete-all button: its click runs DestroyPlane.
    Handle<Button> DeleteAll;

private:
    // Not used by any operation (authored).
    Handle<SceneObject> prefab;
    // The template of a point marker (authored).
    Handle<SceneObject> Sphere;

    // ---- operations ----
public:
    // Authoring of the private references.
    void setDropDown(Handle<SceneObject> object) { dropDown = std::move(object); }
    void setScanUI(Handle<SceneObject> object) { scanUI = std::move(object); }
    void setPrefab(Handle<SceneObject> tmpl) { prefab = std::move(tmpl); }
    void setSphere(Handle<SceneObject> tmpl) { Sphere = std::move(tmpl); }
    // The detected planes and feature points that colorPlanes and showPoints draw.
    void setPlanes(std::vector<Handle<ArPlane>> list) { planes = std::move(list); }
    void setPoints(std::vector<Handle<ArFeaturePoint>> list) { points = std::move(list); }

    void start() override;
    void update() override;
    template <class Visit> void visitReferences(Visit&& visit) {
        visit(gameObjects, spheres, dic, dropDown, scanUI, data, prefab, Sphere,
              dropdownSelectionScript, vis, anchor, statusText, DeleteAll);
    }

    // The current marker list itself. The list is replaced by a new empty one while the scene
    // is placed, so fetch it anew for each use.
    const std::vector<Handle<SceneObject>>& getPointCloud() const { return spheres; }
    // Destroys every plane primitive of `gameObjects`, in order; the entries stay.
    void DestroyPlane();
    // The detected plane hit at screen point (0, 0), or an empty handle.
    Handle<ArPlane> TouchToPlane();
    // One plane primitive per entry of `planes`, on an anchor, appended to `gameObjects`.
    void colorPlanes();
    // One sphere per entry of `points`, on an anchor, recorded nowhere.
    void showPoints();

    // Read-only views for tests and scripts.
    const std::vector<Handle<SceneObject>>& getGameObjects() const { return gameObjects; }
    DropdownSelection* getDropdownSelectionScript() const { return dropdownSelectionScript.get(); }
    const TouchRecognition* getTouchRecognition() const { return touchRecognition.get(); }

private:
    void destroyAllMarkers();
};

} // namespace flowlens
