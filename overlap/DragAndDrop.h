#pragma once
// DragAndDrop: a screen anchor of "3DOverlap". The user drags the element over the camera
// image; when the drag ends it snaps to the point marker nearest to the line from the camera
// through the element, keeps that marker's world position as its anchor point and from then on
// stays drawn over that point while the camera moves.
//
// Scene setup: the element sits on a camera-space canvas, so that its world position
// (RectTransform::position()) lies on the camera's ray through where it is drawn; a world
// position set 100 units along the ray to a point draws it over that point. The element needs a
// RectTransform (the scene author adds it; start() adds one when it is missing) and a
// CanvasGroup whose alpha shows the state (added on first use when missing). The scene's
// ControllerOverlap is found on the active scene object "Controller" when the component starts.
//
// States: unplaced (as authored), dragged (alpha 0.25, follows the finger), dropped without a
// point (alpha 0.5, stays), anchored (alpha 0.5, kept over its anchor point every frame).
//
// Failure: start() throws MissingObjectError when there is no active "Controller"; a drop with
// no controller component is a NullReferenceError. An empty marker list, or a drop at the
// camera position, chooses nothing and reports nothing. The component writes no log lines.
// Ownership: handles only. Thread: frame thread.
#include "platform/core/Math.h"
#include "platform/engine/Component.h"
#include "platform/ui/DragHandler.h"
#include "platform/ui/RectTransform.h"

namespace flowlens {

class CanvasGroup;
class ControllerOverlap;
class SceneObject;

class DragAndDrop : public ComponentOf<DragAndDrop>, public DragHandler {
public:
    static constexpr float kAnchorDistance = 100.0f;
    static constexpr float kDraggedAlpha = 0.25f;
    static constexpr float kDroppedAlpha = 0.5f;

    // Whether the screen anchor holds an anchor point.
    bool IsAnchored() const { return isAnchored; }
    void setIsAnchored(bool value) { isAnchored = value; }
    // The anchor point, in world coordinates; meaningful only while anchored.
    Vec3 Anchor() const { return anchor; }
    void setAnchor(Vec3 value) { anchor = value; }

    void start() override;
    // While anchored: keeps the element 100 units from the camera on the line to its anchor.
    void update() override;
    template <class Visit> void visitReferences(Visit&& visit) { visit(controller, rTransform); }

    void onBeginDrag(Vec2 pointer) override;
    // Adds the pointer's movement to the anchored position, unconverted.
    void onDrag(Vec2 pointer, Vec2 delta) override;
    void onEndDrag(Vec2 pointer) override;

    // Chooses the point marker nearest to the straight line through `origin` and `destination`
    // (both directions; ties go to the earlier marker) and anchors to it.
    void Snapper(Vec3 origin, Vec3 destination);

    // The RectTransform of `object`, added when it has none.
    static RectTransform& requireRectTransform(SceneObject& object);

    ControllerOverlap* getController() const;
    RectTransform* getRTransform() const { return rTransform.get(); }

private:
    CanvasGroup& canvasGroup();
    Vec3 cameraPosition() const;
    // Moves the element to `origin` + 100 × the unit vector towards `target`.
    void placeOnLine(Vec3 origin, Vec3 target);

    [[maybe_unused]] bool isDragged = false;
    [[maybe_unused]] bool istouched = false;
    Handle<ControllerOverlap> controller;
    Handle<RectTransform> rTransform;
    bool isAnchored = false;
    Vec3 anchor{0.0f};
};

} // namespace flowlens
