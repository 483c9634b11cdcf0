// The time-step readout, the pause button and the step slider in scene "Simulations": the
// readout follows the shown step (with its physical time where the bundle gives one), pausing
// holds it (and the engine animators) without touching the speed slider, the step slider then
// picks a step, resuming plays on at the slider's speed.
#include "animation/AnimatorManagement.h"
#include "platform/assets/StepStream.h"
#include "platform/assets/gltf/GlbWriter.h"
#include "tests/marker/MarkerSceneFixture.h"

#include <algorithm>
#include <fstream>
#include <set>
#include <thread>

using namespace flowlens;
using namespace flowlens::test;

TEST_F(MarkerSceneFixture, TheReadoutFollowsTheShownStepAndPauseHoldsIt) {
    server.put("cavity", datasetBundle(4));
    server.put("cavity.json", kDescription);
    enterSimulations();
    EXPECT_FALSE(active("stepText"));
    fakeAr.addImage(0, 0.2f);
    track(0, TrackingState::Tracking);
    ASSERT_TRUE(viewOnce(1));
    const auto readout = [&] { return text("stepText"); };
    const auto caption = [&] {
        return element<Button>("pauseButton").sceneObject().getComponentInChildren<Text>()->text;
    };
    // 10 steps per second at 60 frames per second: a new step every six frames.
    engine->runFrames(3);
    ASSERT_TRUE(active("stepText"));
    const std::string first = readout();
    EXPECT_EQ(first.rfind("step ", 0), 0u) << first;
    EXPECT_TRUE(first.ends_with(" / 4")) << first;
    EXPECT_EQ(caption(), "Pause");
    engine->runFrames(12);
    EXPECT_NE(readout(), first);

    click("pauseButton");
    EXPECT_EQ(caption(), "Play");
    const std::string held = readout();
    engine->runFrames(60);
    EXPECT_EQ(readout(), held);
    EXPECT_EQ(speedSlider().value(), 10.0f);
    SceneObject* dataset = visualizer(0)->getInstantiatedObj();
    ASSERT_NE(dataset, nullptr);
    for (const AnimatorManagement* m : dataset->getComponentsInChildren<AnimatorManagement>()) {
        EXPECT_FALSE(m->animationOn);
    }

    click("pauseButton");
    EXPECT_EQ(caption(), "Pause");
    engine->runFrames(12);
    EXPECT_NE(readout(), held);
    for (const AnimatorManagement* m : dataset->getComponentsInChildren<AnimatorManagement>()) {
        EXPECT_TRUE(m->animationOn);
    }
}

TEST_F(MarkerSceneFixture, ThePauseButtonFollowsTheAnimationAndADatasetLoadedWhilePausedStartsSo) {
    server.put("cavity", datasetBundle(4));
    server.put("cavity.json", kDescription);
    server.put("flow", datasetBundle(5));
    server.put("flow.json", kDescription);
    enterSimulations();
    fakeAr.addImage(0, 0.2f);
    track(0, TrackingState::Tracking);
    ASSERT_TRUE(viewOnce(1));
    engine->runFrames(3);
    const auto caption = [&] {
        return element<Button>("pauseButton").sceneObject().getComponentInChildren<Text>()->text;
    };
    const auto managements = [&] {
        return visualizer(0)->getInstantiatedObj()->getComponentsInChildren<AnimatorManagement>();
    };
    ASSERT_FALSE(managements().empty());
    auto* animation = visualizer(0)->sceneObject().getComponentInChildren<CustomAnimation>();
    ASSERT_NE(animation, nullptr);

    // Paused by another caller: it stays paused, and the button offers to play.
    animation->paused = true;
    for (AnimatorManagement* m : managements()) {
        m->OnPauseAnimation();
    }
    const std::string held = text("stepText");
    engine->runFrames(30);
    EXPECT_EQ(text("stepText"), held);
    EXPECT_EQ(caption(), "Play");
    for (const AnimatorManagement* m : managements()) {
        EXPECT_FALSE(m->animationOn);
    }
    // Resumed by another caller: it plays, and the button offers to pause.
    animation->paused = false;
    for (AnimatorManagement* m : managements()) {
        m->OnPauseAnimation();
    }
    engine->runFrames(12);
    EXPECT_NE(text("stepText"), held);
    EXPECT_EQ(caption(), "Pause");
    for (const AnimatorManagement* m : managements()) {
        EXPECT_TRUE(m->animationOn);
    }

    // Paused with the button, then another dataset: it starts paused.
    click("pauseButton");
    EXPECT_EQ(caption(), "Play");
    ASSERT_TRUE(viewOnce(2));
    engine->runFrames(3);
    ASSERT_TRUE(active("stepText")) << "a time step is shown";
    const std::string first = text("stepText");
    EXPECT_TRUE(first.ends_with(" / 5")) << first;
    engine->runFrames(30);
    EXPECT_EQ(text("stepText"), first);
    EXPECT_EQ(caption(), "Play");
    ASSERT_FALSE(managements().empty());
    for (const AnimatorManagement* m : managements()) {
        EXPECT_FALSE(m->animationOn);
    }
    click("pauseButton");
    // Not a multiple of the five steps' half second: the shown step differs.
    engine->runFrames(12);
    EXPECT_NE(text("stepText"), first);
    EXPECT_EQ(caption(), "Pause");
}

TEST_F(MarkerSceneFixture, StepsWithTimesAreReadOutAndThePausedSliderPicksAStep) {
    server.put("cavity", datasetBundle(4, {0.0, 0.25, 1.5, 3.0}));
    server.put("cavity.json", kDescription);
    enterSimulations();
    fakeAr.addImage(0, 0.2f);
    track(0, TrackingState::Tracking);
    ASSERT_TRUE(viewOnce(1));
    engine->runFrames(3);
    const std::vector<std::string> texts = {
        "t = 0 s \u00b7 step 1 / 4", "t = 0.25 s \u00b7 step 2 / 4", "t = 1.5 s \u00b7 step 3 / 4",
        "t = 3 s \u00b7 step 4 / 4"};
    EXPECT_NE(std::find(texts.begin(), texts.end(), text("stepText")), texts.end())
        << text("stepText");
    // Playing: the step slider is not offered; the speed slider is.
    EXPECT_FALSE(active("stepSlider"));
    EXPECT_TRUE(active("animationSpeedSlider"));
    EXPECT_EQ(text("SpeedLabel"), "Time steps per second");

    click("pauseButton");
    engine->runFrame();
    EXPECT_TRUE(active("stepSlider"));
    EXPECT_FALSE(active("animationSpeedSlider"));
    EXPECT_FALSE(active("SliderValue"));
    EXPECT_EQ(text("SpeedLabel"), "Time step");
    const auto* animation = visualizer(0)->sceneObject().getComponentInChildren<CustomAnimation>();
    ASSERT_NE(animation, nullptr);
    const auto shownIndex = [&] {
        for (std::size_t k = 0; k < animation->shapes.size(); ++k) {
            if (animation->shapes[k]->activeSelf()) {
                return static_cast<int>(k);
            }
        }
        return -1;
    };
    // The slider stands on the shown step.
    EXPECT_EQ(element<Slider>("stepSlider").value(), static_cast<float>(shownIndex() + 1));
    EXPECT_EQ(element<Slider>("stepSlider").maxValue(), 4.0f);

    for (int picked : {3, 1, 4}) {
        slide("stepSlider", static_cast<float>(picked));
        EXPECT_EQ(shownIndex(), picked - 1);
        EXPECT_EQ(text("stepText"), texts[static_cast<std::size_t>(picked - 1)]);
        engine->runFrames(30);
        EXPECT_EQ(shownIndex(), picked - 1) << "held while paused";
    }
    EXPECT_EQ(speedSlider().value(), 10.0f);

    // Playing again goes on from the picked step, with the speed slider back.
    click("pauseButton");
    engine->runFrame();
    EXPECT_EQ(shownIndex(), 0);
    EXPECT_FALSE(active("stepSlider"));
    EXPECT_TRUE(active("animationSpeedSlider"));
    EXPECT_EQ(text("SpeedLabel"), "Time steps per second");
}

namespace {

// A dataset bundle with the index for reading it a time step at a time.
std::string indexedBundle(std::size_t steps) {
    gltf::GlbWriteOptions options;
    options.meshopt = true;
    options.stepContainer = 1;
    gltf::testing::DatasetOptions dataset;
    dataset.steps = steps;
    dataset.pointsPerStep = 50;
    const auto bytes = gltf::GlbWriter::write(gltf::testing::makeDataset(dataset), options).value();
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

} // namespace

TEST_F(MarkerSceneFixture, AStoredDatasetReadAStepAtATimePlaysItsStepsWithinTheWindow) {
    const std::string bundle = indexedBundle(12);
    server.put("cavity", bundle);
    server.put("cavity.json", kDescription);
    std::filesystem::create_directories(dataFolder() / "assetbundles");
    std::ofstream(dataFolder() / "assetbundles" / "cavity.glb", std::ios::binary) << bundle;
    std::ofstream(dataFolder() / "assetbundles" / "cavity.json") << kDescription;
    // Every bundle read by steps, with room for two steps in memory: the shown one and the
    // next, so that at one step a frame the animation catches up with the reads.
    BundleLimits limits;
    limits.readByStepsFromBytes = 0;
    limits.stepWindow.budgetBytes = 1; // below one step: the shown step and the next alone
    platform->bundles.setLimits(limits);

    enterSimulations();
    fakeAr.addImage(0, 0.2f);
    track(0, TrackingState::Tracking);
    ASSERT_TRUE(load(1, nullptr, "Loading from file successful"));
    const std::shared_ptr<StepStream> steps = catalogue().downloader->objAsset->steps();
    ASSERT_TRUE(steps) << "the stored bundle was read whole";
    EXPECT_EQ(steps->stepCount(), 12u);

    speedSlider().setValue(60.0f);
    std::set<std::string> readouts;
    bool waited = false;
    for (int frame = 0; frame < 240; ++frame) {
        engine->runFrame();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const std::string readout = text("stepText");
        waited = waited || readout.find("waiting for step") != std::string::npos;
        readouts.insert(readout.substr(0, readout.find(" \u00b7")));
        EXPECT_LE(steps->heldSteps().size(), 2u) << "frame " << frame;
    }
    // Every step was shown, the readout said when the animation waited for one, and no more
    // than the window was ever held.
    for (int k = 1; k <= 12; ++k) {
        EXPECT_EQ(readouts.count("step " + std::to_string(k) + " / 12"), 1u) << k;
    }
    EXPECT_TRUE(waited);
    EXPECT_TRUE(steps->takeErrors().empty());
    // The dataset stays stored and counts as such.
    EXPECT_TRUE(catalogue().downloader->CheckForDownload("cavity"));
}
