// A headless run of the frame loop on a small authored scene: a turning object, a frame task
// that reports every half second, a deferred destruction and a scene switch. It prints the log
// as it is written, so a reader can follow what the engine did frame by frame.
#include "platform/engine/Engine.h"

#include <cstdio>
#include <string>

using namespace flowlens;

namespace {

class Turner : public ComponentOf<Turner> {
public:
    float degreesPerSecond = 90.0f;
    void start() override { log().plain("Turner starts on \"" + sceneObject().name() + "\""); }
    void update() override {
        Transform& t = transform();
        t.setRotation(math::angleAxis(degreesPerSecond * engine().deltaTime(), Vec3(0, 1, 0)) *
                      t.rotation());
    }
};

class Reporter : public ComponentOf<Reporter> {
public:
    Handle<SceneObject> watched;
    void start() override { startTask(report()); }
    Task report() {
        for (int i = 0; i < 4; ++i) {
            co_await seconds(0.5f);
            if (!watched) {
                log().plain("t=" + std::to_string(engine().time()) + "s: the turner is gone");
                continue;
            }
            const Vec3 e = watched->transform().eulerAngles();
            log().plain("t=" + std::to_string(engine().time()) + "s: turner heading " +
                        std::to_string(e.y) + " degrees");
            if (i == 1) {
                scene().destroy(*watched);
                log().plain("destroy requested; the object stays until the end of the update");
            }
        }
        engine().loadScene("Farewell");
    }
};

void buildTour(Scene& scene) {
    SceneObject& turner = scene.createObject("Turner");
    turner.addComponent<Turner>();
    scene.createObject("Reporter").addComponent<Reporter>().watched = Handle<SceneObject>(turner);
}

void buildFarewell(Scene& scene) {
    struct Goodbye : ComponentOf<Goodbye> {
        void start() override { log().plain("scene \"" + scene().name() + "\" started"); }
    };
    scene.createObject("Goodbye").addComponent<Goodbye>();
}

} // namespace

int main() {
    Engine engine(Services{}, std::make_unique<SimulatedClock>(1.0 / 60.0));
    engine.log().setSink([&](const LogLine& line) {
        std::printf("[frame %3llu] %s\n", engine.frameCount(), line.text.c_str());
    });
    engine.registerScene("Tour", buildTour);
    engine.registerScene("Farewell", buildFarewell);
    engine.loadSceneNow("Tour");
    int frames = 0;
    while (frames < 600 && engine.scene().name() == "Tour") {
        engine.runFrame();
        ++frames;
    }
    engine.runFrame();
    std::printf("ran %d frames of \"Tour\" (%.3f s of simulated time), now in \"%s\"\n", frames,
                engine.timeExact(), engine.scene().name().c_str());
    return 0;
}
