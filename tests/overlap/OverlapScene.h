#pragma once
// A hand-authored "3DOverlap" scene for the overlap and cutting-plane tests: the scripted AR
// service, a main camera at the origin looking along +z, "Scripts" with a catalogue whose
// start hook only makes the downloader (no listing, no network) and the placement visualizer,
// "Controller" with its point-marker template, two screen anchors on a camera-space canvas,
// the cutting-plane canvas and the "CuttingPlane" object, and a tiny dataset template.
#include "animation/AnimatorManagement.h"
#include "animation/CustomAnimation.h"
#include "catalogue/DropdownSelection.h"
#include "overlap/ControllerOverlap.h"
#include "overlap/DragAndDrop.h"
#include "overlap/GeometrieOverlap_Visualizer.h"
#include "platform/assets/Animator.h"
#include "platform/assets/MeshRenderer.h"
#include "platform/assets/PlaneClipping.h"
#include "platform/assets/Primitives.h"
#include "platform/engine/Camera.h"
#include "platform/engine/Engine.h"
#include "platform/services/Input.h"
#include "platform/services/NumberFormat.h"
#include "platform/services/Screen.h"
#include "platform/ui/Button.h"
#include "platform/ui/Canvas.h"
#include "platform/ui/CanvasGroup.h"
#include "platform/ui/RectTransform.h"
#include "platform/ui/Slider.h"
#include "platform/ui/Text.h"
#include "platform/ui/UiInput.h"
#include "tests/support/FakeArService.h"
#include "tests/support/Recorder.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace flowlens::test {

// The catalogue without its listing: the start hook only makes the downloader, whose `obj`,
// `JsonText` and `downloading` the tests then set by hand.
class IdleSelection : public ComponentOf<IdleSelection, DropdownSelection> {
public:
    void start() override {
        if (!downloader) {
            downloader = std::make_unique<Downloader>(engine());
        }
    }
};

inline void expectNear(Vec3 actual, Vec3 expected, float tolerance = 1e-4f) {
    EXPECT_NEAR(actual.x, expected.x, tolerance) << "x";
    EXPECT_NEAR(actual.y, expected.y, tolerance) << "y";
    EXPECT_NEAR(actual.z, expected.z, tolerance) << "z";
}

// Whether two rotations turn every vector alike (q and −q count as equal).
inline bool sameRotation(Quat a, Quat b, float tolerance = 1e-4f) {
    return std::abs(std::abs(glm::dot(a, b)) - 1.0f) < tolerance;
}

inline const char* kDescription = "{\n"
                                  "    \"PLYScale\": 0.5,\n"
                                  "    \"RGBPoints\": [\n"
                                  "        0.0,\n"
                                  "        0.0,\n"
                                  "        0.0,\n"
                                  "        1.0\n"
                                  "    ]\n"
                                  "}\n";

struct OverlapScene {
    explicit OverlapScene(NumberFormat device = NumberFormat::invariant())
        : deviceFormat(std::move(device)) {
        engine.registerScene("MainMenu", [](Scene&) {});

        SceneObject& cameraObject = scene.createObject("Main Camera");
        camera = &cameraObject.addComponent<Camera>();

        pointMat = &scene.addAsset(std::make_unique<Material>("PointMarkerMaterial"));
        pointMat->setColor(Color{1.0f, 0.5f, 0.0f, 1.0f});
        sphere = &createPrimitiveTemplate(scene, PrimitiveType::Sphere, "PointMarker");
        sphere->getComponent<MeshRenderer>()->sharedMaterial = Handle<Material>(*pointMat);

        scripts = &scene.createObject("Scripts");
        selection = &scripts->addComponent<IdleSelection>();
        vis = &scripts->addComponent<GeometrieOverlap_Visualizer>();

        mainCanvas = &scene.createObject("mainCanvas");
        Canvas& canvas = mainCanvas->addComponent<Canvas>();
        canvas.renderMode = CanvasRenderMode::CameraSpace;
        canvas.planeDistance = 100.0f;
        mainCanvas->addComponent<RectTransform>();
        d1 = &addScreenAnchor("d1", Vec2(-200.0f, 0.0f));
        d2 = &addScreenAnchor("d2", Vec2(200.0f, 0.0f));
        SceneObject& deleteAll = mainCanvas->createChild("DeleteAll");
        deleteAllButton = &deleteAll.addComponent<Button>();
        SceneObject& status = mainCanvas->createChild("statusText");
        statusText = &status.addComponent<Text>();
        SceneObject& speed = mainCanvas->createChild("animationSpeedSlider");
        speedSlider = &speed.addComponent<Slider>();
        speedSlider->setRange(0.0f, 30.0f);
        speedSlider->setValueWithoutNotify(1.0f);

        cuttingPlaneCanvas = &scene.createObject("cuttingPlaneControls");
        cuttingPlaneCanvas->setActive(false);
        cuttingPlane = &createPrimitive(scene, PrimitiveType::Plane);
        cuttingPlane->setName("CuttingPlane");

        controllerObject = &scene.createObject("Controller");
        controller = &controllerObject->addComponent<ControllerOverlap>();
        controller->setDropDown(Handle<SceneObject>(*scripts));
        controller->setSphere(Handle<SceneObject>(*sphere));
        controller->vis = Handle<GeometrieOverlap_Visualizer>(*vis);
        controller->statusText = Handle<Text>(*statusText);
        controller->DeleteAll = Handle<Button>(*deleteAllButton);

        vis->setD1(Handle<DragAndDrop>(*d1));
        vis->setD2(Handle<DragAndDrop>(*d2));
        vis->setMain(Handle<SceneObject>(*mainCanvas));
        vis->setCuttingPlane(Handle<SceneObject>(*cuttingPlaneCanvas));
        vis->pointMat = Handle<Material>(*pointMat);
        vis->animationSpeed = Handle<Slider>(*speedSlider);

        dataset = &makeDataset("Dataset", 3);
    }

    DragAndDrop& addScreenAnchor(const std::string& name, Vec2 at) {
        SceneObject& object = mainCanvas->createChild(name);
        RectTransform& rect = object.addComponent<RectTransform>();
        rect.anchoredPosition = at;
        rect.size = Vec2(120.0f, 120.0f);
        object.addComponent<CanvasGroup>().alpha = 1.0f;
        return object.addComponent<DragAndDrop>();
    }

    // A dataset template: root → "Data" (the time-step container) → `steps` time steps, each
    // with a renderer on one shared point material; an animator with AnimatorManagement on an
    // inactive child and a plane-clipping component on the root.
    SceneObject& makeDataset(const std::string& name, int steps) {
        pointMaterial =
            &scene.addAsset(std::make_unique<Material>("PointMaterial", "Custom/Points"));
        pointMaterial->setFloat("_PointSize", 0.05f);
        SceneObject& root = scene.createTemplate(name);
        SceneObject& container = root.createChild("Data");
        for (int k = 0; k < steps; ++k) {
            std::string stepName = "t";
            stepName += std::to_string(k);
            SceneObject& step = container.createChild(stepName);
            step.addComponent<MeshRenderer>().sharedMaterial = Handle<Material>(*pointMaterial);
        }
        SceneObject& rig = root.createChild("Rig");
        rig.addComponent<Animator>();
        rig.addComponent<AnimatorManagement>();
        rig.setActive(false);
        root.addComponent<PlaneClipping>();
        return root;
    }

    Downloader& downloader() const { return *selection->downloader; }

    // Makes the loaded dataset the given template with `description`, as a finished load would.
    void load(SceneObject& tmpl, std::string description = kDescription) {
        downloader().obj = Handle<SceneObject>(tmpl);
        downloader().JsonText = std::move(description);
        downloader().downloading = false;
    }

    // Anchors both screen anchors at A and B without dragging them.
    void anchorAt(Vec3 a, Vec3 b) {
        d1->setAnchor(a);
        d1->setIsAnchored(true);
        d2->setAnchor(b);
        d2->setIsAnchored(true);
    }

    std::vector<std::string> logSince(std::size_t from) {
        const auto all = engine.log().texts();
        return std::vector<std::string>(all.begin() + static_cast<long>(from), all.end());
    }
    std::size_t logSize() { return engine.log().lines().size(); }

    // What the back key has done by the end of the hooks of the frame in which it is seen (the
    // scene switch then destroys the downloader with the old scene): a watcher that runs after
    // the scene's components records whether the bundle was released and the menu requested.
    struct BackKeyWatch {
        bool released = false;
        bool menuRequested = false;
    };
    std::shared_ptr<BackKeyWatch> watchBackKey() {
        auto watch = std::make_shared<BackKeyWatch>();
        Recorder& recorder = scene.createObject("Watcher").addComponent<Recorder>(
            std::make_shared<Events>(), "watcher");
        recorder.onUpdate = [this, watch](Recorder&) {
            watch->released = selection->downloader && !selection->downloader->objAsset;
            watch->menuRequested =
                engine.requestedScene() == std::optional<std::string>("MainMenu");
        };
        return watch;
    }

    SceneObject* placed() const { return vis->data.get(); }

    Input input;
    Screen screen{1080, 1920};
    FakeArService ar;
    NumberFormat deviceFormat;
    Services services = [this] {
        Services s;
        s.input = &input;
        s.screen = &screen;
        s.ar = &ar;
        s.deviceNumberFormat = &deviceFormat;
        return s;
    }();
    Engine engine{services};
    Scene& scene = engine.createEmptyScene("3DOverlap");

    Camera* camera = nullptr;
    Material* pointMat = nullptr;
    Material* pointMaterial = nullptr;
    SceneObject* sphere = nullptr;
    SceneObject* scripts = nullptr;
    IdleSelection* selection = nullptr;
    GeometrieOverlap_Visualizer* vis = nullptr;
    SceneObject* mainCanvas = nullptr;
    DragAndDrop* d1 = nullptr;
    DragAndDrop* d2 = nullptr;
    Button* deleteAllButton = nullptr;
    Text* statusText = nullptr;
    Slider* speedSlider = nullptr;
    SceneObject* cuttingPlaneCanvas = nullptr;
    SceneObject* cuttingPlane = nullptr;
    SceneObject* controllerObject = nullptr;
    ControllerOverlap* controller = nullptr;
    SceneObject* dataset = nullptr;
};

} // namespace flowlens::test
