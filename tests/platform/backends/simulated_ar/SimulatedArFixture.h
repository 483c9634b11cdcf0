#pragma once
// An engine with the simulated AR world as its tracking service and a scene with a main camera.
#include "platform/backends/simulated_ar/SimulatedArWorld.h"
#include "platform/engine/Camera.h"
#include "platform/engine/Engine.h"
#include "platform/services/Screen.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace flowlens::test {

inline const char* stateName(TrackingState s) {
    switch (s) {
    case TrackingState::Tracking:
        return "Tracking";
    case TrackingState::Paused:
        return "Paused";
    case TrackingState::Stopped:
        return "Stopped";
    }
    return "?";
}

struct SimulatedArFixture : ::testing::Test {
    explicit SimulatedArFixture(SimulatedEnvironment env = defaultEnvironment())
        : world(std::move(env)) {}

    Screen screen{1080, 1920};
    SimulatedArWorld world;
    Services services = [this] {
        Services s;
        s.screen = &screen;
        s.ar = &world;
        return s;
    }();
    Engine engine{services};
    Scene& scene = engine.createEmptyScene();
    Camera& camera = scene.createObject("Main Camera").addComponent<Camera>();

    // "index:State" for every image reported as changed in the frame just run.
    std::vector<std::string> updatedImages() const {
        std::vector<Handle<ArImage>> images;
        world.getUpdatedImages(images);
        std::vector<std::string> out;
        for (const auto& i : images) {
            out.push_back(std::to_string(i->databaseIndex()) + ":" + stateName(i->trackingState()));
        }
        return out;
    }

    // Runs frames up to the first tracking one (the default starts at 0.5 s).
    void runUntilTracking() {
        for (int i = 0; i < 600 && !world.isTracking(); ++i) {
            engine.runFrame();
        }
        ASSERT_TRUE(world.isTracking());
    }
};

} // namespace flowlens::test
