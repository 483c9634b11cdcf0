#pragma once
// Scene "Simulations" against a dataset directory on 127.0.0.1, with the scriptable AR service
// instead of the catalogue fixture's idle one: the test tracks, pauses and stops marker images
// between frames, pinches with two fingers and picks datasets as a user would.
#include "animation/CustomAnimation.h"
#include "marker/Controller.h"
#include "marker/Vorix_Visualizer.h"
#include "tests/catalogue/CatalogueFixture.h"
#include "tests/support/FakeArService.h"

#include <string>
#include <vector>

namespace flowlens::test {

// A description with the given "PLYScale" line value (as written in the file).
inline std::string descriptionWithScale(const std::string& value) {
    return "{\n    \"PLYScale\": " + value +
           ",\n    \"RGBPoints\": [\n        0.0,\n        0.0,\n        0.0,\n        1.0,\n"
           "        1.5,\n        1.0,\n        0.0,\n        0.0\n    ]\n}\n";
}

// Lines that the engine writes when a hook, handler or task ends with a platform error.
inline bool isPlatformErrorText(const std::string& line) {
    return line.find("reference is empty or its target was destroyed") != std::string::npos ||
           line.find("is out of range") != std::string::npos ||
           line.find("is not a number") != std::string::npos ||
           line.find("does not exist") != std::string::npos;
}

class MarkerSceneFixture : public CatalogueFixture {
protected:
    // Short limits, so that a server that never answers fails a request quickly.
    double m_totalTimeoutSeconds = 10;

    void SetUp() override {
        CatalogueFixture::SetUp();
        engine.reset();
        platform.reset();
        PlatformSettings settings;
        settings.dataFolder = dataFolder().string();
        settings.network = ReachabilityMode::Online;
        settings.http.connectTimeoutSeconds = 2;
        settings.http.totalTimeoutSeconds = m_totalTimeoutSeconds;
        settings.http.stallTimeoutSeconds = 2;
        platform = std::make_unique<AppPlatform>(settings);
        engine = std::make_unique<Engine>(platform->services(&fakeAr));
        AppSettings app;
        app.directoryURL = server.directoryURL();
        registerScenes(*engine, app);
    }

    void enterSimulations() { enter(kSimulationsScene); }

    Controller& controller() {
        return *engine->scene().findIncludingInactive("Controller")->getComponent<Controller>();
    }
    // The live visualizer of a marker image, or nullptr.
    Vorix_Visualizer* visualizer(int databaseIndex) {
        const auto& map = controller().visualizers();
        const auto it = map.find(databaseIndex);
        return it == map.end() ? nullptr : it->second.get();
    }
    Slider& speedSlider() { return element<Slider>("animationSpeedSlider"); }

    // Sets the state of a marker image and runs the frame in which the service reports it.
    void track(int databaseIndex, TrackingState state) {
        fakeAr.setImageState(databaseIndex, state);
        engine->runFrame();
    }

    // Fingers on the screen (ids 0, 1, ...) for the next frame, which is run.
    void touches(const std::vector<Vec2>& positions) {
        std::vector<Touch> live;
        for (std::size_t k = 0; k < positions.size(); ++k) {
            live.push_back(Touch{static_cast<int>(k), positions[k], Vec2(0.0f)});
        }
        platform->input.setLiveTouches(std::move(live));
        engine->runFrame();
    }
    // Two fingers put down `from` pixels apart, then moved to `to` pixels apart, then lifted.
    void pinch(float from, float to) {
        const Vec2 centre(540.0f, 960.0f);
        touches({centre - Vec2(from / 2, 0), centre + Vec2(from / 2, 0)});
        touches({centre - Vec2(to / 2, 0), centre + Vec2(to / 2, 0)});
        platform->input.setLiveTouches({});
        engine->runFrame();
    }

    // Picks dropdown entry `index`, answers the prompt with `button` (none for a stored dataset)
    // and waits for the status that ends the load.
    bool load(int index, const char* button, const std::string& status) {
        select(index);
        if (button) {
            click(button);
        }
        return waitForStatus(status);
    }
    // Runs until the catalogue's wait has handed the dataset over and the frame has ended.
    bool viewOnce(int index) { return load(index, "downloadNoButton", "Downloading successful"); }

    std::vector<std::string> platformErrorsSince(std::size_t from) {
        std::vector<std::string> out;
        for (const std::string& line : logSince(from)) {
            if (isPlatformErrorText(line)) {
                out.push_back(line);
            }
        }
        return out;
    }

    FakeArService fakeAr;
};

} // namespace flowlens::test
