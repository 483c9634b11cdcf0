/*
 * Turns two anchor points and the camera into a position, a direction and a size, and puts an
 * instance of the downloaded template there. Visualize() stores the placement in fields;
 * waitForDownload() polls until no load runs, and setObject() then reads those fields to build the
 * instance, set its point size and correct its rotation. update() starts the same task when a load
 * begins on its own, and the flag `downloading` keeps it from starting another while it is set.
 * start() has to run first, since it fills `selection` and the positions that Reset() restores.
 */
#include "overlap/GeometrieOverlap_Visualizer.h"

#include "animation/AnimatorManagement.h"
#include "animation/CustomAnimation.h"
#include "catalogue/DropdownSelection.h"
#include "description/DescriptionReaders.h"
#include "overlap/DragAndDrop.h"
#include "platform/assets/MeshRenderer.h"
#include "platform/assets/PlaneClipping.h"
#include "platform/engine/Camera.h"
#include "platform/engine/Engine.h"
#include "platform/services/Input.h"
#include "platform/services/NumberFormat.h"
#include "platform/services/TextForms.h"

#include <cmath>

namespace flowlens {

namespace {

std::string number(float value) {
    return formatFloatShort(value, NumberFormat::invariant());
}

const Camera& mainCamera(const Scene& scene) {
    const Camera* camera = scene.mainCamera();
    if (!camera) {
        throw MissingObjectError("GeometrieOverlap_Visualizer: the scene has no main camera");
    }
    return *camera;
}

// Below this cosine, seen from above, the line of sight through the second point and the plane
// it is meant to meet are taken as parallel; float noise in a camera looking straight down must
// not turn into a placement kilometres away.
constexpr float kParallelCosine = 1e-6f;

} // namespace

Downloader& GeometrieOverlap_Visualizer::downloader() const {
    Downloader* d = (*selection).downloader.get();
    if (!d) {
        throw NullReferenceError("GeometrieOverlap_Visualizer: the catalogue has no downloader");
    }
    return *d;
}

void GeometrieOverlap_Visualizer::start() {
    RectTransform& first = DragAndDrop::requireRectTransform((*d1).sceneObject());
    RectTransform& second = DragAndDrop::requireRectTransform((*d2).sceneObject());
    d1_default_anchor = first.localPosition();
    d2_default_anchor = second.localPosition();
    rect = first.rect();
    selection = Handle<DropdownSelection>(sceneObject().getComponent<DropdownSelection>());
}

void GeometrieOverlap_Visualizer::update() {
    if (downloader().downloading && !downloading) {
        log().plain("New Download Detected");
        downloading = true;
        startTask(waitForDownload(WaitFor::Load));
    }
    const Input& input = engine().input();
    if (input.backKeyHeld()) {
        downloader().unloadAssets();
        engine().loadScene("MainMenu");
        return;
    }
}

void GeometrieOverlap_Visualizer::Visualize() {
    if (!(*d1).IsAnchored() || !(*d2).IsAnchored()) {
        return;
    }
    const Vec3 o = mainCamera(scene()).transform().position();
    const Vec3 A = d1->Anchor();
    const Vec3 B = d2->Anchor();
    // Everything that can fail is checked before the scene changes.
    Material& marker = *pointMat;
    const std::optional<Vec3> P = Math(o, A, B);
    if (!P) {
        log().plain(kDegeneratePlacementLine);
        return;
    }
    point = MiddlePoint(A, *P);
    // The helper subtracts its second argument from its first, so this is P − A and points from A
    // to P. With A = (1, 2, 4) and P = (1.5, 2, 4) it gives (0.5, 0, 0), and the scale below
    // becomes 0.5 on each axis.
    rot = GetDirectionVector(*P, A);
    scale = Vec3(1.0f) * GetMagnitude(A - *P);

    d1->sceneObject().setActive(false);
    d2->sceneObject().setActive(false);

    if (!m_pointColorCleared) {
        c = marker.color();
        m_pointColorCleared = true;
    }
    marker.setColor(Color{0, 0, 0, 0});

    // Set before the task starts: with no load running, the task places the object inside
    // startTask() and clears the flag again. Setting it afterwards would leave it true, and
    // update() would no longer notice new loads.
    downloading = true;
    tracking = false;
    startTask(waitForDownload());
}

// Solves (B + (B − o)·t − A)·f = 0 for t, using x and z only. With o = (0, 0, 0), f = (0, 0, 1), A
// = (1, 2, 4) and B = (3, 5, 8) the denominator is 8, t = −4 / 8 = −0.5, and the result is (1.5,
// 2, 4), whose height is A's.
std::optional<Vec3> GeometrieOverlap_Visualizer::Math(Vec3 origin, Vec3 pos1, Vec3 pos2) const {
    const Vec3 f = mainCamera(scene()).transform().forward();
    const Vec2 view(f.x, f.z);
    const Vec2 toSecond(pos2.x - origin.x, pos2.z - origin.z);
    const float denominator = toSecond.x * view.x + toSecond.y * view.y;
    // The second test compares a cosine, because the denominator is divided by both lengths in
    // effect. That makes it blind to a very short `view`, so the third test rejects a camera
    // looking almost straight up or down.
    if (denominator == 0.0f ||
        std::abs(denominator) <= kParallelCosine * glm::length(toSecond) * glm::length(view) ||
        glm::length(view) <= kParallelCosine) {
        return std::nullopt;
    }
    const float t = -((pos2.x - pos1.x) * f.x + (pos2.z - pos1.z) * f.z) / denominator;
    if (!std::isfinite(t)) {
        return std::nullopt;
    }
    return Vec3(pos2.x + (pos2.x - origin.x) * t, pos1.y, pos2.z + (pos2.z - origin.z) * t);
}

Vec3 GeometrieOverlap_Visualizer::MiddlePoint(Vec3 a, Vec3 b) {
    return a + (b - a) * 0.5f;
}

Vec3 GeometrieOverlap_Visualizer::GetDirectionVector(Vec3 origin, Vec3 destination) {
    return origin - destination;
}

Vec3 GeometrieOverlap_Visualizer::normalize(Vec3 vector) {
    return vector / GetMagnitude(vector);
}

float GeometrieOverlap_Visualizer::GetMagnitude(Vec3 vector) {
    return std::sqrt(vector.x * vector.x + vector.y * vector.y + vector.z * vector.z);
}

Task GeometrieOverlap_Visualizer::waitForDownload(WaitFor reason) {
    log().plain("Waiting for downlaod");
    while (downloader().downloading) {
        co_await seconds(0.1f);
    }
    // Only a wait for a load looks at the refusal. A placement asked for by Visualize() goes on,
    // because the template it needs may still be there from an earlier load.
    if (reason == WaitFor::Load && !downloader().refusal.empty()) {
        downloading = false;
        co_return;
    }
    setObject();
    downloading = false;
    co_await nextFrame();
}

void GeometrieOverlap_Visualizer::setObject() {
    log().plain("Trying to place Object...");
    // Cleared before anything below can throw, so that an error during the placement does not keep
    // update() from noticing the next load.
    downloading = false;
    log().plain("Placing Object");
    Scene& s = scene();
    s.destroy(data);

    Downloader& loader = downloader();
    if (!loader.obj) {
        data.reset();
        log().plain(kNoTemplateLine);
        return;
    }
    SceneObject& instance = s.instantiate(*loader.obj, point, math::identity());
    data = Handle<SceneObject>(instance);
    instance.transform().setRotation(math::fromToRotation(Vec3(1, 0, 0), rot));
    instance.transform().setLocalScale(scale);

    // The dataset and the slider are handed over before updateAnimation() is called on the new
    // component. The dataset is the instance's first child, not the instance itself.
    CustomAnimation& animation = instance.addComponent<CustomAnimation>();
    animation.dataset = Handle<SceneObject>(instance.child(0));
    animation.fpsSlider = animationSpeed;
    animation.updateAnimation();

    for (AnimatorManagement* management : instance.getComponentsInChildren<AnimatorManagement>()) {
        management->animationSpeed = animationSpeed;
    }
    for (PlaneClipping* clipping : instance.getComponentsInChildren<PlaneClipping>()) {
        clipping->plane = Handle<SceneObject>(s.find("CuttingPlane"));
    }

    log().plain(kReadingRotationLine);
    SetMaterial();

    // The correction is read after the point size is set, so that a correction that cannot be
    // read leaves a placed dataset with its point size and the placement's rotation.
    const std::string& text = loader.JsonText;
    if (text.find(kOverlayOrientationKey) == std::string::npos) {
        return;
    }
    const std::optional<Vec3> correction =
        readOverlayOrientation(text, engine().deviceNumberFormat());
    if (!correction) {
        return;
    }
    log().plain(
        formatVector3(correction->x, correction->y, correction->z, NumberFormat::invariant()));
    SceneObject& placed = *data;
    const Vec3 e = math::toEuler(placed.transform().rotation());
    // The correction is added angle by angle, not composed as a second rotation: (0, 10, 0) on a
    // placement of (0, 30, 0) gives (0, 40, 0).
    placed.transform().setRotation(math::fromEuler(*correction + e));
}

void GeometrieOverlap_Visualizer::SetMaterial() {
    log().plain("Get material properties");
    // The path is instance, dataset, first time step. The size is written to that step's shared
    // material, so whatever else uses the same material changes with it.
    SceneObject& firstStep = (*data).child(0).child(0);
    const MeshRenderer* renderer = firstStep.getComponent<MeshRenderer>();
    PLYMaterial = renderer ? renderer->sharedMaterial : Handle<Material>();
    if (!PLYMaterial) {
        log().plain(kNoPointMaterialLine);
        return;
    }
    Material& material = *PLYMaterial;
    const float s = material.getFloat("_PointSize");
    // This is the scale of the component's own object, not of the placed instance. With a scale of
    // 1 and a `plyScale` of 2 the point size becomes 0.014; it is computed afresh each time, so
    // repeated placements do not add up.
    const float extentX = transform().localScale().x;
    log().plain("extentX " + number(extentX));
    getPLYScale();
    material.setFloat("_PointSize", extentX * 0.007f * plyScale);
    log().plain(materialText(material.name()) + "  " + shaderText(material.shaderName()) + "    " +
                number(s));
}

void GeometrieOverlap_Visualizer::getPLYScale() {
    plyScale = readPlyScaleOrDefault(downloader().JsonText);
}

void GeometrieOverlap_Visualizer::Reset() {
    SceneObject& first = (*d1).sceneObject();
    SceneObject& second = (*d2).sceneObject();
    first.setActive(true);
    second.setActive(true);
    DragAndDrop::requireRectTransform(first).setLocalPosition(d1_default_anchor);
    DragAndDrop::requireRectTransform(second).setLocalPosition(d2_default_anchor);
    if (m_pointColorCleared) {
        (*pointMat).setColor(c);
        m_pointColorCleared = false;
    }
    // An element that stayed anchored would be moved back over its old point by its own update(),
    // undoing the position restored above. Visualize() also does nothing until both are anchored
    // again.
    d1->setIsAnchored(false);
    d2->setIsAnchored(false);
    scene().destroy(data);
    tracking = true;
}

void GeometrieOverlap_Visualizer::cuttingPlaneButton() {
    (*main).setActive(false);
    (*cuttingPlane).setActive(true);
}

} // namespace flowlens
