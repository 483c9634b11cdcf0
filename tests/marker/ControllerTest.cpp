// The marker controller in scene "Simulations": visualizers made, kept, hidden and removed as
// the tracking service reports the marker images, the status line and scan overlay, the
// reconnect controls while offline, the back key, and the menu it leads to.
#include "tests/marker/MarkerSceneFixture.h"

#include "app/MainMenuController.h"
#include "platform/services/Input.h"

using namespace flowlens;
using namespace flowlens::test;

namespace {

// Counts the objects of a visualizer's dataset: child 0 of the instance holds the time steps.
int shownTimeSteps(const Vorix_Visualizer& v) {
    const SceneObject* instance = v.getInstantiatedObj();
    return instance ? instance->child(0).childCount() : -1;
}

// What the probe saw in its last frame; owned by the test, since the probe goes with its scene.
struct ProbeRecord {
    bool ran = false;
    bool bundleHeld = false;
    bool templateAlive = false;
    std::size_t anchors = 0;
    std::optional<std::string> requested;
};

// Joins the scene after everything else, so that its per-frame hook sees what the other hooks
// of the same frame did, before the frame's scene switch.
class FrameProbe : public ComponentOf<FrameProbe> {
public:
    Handle<DropdownSelection> catalogue;
    ProbeRecord* record = nullptr;

    void update() override {
        DropdownSelection& c = *catalogue;
        *record = ProbeRecord{true, static_cast<bool>(c.downloader->objAsset),
                              static_cast<bool>(c.downloader->obj), c.anchors.size(),
                              engine().requestedScene()};
    }
};

} // namespace

class ControllerTest : public MarkerSceneFixture {
protected:
    void serveThree() {
        server.put("alpha", datasetBundle(3));
        server.put("alpha.json", kDescription);
        server.put("beta", datasetBundle(5));
        server.put("beta.json", kDescription);
        server.put("gamma", datasetBundle(4));
        server.put("gamma.json", kDescription);
    }
    void addProbe(ProbeRecord& record) {
        auto& probe = engine->scene().createObject("Probe").addComponent<FrameProbe>();
        probe.catalogue = Handle<DropdownSelection>(catalogue());
        probe.record = &record;
    }
    void pressBack() {
        platform->input.setKey(Key::Escape, true);
        engine->runFrame();
        platform->input.setKey(Key::Escape, false);
    }
};

TEST_F(ControllerTest, FoundPausedStoppedAndFoundAgain) {
    serveThree();
    fakeAr.setTracking(false);
    enterSimulations();
    fakeAr.addImage(0, 0.2f, Pose{Vec3(0, 0, 0.5f)});
    fakeAr.setImageState(0, TrackingState::Tracking); // missed: nobody asks while not tracking
    engine->runFrames(3);
    EXPECT_EQ(text("statusText"), "Searching for the marker");
    EXPECT_TRUE(active("scanMaskUI"));
    EXPECT_TRUE(catalogue().anchors.empty());
    EXPECT_TRUE(controller().visualizers().empty());

    ASSERT_TRUE(viewOnce(1)); // alpha, before any marker
    const std::size_t before = engine->log().lines().size();
    fakeAr.setTracking(true);
    fakeAr.reportImageAgain(0);
    engine->runFrame();
    EXPECT_EQ(text("statusText"), "Marker found");
    EXPECT_FALSE(active("scanMaskUI"));
    ASSERT_EQ(catalogue().anchors.size(), 1u);
    Vorix_Visualizer* first = visualizer(0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->sceneObject().parent(), &catalogue().anchors[0]->sceneObject());
    EXPECT_EQ(first->image.get(), &fakeAr.image(0));
    EXPECT_EQ(first->datasetDropdown.get(), &catalogue());
    EXPECT_EQ(first->animationSpeedSlider.get(), &speedSlider());
    engine->runFrame(); // its start hook shows the current dataset
    EXPECT_EQ(shownTimeSteps(*first), 3);
    EXPECT_EQ(first->sceneObject().childCount(), 2);

    // Reported again while tracking: nothing is added.
    fakeAr.reportImageAgain(0);
    engine->runFrame();
    EXPECT_EQ(catalogue().anchors.size(), 1u);
    EXPECT_EQ(engine->anchors().objects().size(), 1u);
    EXPECT_EQ(visualizer(0), first);
    pinch(200, 300);
    EXPECT_FLOAT_EQ(first->getZoomFactor(), 2.0f);

    // Paused: hidden on its anchor, and still given the next dataset.
    track(0, TrackingState::Paused);
    EXPECT_EQ(visualizer(0), first);
    EXPECT_FALSE(first->sceneObject().activeInHierarchy());
    ASSERT_TRUE(viewOnce(2)); // beta
    EXPECT_EQ(shownTimeSteps(*first), 5);
    EXPECT_FALSE(first->sceneObject().activeInHierarchy());
    fakeAr.image(0).setCenterPose(Pose{Vec3(0.2f, 0.1f, 0.6f)});
    track(0, TrackingState::Tracking);
    EXPECT_EQ(visualizer(0), first);
    EXPECT_TRUE(first->sceneObject().activeInHierarchy());
    EXPECT_EQ(first->transform().position(), Vec3(0.2f, 0.1f, 0.6f));
    EXPECT_EQ(catalogue().anchors.size(), 1u);

    // Stopped: the visualizer goes with its dataset; the anchor stays, empty; the status line
    // and the scan overlay stay as they are.
    const std::string status = text("statusText");
    track(0, TrackingState::Stopped);
    EXPECT_EQ(visualizer(0), nullptr);
    EXPECT_TRUE(controller().visualizers().empty());
    ASSERT_EQ(catalogue().anchors.size(), 1u);
    ASSERT_TRUE(catalogue().anchors[0]);
    EXPECT_EQ(catalogue().anchors[0]->sceneObject().childCount(), 0);
    EXPECT_EQ(text("statusText"), status);
    EXPECT_FALSE(active("scanMaskUI"));

    // Found again: a second anchor and a new visualizer from the built-in values, showing the
    // current dataset.
    track(0, TrackingState::Tracking);
    ASSERT_EQ(catalogue().anchors.size(), 2u);
    Vorix_Visualizer* second = visualizer(0);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->sceneObject().parent(), &catalogue().anchors[1]->sceneObject());
    EXPECT_FLOAT_EQ(second->getZoomFactor(), 1.0f);
    engine->runFrame();
    EXPECT_EQ(shownTimeSteps(*second), 5);

    // The next dataset skips the empty anchor and reaches the new visualizer; the wait goes on
    // to refill the dropdown.
    ASSERT_TRUE(load(3, "downloadYesButton", "Loading from file successful")); // gamma
    EXPECT_EQ(shownTimeSteps(*second), 4);
    EXPECT_EQ(catalogue().anchors[0]->sceneObject().childCount(), 0);
    EXPECT_EQ(entries(),
              (std::vector<std::string>{"Select dataset", "alpha", "beta", "gamma \u2713"}));
    EXPECT_TRUE(platformErrorsSince(before).empty()) << platformErrorsSince(before).front();
}

TEST_F(ControllerTest, TwoMarkersTrackedAtOnceEachGetTheirOwnAnchorAndVisualizer) {
    serveThree();
    enterSimulations();
    fakeAr.addImage(3, 0.2f, Pose{Vec3(-0.3f, 0, 0.5f)});
    fakeAr.addImage(7, 0.15f, Pose{Vec3(0.3f, 0, 0.5f)});
    fakeAr.setImageState(3, TrackingState::Tracking);
    fakeAr.setImageState(7, TrackingState::Tracking);
    fakeAr.reportImageAgain(3); // the same image twice in one frame's list
    engine->runFrame();
    ASSERT_EQ(catalogue().anchors.size(), 2u);
    EXPECT_EQ(engine->anchors().objects().size(), 2u);
    ASSERT_EQ(controller().visualizers().size(), 2u);
    Vorix_Visualizer& a = *visualizer(3);
    Vorix_Visualizer& b = *visualizer(7);
    EXPECT_EQ(a.sceneObject().parent(), &catalogue().anchors[0]->sceneObject());
    EXPECT_EQ(b.sceneObject().parent(), &catalogue().anchors[1]->sceneObject());
    EXPECT_EQ(a.transform().position(), Vec3(-0.3f, 0, 0.5f));
    EXPECT_EQ(b.transform().position(), Vec3(0.3f, 0, 0.5f));

    ASSERT_TRUE(viewOnce(2));
    EXPECT_EQ(shownTimeSteps(a), 5);
    EXPECT_EQ(shownTimeSteps(b), 5);
    EXPECT_EQ(a.transform().localScale(), Vec3(0.2f));
    EXPECT_EQ(b.transform().localScale(), Vec3(0.15f));

    // Paused and stopped reports of an image without a visualizer add nothing.
    fakeAr.addImage(9, 0.1f);
    track(9, TrackingState::Paused);
    track(9, TrackingState::Stopped);
    EXPECT_EQ(catalogue().anchors.size(), 2u);
    EXPECT_EQ(controller().visualizers().size(), 2u);
}

TEST_F(ControllerTest, TheReconnectPromptComesBackEveryTrackingFrameUntilOffline) {
    serveThree();
    enterSimulations();
    EXPECT_FALSE(active("reconnectPrompt"));
    EXPECT_FALSE(active("reconnectSymbol"));
    platform->reachability.setMode(ReachabilityMode::Offline);

    // Not tracking: the controls are not touched.
    fakeAr.setTracking(false);
    engine->runFrames(2);
    EXPECT_FALSE(active("reconnectPrompt"));
    EXPECT_FALSE(active("reconnectSymbol"));

    fakeAr.setTracking(true);
    for (int frame = 0; frame < 3; ++frame) {
        engine->scene().findIncludingInactive("reconnectPrompt")->setActive(false);
        engine->runFrame();
        EXPECT_TRUE(active("reconnectPrompt")) << frame;
        EXPECT_TRUE(active("reconnectSymbol")) << frame;
    }
    click("proceedOffline");
    EXPECT_TRUE(catalogue().requestOffline);
    for (int frame = 0; frame < 3; ++frame) {
        engine->runFrame();
        EXPECT_FALSE(active("reconnectPrompt")) << frame;
        EXPECT_TRUE(active("reconnectSymbol")) << frame;
    }
}

TEST_F(ControllerTest, BackKeyReleasesTheBundleAndReturnsToTheMenuOnAPhone) {
    struct Case {
        const char* what;
        InputCapabilities device;
        bool tracking;
        bool loadFirst;
        bool backToMenu;
    };
    const Case cases[] = {
        {"phone, tracking", {.backKey = true}, true, true, true},
        {"phone, not tracking", {.backKey = true}, false, true, true},
        {"phone, nothing loaded yet", {.backKey = true}, true, false, true},
        {"desktop, tracking", {}, true, true, false},
        {"desktop, not tracking", {}, false, true, false},
    };
    serveThree();
    int image = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        platform->input.setCapabilities(c.device);
        fakeAr.setTracking(c.tracking);
        enterSimulations();
        if (c.loadFirst) {
            ASSERT_TRUE(viewOnce(1));
        }
        Handle<SceneObject> shownTemplate = catalogue().obj;
        ProbeRecord probe;
        addProbe(probe);
        engine->runFrame();
        ASSERT_TRUE(probe.ran);
        EXPECT_EQ(probe.bundleHeld, c.loadFirst);
        EXPECT_FALSE(probe.requested);

        // A marker found in the same frame: the hook goes on after the first key test.
        fakeAr.addImage(image, 0.2f);
        fakeAr.setImageState(image++, TrackingState::Tracking);
        const std::size_t before = engine->log().lines().size();
        pressBack();
        EXPECT_TRUE(platformErrorsSince(before).empty()) << platformErrorsSince(before).front();
        if (c.backToMenu) {
            EXPECT_FALSE(probe.bundleHeld) << "not released in the frame of the key";
            EXPECT_FALSE(probe.templateAlive);
            EXPECT_EQ(probe.requested, std::optional<std::string>(kMainMenuScene));
            EXPECT_EQ(probe.anchors, c.tracking ? 1u : 0u);
            EXPECT_EQ(engine->scene().name(), kMainMenuScene);
            EXPECT_FALSE(shownTemplate);
        } else {
            EXPECT_EQ(engine->scene().name(), kSimulationsScene);
            EXPECT_TRUE(catalogue().downloader->objAsset);
            EXPECT_TRUE(catalogue().obj);
            engine->runFrames(3);
            EXPECT_EQ(engine->scene().name(), kSimulationsScene);
        }
    }
}

TEST_F(ControllerTest, MenuBackKeyLeavesTheInformationPageOnlyOnAPhone) {
    enter(kMainMenuScene);
    auto page = [&] { return std::make_pair(active("main"), active("info")); };
    const auto mainPage = std::make_pair(true, false);
    const auto infoPage = std::make_pair(false, true);
    ASSERT_EQ(page(), mainPage);

    // Not on a phone the key does nothing.
    click("switchToInfo");
    ASSERT_EQ(page(), infoPage);
    platform->input.setKey(Key::Escape, true);
    engine->runFrames(2);
    platform->input.setKey(Key::Escape, false);
    engine->runFrame();
    EXPECT_EQ(page(), infoPage);

    // On a phone: back to the main page in the frame of the key; holding it changes nothing.
    platform->input.setCapabilities({.backKey = true});
    platform->input.setKey(Key::Escape, true);
    engine->runFrame();
    EXPECT_EQ(page(), mainPage);
    engine->runFrames(3);
    EXPECT_EQ(page(), mainPage);
    platform->input.setKey(Key::Escape, false);
    engine->runFrame();

    // On the main page it does nothing.
    platform->input.setKey(Key::Escape, true);
    engine->runFrame();
    platform->input.setKey(Key::Escape, false);
    engine->runFrame();
    EXPECT_EQ(page(), mainPage);
    EXPECT_EQ(engine->scene().name(), kMainMenuScene);
}

TEST_F(ControllerTest, ReenteringMarkerModeStartsFromScratch) {
    serveThree();
    platform->input.setCapabilities({.backKey = true});
    enterSimulations();
    fakeAr.addImage(0, 0.2f);
    track(0, TrackingState::Tracking);
    ASSERT_TRUE(load(1, "downloadYesButton", "Loading from file successful"));
    pinch(200, 300);
    select(2);
    ASSERT_TRUE(active("downloadPrompt")); // left in the middle of a question
    pressBack();
    ASSERT_EQ(engine->scene().name(), kMainMenuScene);

    server.put("delta", datasetBundle(2));
    engine->runFrame();
    click("switchToQR");
    ASSERT_EQ(engine->scene().name(), kSimulationsScene);
    engine->runFrame();
    EXPECT_EQ(text("statusText"), "Searching for the marker");
    EXPECT_TRUE(active("scanMaskUI"));
    EXPECT_EQ(entries(), (std::vector<std::string>{"Select dataset", "alpha \u2713", "beta",
                                                   "delta", "gamma"}));
    EXPECT_EQ(element<Dropdown>("dropdownObject").value(), 0);
    EXPECT_TRUE(element<Dropdown>("dropdownObject").interactable);
    EXPECT_FALSE(active("downloadPrompt"));
    EXPECT_FALSE(active("UILoadingAnimation_Instance"));
    EXPECT_FALSE(active("legend"));
    EXPECT_FALSE(catalogue().obj);
    EXPECT_FALSE(catalogue().downloader->objAsset);
    EXPECT_FALSE(catalogue().downloader->downloading);
    EXPECT_TRUE(catalogue().anchors.empty());
    EXPECT_TRUE(controller().visualizers().empty());

    fakeAr.reportImageAgain(0);
    engine->runFrame();
    ASSERT_NE(visualizer(0), nullptr);
    EXPECT_FLOAT_EQ(visualizer(0)->getZoomFactor(), 1.0f);
    EXPECT_EQ(visualizer(0)->getPlyScale(), std::numeric_limits<float>::lowest());
    EXPECT_EQ(text("statusText"), "Marker found");
}

TEST_F(ControllerTest, DeviceWithoutImageTrackingKeepsTheStatusLineAsAnyDevice) {
    // The platform's own hint says that the device cannot track images; the status line reads
    // as it does everywhere, and the catalogue works.
    serveThree();
    fakeAr.setTracksImages(false);
    enterSimulations();
    engine->runFrames(3);
    EXPECT_EQ(text("statusText"), "Searching for the marker");
    EXPECT_TRUE(controller().visualizers().empty());
    EXPECT_TRUE(viewOnce(1));
}

namespace flowlens {
struct ControllerTestAccess {
    static std::map<int, Handle<Vorix_Visualizer>>& visualizers(Controller& c) {
        return c._visualizers;
    }
};
} // namespace flowlens

TEST(ControllerCopy, ItsVisualizersByMarkerPointAtTheCopiesInsideTheCopiedTree) {
    Engine engine;
    Scene& scene = engine.createEmptyScene();
    SceneObject& outside = scene.createObject("outside");
    SceneObject& tmpl = scene.createTemplate("Controller");
    Controller& controller = tmpl.addComponent<Controller>();
    Vorix_Visualizer& inside = tmpl.createChild("inside").addComponent<Vorix_Visualizer>();
    Vorix_Visualizer& elsewhere = outside.addComponent<Vorix_Visualizer>();
    ControllerTestAccess::visualizers(controller) = {{3, Handle<Vorix_Visualizer>(inside)},
                                                     {7, Handle<Vorix_Visualizer>(elsewhere)}};

    SceneObject& copy = scene.instantiate(tmpl, nullptr);
    const Controller& copied = *copy.getComponent<Controller>();
    EXPECT_EQ(copied.visualizers().at(3).get(), copy.child(0).getComponent<Vorix_Visualizer>());
    EXPECT_EQ(copied.visualizers().at(7).get(), &elsewhere) << "outside the copied tree: kept";
    EXPECT_EQ(controller.visualizers().at(3).get(), &inside);
}

TEST_F(ControllerTest, ItsStartHookKeepsTheScreenAwake) {
    engine->screen().setSleepTimeout(SleepTimeout::SystemSetting);
    enterSimulations();
    EXPECT_EQ(engine->screen().sleepTimeout(), SleepTimeout::NeverSleep);
}
