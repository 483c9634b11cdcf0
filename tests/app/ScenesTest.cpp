// The authored scenes come up whole: every reference the components need is wired, and running
// them for a while logs nothing but what the components are meant to say.
#include "app/Scenes.h"
#include "app/AppPlatform.h"
#include "platform/engine/Engine.h"
#include "platform/ui/Button.h"
#include "platform/ui/UiInput.h"
#include "tests/support/FakeArService.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

using namespace flowlens;

namespace {

// Builds a real AppPlatform and Engine for each test, with only the AR service replaced by a fake,
// so the scenes run with the services the app would give them.
class ScenesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes that run at the same time out of each other's data;
        // whatever an earlier process with the same id left behind is removed first.
        m_folder = std::filesystem::temp_directory_path() /
                   ("flowlens-scenes-" + std::to_string(::getpid()));
        std::filesystem::remove_all(m_folder);
        PlatformSettings settings;
        settings.dataFolder = m_folder.string();
        // Offline makes the connection error a fixed part of the expected log, whatever network
        // the test machine has.
        settings.network = ReachabilityMode::Offline;
        platform = std::make_unique<AppPlatform>(settings);
        engine = std::make_unique<Engine>(platform->services(&ar));
        registerScenes(*engine, AppSettings{});
    }
    void TearDown() override {
        // The engine goes first because it was built on services that the platform provides, and
        // the folder goes last, once neither can still use it.
        engine.reset();
        platform.reset();
        std::filesystem::remove_all(m_folder);
    }
    // Presses a button by its object's name and runs one frame, so the effects can be checked on
    // return. A missing object fails the test and leaves only this helper; the calling test goes
    // on.
    void click(const std::string& name) {
        SceneObject* object = engine->scene().find(name);
        ASSERT_NE(object, nullptr) << name;
        ui::click(*engine, *object->getComponent<Button>());
        engine->runFrame();
    }

    // The engine is given this object's address, so it is declared first and outlives the engine.
    test::FakeArService ar;
    std::unique_ptr<AppPlatform> platform;
    std::unique_ptr<Engine> engine;

private:
    std::filesystem::path m_folder;
};

} // namespace

TEST_F(ScenesTest, EveryModeSceneRunsWithoutErrors) {
    ar.setTracking(true);
    // One expected log per scene, matched by index with the scene names below: the overlap scene
    // also logs "start".
    const std::vector<std::string> expected[] = {
        {"Error. Check internet connection!"},
        {"Error. Check internet connection!", "start"},
    };
    const char* scenes[] = {kSimulationsScene, kOverlapScene};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(scenes[i]);
        engine->log().clear();
        engine->loadSceneNow(scenes[i]);
        engine->runFrames(30);
        EXPECT_EQ(engine->log().texts(), expected[i]);
        EXPECT_NE(engine->scene().find("Scripts"), nullptr);
        EXPECT_NE(engine->scene().find("CuttingPlane"), nullptr);
        EXPECT_NE(engine->scene().find("Controller"), nullptr);
        // Opening and leaving the cutting-plane controls.
        click(i == 0 ? "changeTocuttingPlaneControls" : "cuttingPlaneButton");
        EXPECT_NE(engine->scene().find("cuttingPlaneControls"), nullptr);
        // The two canvases take turns: while the controls are open, find() no longer returns the
        // main one, and after "exit" it does again.
        EXPECT_EQ(engine->scene().find("mainCanvas"), nullptr);
        click("resetPosition");
        click("exit");
        EXPECT_NE(engine->scene().find("mainCanvas"), nullptr);
        // Compared with the same list as before the clicks, so opening, resetting and leaving must
        // not log a line.
        EXPECT_EQ(engine->log().texts(), expected[i]);
    }
}

TEST_F(ScenesTest, TheMenuLeadsToBothModesAndTheInformationPage) {
    engine->loadSceneNow(kMainMenuScene);
    engine->runFrame();
    click("switchToInfo");
    EXPECT_NE(engine->scene().find("info"), nullptr);
    EXPECT_EQ(engine->scene().find("main"), nullptr);

    // Not on a phone the back key does nothing; on a phone it returns to the main page.
    platform->input.setKey(Key::Escape, true);
    engine->runFrame();
    EXPECT_EQ(engine->scene().find("main"), nullptr);
    platform->input.setCapabilities({.backKey = true});
    engine->runFrame();
    EXPECT_NE(engine->scene().find("main"), nullptr);
    EXPECT_EQ(engine->scene().find("info"), nullptr);
    platform->input.setKey(Key::Escape, false);

    click("switchToQR");
    EXPECT_EQ(engine->scene().name(), kSimulationsScene);
    // The back key in a mode scene returns to the menu, also without tracking.
    platform->input.setKey(Key::Escape, true);
    engine->runFrame();
    platform->input.setKey(Key::Escape, false);
    EXPECT_EQ(engine->scene().name(), kMainMenuScene);
    click("switchToGeometry");
    EXPECT_EQ(engine->scene().name(), kOverlapScene);
}

TEST_F(ScenesTest, WithoutABackKeyBackButtonsDoItsWork) {
    // With the back key there is no button; without one, each page the back key leaves has one,
    // and it leads where the key leads.
    platform->input.setCapabilities({.backKey = true});
    for (const char* scene : {kMainMenuScene, kSimulationsScene, kOverlapScene}) {
        engine->loadSceneNow(scene);
        engine->runFrame();
        std::function<bool(SceneObject&)> hasBack = [&](SceneObject& o) {
            if (o.name() == "back") {
                return true;
            }
            for (const auto& child : o.children()) {
                if (hasBack(*child)) {
                    return true;
                }
            }
            return false;
        };
        bool found = false;
        for (int i = 0; i < engine->scene().rootCount(); ++i) {
            found = found || hasBack(engine->scene().root(i));
        }
        EXPECT_FALSE(found) << scene;
    }

    platform->input.setCapabilities({.backKey = false});
    engine->loadSceneNow(kMainMenuScene);
    engine->runFrame();
    click("switchToInfo");
    click("back");
    EXPECT_NE(engine->scene().find("main"), nullptr);
    EXPECT_EQ(engine->scene().find("info"), nullptr);

    for (const char* mode : {"switchToQR", "switchToGeometry"}) {
        SCOPED_TRACE(mode);
        engine->log().clear();
        click(mode);
        ASSERT_NE(engine->scene().name(), kMainMenuScene);
        // Also before the marker is found or a dataset is chosen, as the back key.
        engine->runFrames(3);
        click("back");
        EXPECT_EQ(engine->scene().name(), kMainMenuScene);
        for (const std::string& line : engine->log().texts()) {
            EXPECT_EQ(line.find("rror:"), std::string::npos) << line;
        }
    }
}
