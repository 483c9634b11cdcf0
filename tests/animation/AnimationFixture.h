#pragma once
// A scene with a speed slider and a time-step container, and a recorder of which time steps are
// visible frame by frame.
#include "platform/engine/Engine.h"
#include "platform/ui/Slider.h"

#include <memory>
#include <string>
#include <vector>

namespace flowlens::test {

constexpr int kNone = -1;    // no time step visible
constexpr int kSeveral = -2; // more than one visible: the players must never do this

struct AnimationScene {
    explicit AnimationScene(int steps, double frameStep = 1.0 / 60.0)
        : engine(Services{}, std::make_unique<SimulatedClock>(frameStep)),
          scene(engine.createEmptyScene()),
          slider(scene.createObject("animationSpeedSlider").addComponent<Slider>()),
          container(scene.createObject("Timesteps")) {
        slider.setRange(-10.0f, 200.0f);
        slider.setValueWithoutNotify(1.0f);
        for (int k = 0; k < steps; ++k) {
            container.createChild("step" + std::to_string(k));
        }
    }

    int visibleStep() const {
        int found = kNone;
        for (int k = 0; k < container.childCount(); ++k) {
            if (container.child(k).activeSelf()) {
                if (found != kNone) {
                    return kSeveral;
                }
                found = k;
            }
        }
        return found;
    }

    // Runs `frames` frames and returns the visible time step after each.
    std::vector<int> run(int frames) {
        std::vector<int> seen;
        for (int f = 0; f < frames; ++f) {
            engine.runFrame();
            seen.push_back(visibleStep());
        }
        return seen;
    }

    // Runs `frames` frames and returns the frame times at which the visible step changed.
    std::vector<float> stepTimes(int frames) {
        std::vector<float> times;
        int last = visibleStep();
        for (int f = 0; f < frames; ++f) {
            engine.runFrame();
            const int now = visibleStep();
            if (now != last) {
                times.push_back(engine.time());
            }
            last = now;
        }
        return times;
    }

    Engine engine;
    Scene& scene;
    Slider& slider;
    SceneObject& container;
};

} // namespace flowlens::test
