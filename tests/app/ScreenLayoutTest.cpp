// The authored scenes on every screen a phone or a tablet has, upright and turned, with the
// device's notch and gesture bar: nothing leaves the safe area, no text or control lies over
// another, every text fits, and every control can be hit with a finger (checkLayout). Each page
// of each scene is checked with everything it may show at once shown, with long texts where
// the app writes texts of its own.
#include "app/AppPlatform.h"
#include "app/Scenes.h"
#include "catalogue/DropdownSelection.h"
#include "platform/engine/Engine.h"
#include "platform/ui/Text.h"
#include "render/ui/UiLayout.h"
#include "render/ui/UiLayoutCheck.h"
#include "render/ui/UiRenderer.h"
#include "tests/support/FakeArService.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

using namespace flowlens;

namespace {

struct ScreenCase {
    const char* name;
    int width;
    int height;
    // Screen pixels per density-independent pixel (a phone browser's devicePixelRatio).
    float pixelsPerDp;
    ScreenInsets insets;
};

// Phones from 9:16 to 9:21 and tablets at 3:4, upright and turned; the phones with a notch turn
// it to the left in landscape, and keep the gesture bar at the bottom.
const ScreenCase kScreens[] = {
    {"9:16 phone", 1080, 1920, 2.625f, {}},
    {"9:16 small phone", 540, 960, 1.3125f, {}},
    // 360 dp wide: the narrowest phone, where 9:16 leaves the least room between rows.
    {"9:16 narrow phone", 1080, 1920, 3.0f, {}},
    {"9:19.5 phone with a notch", 1080, 2340, 2.625f, {0, 84, 0, 63}},
    {"20:9 phone", 824, 1830, 2.0f, {0, 64, 0, 48}},
    {"20:9 narrow phone", 720, 1600, 2.0f, {0, 48, 0, 32}},
    {"9:21 phone", 1080, 2520, 2.625f, {0, 110, 0, 63}},
    {"3:4 tablet", 1536, 2048, 2.0f, {0, 48, 0, 40}},
    {"16:9 phone turned", 1920, 1080, 2.625f, {}},
    {"16:9 narrow phone turned", 1280, 720, 2.0f, {}},
    {"20:9 phone turned, notch left", 1830, 824, 2.0f, {64, 0, 0, 48}},
    {"21:9 phone turned, notch left", 2520, 1080, 2.625f, {110, 0, 0, 63}},
    {"4:3 tablet turned", 2048, 1536, 2.0f, {0, 48, 0, 40}},
};

void PrintTo(const ScreenCase& screen, std::ostream* out) {
    *out << screen.name << " " << screen.width << "x" << screen.height;
}

class ScreenLayoutTest : public ::testing::TestWithParam<ScreenCase> {
protected:
    void SetUp() override {
        m_folder = std::filesystem::temp_directory_path() /
                   ("flowlens-layout-" + std::to_string(::getpid()));
        std::filesystem::remove_all(m_folder);
        const ScreenCase& screen = GetParam();
        PlatformSettings settings;
        settings.dataFolder = m_folder.string();
        settings.network = ReachabilityMode::Offline;
        settings.screenWidth = screen.width;
        settings.screenHeight = screen.height;
        platform = std::make_unique<AppPlatform>(settings);
        platform->screen.setSafeInsets(screen.insets);
        platform->screen.setPixelsPerMillimetre(screen.pixelsPerDp * Screen::kDpPerMillimetre);
        engine = std::make_unique<Engine>(platform->services(&ar));
        registerScenes(*engine, AppSettings{});
        auto texts = render::ui::UiRenderer::createWithoutGl();
        ASSERT_TRUE(texts) << texts.error();
        m_texts = std::move(texts).value();
    }
    void TearDown() override {
        engine.reset();
        platform.reset();
        std::filesystem::remove_all(m_folder);
    }

    SceneObject& object(const std::string& name) {
        SceneObject* o = engine->scene().find(name);
        if (!o) {
            // find() sees active objects only.
            for (int i = 0; i < engine->scene().rootCount() && !o; ++i) {
                o = findBelow(engine->scene().root(i), name);
            }
        }
        if (!o) {
            throw std::runtime_error("no object " + name);
        }
        return *o;
    }
    void show(const std::string& name, bool shown = true) { object(name).setActive(shown); }
    void write(const std::string& name, const std::string& text) {
        object(name).getComponent<Text>()->setText(text);
    }

    // The problems of what the scene shows now, each named with the page it was found on (after
    // a frame, in which the scene's own components arrange what is shown).
    void check(const std::string& page) {
        engine->runFrame();
        render::ui::UiLayout layout;
        layout.build(engine->scene());
        render::ui::LayoutCheckSettings settings;
        settings.pixelsPerMillimetre = platform->screen.pixelsPerMillimetre();
        for (const std::string& problem : render::ui::checkLayout(layout, *m_texts, settings)) {
            ADD_FAILURE() << GetParam().name << m_back << ", " << page << ": " << problem;
        }
    }

    // The scenes as a device without a back key has them, with "Back" buttons, or with one.
    void withBackButtons(bool shown) {
        platform->input.setCapabilities({.backKey = !shown});
        m_back = shown ? ", with Back buttons" : "";
    }
    void load(const char* scene) {
        engine->loadSceneNow(scene);
        engine->runFrames(3);
    }

    // The main canvas of a mode scene with a dataset shown, long texts, and no prompt (offline,
    // the catalogue asks to reconnect).
    void showADataset() {
        for (const char* prompt : {"downloadPrompt", "deletionPrompt", "reconnectPrompt"}) {
            show(prompt, false);
        }
        // "Go on offline": the catalogue does not ask again.
        object("Scripts").getComponent<DropdownSelection>()->requestOffline = true;
        write("statusText", "Searching for the marker (Error. Check internet connection!)");
        show("deleteFromDeviceButton");
        write("stepText", "step 120 / 400");
        show("stepText");
        write("minnumber", "-0.0001234 m/s");
        write("maxnumber", "12345.6789 m/s");
        show("legend");
    }
    // ... while the catalogue loads the next one.
    void showLoading(bool shown) {
        show("downloadProgress", shown);
        write("downloadProgressText", "13.2 of 113.2 MB, 14.1 MB/s");
        show("UILoadingAnimation_Instance", shown);
    }
    // ... while the directory cannot be read and the store cannot be used as usual.
    void showListingTrouble(bool shown) {
        show("reconnectSymbol", shown);
        write("listingStatusText",
              "Failed to connect to datasets.example.org port 443 after 3 ms: Couldn't connect "
              "to server\nThe local store is read-only: datasets can be viewed, not saved");
        show("listingStatusText", shown);
    }
    void checkMainCanvas() {
        showADataset();
        showLoading(true);
        check("mainCanvas, loading");
        showLoading(false);
        showListingTrouble(true);
        check("mainCanvas, the directory unreadable");
        showListingTrouble(false);
    }

    void checkPrompts() {
        const char* prompts[][2] = {
            {"downloadPrompt", "downloadPromptText"},
            {"deletionPrompt", "deletionPromptText"},
            {"reconnectPrompt", nullptr},
        };
        for (const auto& prompt : prompts) {
            if (prompt[1]) {
                write(prompt[1], "Would you like to save this file (1234.5 MB) on your device? "
                                 "It can also be viewed once without saving it.");
            }
            show(prompt[0]);
            check(prompt[0]);
            show(prompt[0], false);
        }
        show("explanationCanvas");
        check("explanationCanvas");
        show("explanationCanvas", false);
    }

    void checkCuttingPlaneControls() {
        show("mainCanvas", false);
        show("cuttingPlaneControls");
        check("cuttingPlaneControls");
        show("cuttingPlaneControls", false);
        show("mainCanvas");
    }

    test::FakeArService ar;
    std::unique_ptr<AppPlatform> platform;
    std::unique_ptr<Engine> engine;

private:
    static SceneObject* findBelow(SceneObject& from, const std::string& name) {
        if (from.name() == name) {
            return &from;
        }
        for (const auto& child : from.children()) {
            if (SceneObject* found = findBelow(*child, name)) {
                return found;
            }
        }
        return nullptr;
    }

    std::filesystem::path m_folder;
    std::unique_ptr<render::ui::UiRenderer> m_texts;
    std::string m_back;
};

} // namespace

TEST_P(ScreenLayoutTest, MainMenu) {
    for (bool back : {false, true}) {
        withBackButtons(back);
        load(kMainMenuScene);
        check("main");
        show("main", false);
        show("info");
        check("info");
    }
}

TEST_P(ScreenLayoutTest, MarkerMode) {
    ar.setTracking(true);
    for (bool back : {false, true}) {
        withBackButtons(back);
        load(kSimulationsScene);
        checkMainCanvas();
        checkPrompts();
        checkCuttingPlaneControls();
    }
}

TEST_P(ScreenLayoutTest, GeometryOverlapMode) {
    ar.setTracking(true);
    for (bool back : {false, true}) {
        withBackButtons(back);
        load(kOverlapScene);
        checkMainCanvas();
        checkPrompts();
        checkCuttingPlaneControls();
    }
}

INSTANTIATE_TEST_SUITE_P(Screens, ScreenLayoutTest, ::testing::ValuesIn(kScreens),
                         [](const ::testing::TestParamInfo<ScreenCase>& info) {
                             std::string name;
                             for (const char* c = info.param.name; *c; ++c) {
                                 name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             }
                             return name;
                         });
