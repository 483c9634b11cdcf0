// `print tracking`, against the simulated world's truth: exact with the oracle, close with the
// tracker on the world's pictures, and the estimate itself when no truth is known.
#include "ScriptFixture.h"

#include "app/run/EnvironmentMarkers.h"
#include "app/run/TrackingReport.h"
#include "platform/backends/vision/VisionArService.h"

#include <regex>

using namespace flowlens;
using flowlens::test::ScriptFixture;

namespace {

// A scripted run whose markers come from the tracker on the simulated world's pictures.
struct VisionRun {
    SimulatedArWorld world;
    VisionArService vision{world, markerDatabase(world.environment().markers)};
    Screen screen{1080, 1920};
    Input input;
    Services services = [this] {
        Services s;
        s.screen = &screen;
        s.input = &input;
        s.ar = &vision;
        return s;
    }();
    Engine engine{services};
    std::ostringstream out;
    ScriptRunner runner{engine, out};

    VisionRun() {
        engine.registerScene(
            "Other", [](Scene& s) { s.createObject("Main Camera").addComponent<Camera>(); });
        runner.setWorld(&vision);
        runner.setTrackingReport([this] { return trackingReport(&vision, &world); });
    }
};

} // namespace

TEST_F(ScriptFixture, PrintTrackingGivesTheOraclesStatesWithoutError) {
    ASSERT_EQ(run("print tracking").exitCode, 0);
    EXPECT_EQ(out.str(), "tracking: (this run has no tracking report)\n");
    out.str("");
    runner.setTrackingReport([this] { return trackingReport(nullptr, &world); });
    ASSERT_EQ(run("scene Other\nwait 1\nprint tracking").exitCode, 0);
    EXPECT_EQ(out.str(),
              "tracking: marker 0 tracking, position error 0.0 mm (0.0 %), rotation error 0.0 deg\n"
              "tracking: marker 1 stopped\n");
}

TEST(PrintTrackingTest, TheTrackersEstimateIsJudgedAgainstTheTruth) {
    VisionRun run;
    auto& vision = run.vision;
    auto& engine = run.engine;
    auto& out = run.out;
    auto& runner = run.runner;
    ASSERT_EQ(runner.run("scene Other\nwait 1\nprint tracking").exitCode, 0);
    // A camera without a truth: the estimate itself, in world space (marker 0 lies at the
    // origin, flat).
    std::ostringstream plain;
    ScriptRunner real(engine, plain);
    real.setTrackingReport([&] { return trackingReport(&vision, nullptr); });
    ASSERT_EQ(real.run("print tracking").exitCode, 0);
    // Marker 1 lies out of view: the line says why the tracker did not take it, and every line
    // the focal length the poses come from (the room's camera, 60 degrees down 240 pixels).
    EXPECT_TRUE(std::regex_match(plain.str(),
                                 std::regex("tracking: marker 0 tracking, position -?0\\.00[0-9] "
                                            "-?0\\.00[0-9] -?0\\.00[0-9] m, rotation [0-9.]+ "
                                            "[0-9.]+ [0-9.]+ deg; focal length 415\\.7 px "
                                            "\\(given\\)\n"
                                            "tracking: marker 1 stopped; not taken: [0-9]+ "
                                            "outlines?, none like its frame; [0-9]+ features, "
                                            "[0-9]+ matches(, [0-9]+ inliers)? \\(at least "
                                            "10\\); focal length "
                                            "415\\.7 px \\(given\\)\n")))
        << plain.str();

    ASSERT_EQ(runner.run("marker 0 stop\nframes 1\nprint tracking").exitCode, 0);
    const std::regex line(
        "tracking: marker 0 tracking, position error ([0-9.]+) mm \\(([0-9.]+) %\\), "
        "rotation error ([0-9.]+) deg; focal length [^\n]*\n"
        "tracking: marker 1 stopped; not taken: [^\n]*\n"
        "tracking: marker 0 stopped; focal length [^\n]*\n"
        "tracking: marker 1 stopped; not taken: [^\n]*\n");
    std::smatch m;
    const std::string text = out.str();
    ASSERT_TRUE(std::regex_match(text, m, line)) << text;
    EXPECT_LT(std::stod(m[2]), 1.0) << text; // under 1 % of the distance
    EXPECT_LT(std::stod(m[3]), 1.0) << text;
}

TEST(PrintTrackingTest, TrackingBackOnWithAStillCameraFindsTheMarkerAgain) {
    // The picture does not change while tracking is off; the marker was reported paused, and
    // once tracking was back on it stayed paused for as long as the camera stood still.
    VisionRun run;
    auto& out = run.out;
    auto& runner = run.runner;
    ASSERT_EQ(runner
                  .run("scene Other\nwait 1\ntracking off\nwait 0.5\nprint tracking\n"
                       "tracking on\nwait 0.5\nprint tracking")
                  .exitCode,
              0);
    const std::regex states("tracking: marker 0 paused, [^\n]*; not taken: no camera picture; "
                            "focal length [^\n]*\n"
                            "tracking: marker 1 stopped; [^\n]*\n"
                            "tracking: marker 0 tracking, [^\n]*\n"
                            "tracking: marker 1 stopped; [^\n]*\n");
    EXPECT_TRUE(std::regex_match(out.str(), states)) << out.str();
}
