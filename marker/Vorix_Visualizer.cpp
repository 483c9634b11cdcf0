/*
 * Puts the selected dataset under this object, scales it to the marker's width and follows a
 * two-finger pinch. ChangeObject destroys the old children, then instantiates the dataset before
 * the animator, because StartAnimation and SetMaterial find their objects by child index.
 * SetMaterial leaves behind the material, its point size and plyScale, which Zoom multiplies again
 * on each pinch. Zoom runs only once a dataset instance exists.
 */
#include "marker/Vorix_Visualizer.h"

#include "animation/AnimatorManagement.h"
#include "animation/CustomAnimation.h"
#include "catalogue/DropdownSelection.h"
#include "description/DescriptionReaders.h"
#include "platform/assets/MeshRenderer.h"
#include "platform/assets/PlaneClipping.h"
#include "platform/engine/Engine.h"
#include "platform/services/Input.h"
#include "platform/services/NumberFormat.h"
#include "platform/services/TextForms.h"

#include <algorithm>

namespace flowlens {

namespace {
std::string number(float value) {
    return formatFloatShort(value, NumberFormat::invariant());
}
} // namespace

CustomAnimation* Vorix_Visualizer::getAnimationScript() const {
    return animationScript.get();
}

float Vorix_Visualizer::markerWidth() const {
    return (*image).extentX();
}

void Vorix_Visualizer::start() {
    ChangeObject((*datasetDropdown).obj);
}

void Vorix_Visualizer::update() {
    if (instantiatedObj) {
        Zoom();
    }
}

void Vorix_Visualizer::ChangeObject(Handle<SceneObject> obj) {
    SceneObject& self = sceneObject();
    // Walking by rising index reaches every child only as long as destroy leaves the child list
    // unchanged during the loop.
    for (int i = 0; i < self.childCount(); ++i) {
        log().plain("Destroying children instances of Vorix_Vis");
        scene().destroy(self.child(i));
    }
    // An empty handle clears the marker and ends here, without a new instance or animation.
    if (!obj) {
        return;
    }
    log().plain("Instantiating new object");
    instantiatedObj = Handle<SceneObject>(scene().instantiate(*obj, &self));
    const float w = markerWidth();
    transform().setLocalScale(Vec3(w * zoomFactor));
    // Reads instantiatedObj, so it has to come after the instantiation above.
    SetMaterial();

    SceneObject& animation = scene().instantiate(*animator, &self);
    animationScript = Handle<CustomAnimation>(animation.getComponent<CustomAnimation>());
    log().plain("Starting animation");
    (*animationScript).fpsSlider = animationSpeedSlider;
    // The task first waits for the end of the frame, so the slider set above is in place before
    // the animation is updated.
    startTask(StartAnimation());

    for (AnimatorManagement* management :
         instantiatedObj->getComponentsInChildren<AnimatorManagement>()) {
        management->animationSpeed = animationSpeedSlider;
    }
    for (PlaneClipping* clipping : instantiatedObj->getComponentsInChildren<PlaneClipping>()) {
        clipping->plane = Handle<SceneObject>(scene().find("CuttingPlane"));
    }
}

void Vorix_Visualizer::SetMaterial() {
    log().plain("Get material properties");
    // Child 0 of the instance is the container of the time steps, so a dataset needs at least that
    // one child.
    SceneObject& container = instantiatedObj->child(0);
    if (container.childCount() == 0) {
        // A dataset without time steps has no point material: there is nothing to size.
        PLYMaterial = Handle<Material>();
        return;
    }
    SceneObject& firstStep = container.child(0);
    const MeshRenderer* renderer = firstStep.getComponent<MeshRenderer>();
    PLYMaterial = renderer ? renderer->sharedMaterial : Handle<Material>();
    // Reached both when the first step has no renderer and when its renderer has no material; the
    // search then goes on below the step.
    if (!PLYMaterial) {
        const MeshRenderer* below = firstStep.getComponentInChildren<MeshRenderer>();
        PLYMaterial = below ? below->sharedMaterial : Handle<Material>();
    }
    Material& material = *PLYMaterial;
    log().plain(material.name());
    log().plain(firstStep.name());
    matPointSize = material.getFloat("_PointSize");
    const float w = markerWidth();
    log().plain("extentX " + number(w));
    // lowest() marks a scale that has not been read yet, so the catalogue text is searched only
    // until a value is stored.
    if (plyScale == std::numeric_limits<float>::lowest()) {
        getPLYScale();
    }
    // With a point size of 0.5, a marker 0.2 wide and a plyScale of 2, the material gets 0.5 * 0.2
    // * 2 = 0.2.
    material.setFloat("_PointSize", matPointSize * w * plyScale);
    log().plain(materialText(material.name()) + "  " + shaderText(material.shaderName()) + "    " +
                number(matPointSize));
}

void Vorix_Visualizer::getPLYScale() {
    const std::string& text = (*(*datasetDropdown).downloader).JsonText;
    const auto segment = findPlyScaleSegment(text);
    if (!segment) {
        plyScale = kDefaultPlyScale;
        return;
    }
    log().plain(*segment);
    plyScale = parsePlyScaleSegment(*segment);
    log().plain("Material Scale Size set to: " + number(plyScale));
}

void Vorix_Visualizer::Zoom() {
    const Input& input = engine().input();
    // Exactly two fingers count as a pinch; one or three leave the zoom as it is.
    if (input.touchCount() != 2) {
        return;
    }
    const Touch& t0 = input.touch(0);
    const Touch& t1 = input.touch(1);
    // Last frame's positions are rebuilt from the deltas, so nothing has to be remembered between
    // frames.
    const Vec2 previous0 = t0.position - t0.deltaPosition;
    const Vec2 previous1 = t1.position - t1.deltaPosition;
    const float previousDistance = glm::length(previous0 - previous1);
    const float currentDistance = glm::length(t0.position - t1.position);
    // Fingers moving from 300 to 350 apart add 50 * 0.01 = 0.5, taking a zoom of 1 to 1.5. The
    // clamp keeps the result between 0.25 and 4.
    zoomFactor = std::clamp(zoomFactor + (currentDistance - previousDistance) * 0.01f, zoomOutMin,
                            zoomOutMax);
    const float w = markerWidth();
    // Scale and point size are worked out afresh from the width and the stored size, so rounding
    // does not build up over a long pinch.
    transform().setLocalScale(Vec3(w * zoomFactor));
    if (Material* material = PLYMaterial.get()) {
        material->setFloat("_PointSize", matPointSize * zoomFactor * w * plyScale);
    }
}

Task Vorix_Visualizer::StartAnimation() {
    // The child lookup below needs the new dataset to be child 0, so children destroyed by
    // ChangeObject must have left the list by the time this resumes.
    co_await endOfFrame();
    (*animationScript).dataset = Handle<SceneObject>(sceneObject().child(0).child(0));
    (*animationScript).updateAnimation();
}

} // namespace flowlens
