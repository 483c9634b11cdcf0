/*
 * Runs short text scripts against the fixture's test scene and compares the exit code, message,
 * log, printed text and engine state with fixed expectations. Exit code 0 goes with a script that
 * ran to its end, 1 with a command that failed while running, and 2 with a script that could not
 * be parsed. Engine, input, world and runner belong to the fixture and keep their state between
 * runs, so a test can load the scene in one run and act on it in the next. Tests that look at
 * frames take the frame count or the length of probeFrames() first and judge only what was added
 * after it.
 */
#include "ScriptFixture.h"

#include <gtest/gtest.h>

using namespace flowlens;
using flowlens::test::ScriptFixture;

namespace {

// Default stream formatting drops trailing zeros, so Vec2(25, -12.5) becomes "25,-12.5". The
// results are compared as whole strings with log and probe lines, so a change of precision or
// separator here breaks those comparisons.
std::string point(Vec2 p) {
    std::ostringstream s;
    s << p.x << "," << p.y;
    return s.str();
}

} // namespace

TEST_F(ScriptFixture, UiCommandsReachTheElementsAndChecksHold) {
    // Both slides run before either is checked in the log: the first expect-log must stop at "slid
    // 0.25" and leave "slid 1" for the next one.
    const ScriptResult r = run(R"(
        # the elements of the test scene
        scene Test
        expect-scene Test
        expect-text label "not clicked"
        click b
        expect-text label "clicked"
        expect-text b "Press"          # a button shows its caption's text
        expect-log "clicked b"
        select dropdownObject 2
        expect-log "selected 2"
        expect-dropdown dropdownObject "Select dataset" alpha beta
        slide xPos 0.25
        slide xPos 7                   # clamped by the slider, as a finger would be
        expect-log "slid 0.25"
        expect-log "slid 1"
        toggle flip off
        expect-log "flip off"
        expect-active downloadPrompt false
        expect-active mainCanvas true
    )");
    EXPECT_EQ(r.exitCode, 0) << r.message;
    // Only commands count: the blank first line, the comment line and the trailing # remarks add
    // nothing to the 18.
    EXPECT_EQ(r.message, "ok: 18 commands");
    Scene& scene = engine.scene();
    // The value is an index into all entries, the caption entry included: 0 is "Select dataset", 1
    // alpha, 2 beta.
    EXPECT_EQ(scene.findIncludingInactive("dropdownObject")->getComponent<Dropdown>()->value(), 2);
    EXPECT_FLOAT_EQ(scene.findIncludingInactive("xPos")->getComponent<Slider>()->value(), 1.0f);
    EXPECT_FALSE(scene.findIncludingInactive("flip")->getComponent<Toggle>()->isOn());
}

TEST_F(ScriptFixture, FramesAndWaitAdvanceTheSimulatedClock) {
    // Loaded in a run of its own, so that frames spent on loading fall before the two baselines
    // below.
    ASSERT_EQ(run("scene Test").exitCode, 0);
    const auto frames = engine.frameCount();
    const double time = engine.timeExact();
    ASSERT_EQ(run("frames 3\nwait 0.5\nwait 0").exitCode, 0);
    // Three frames from the first command, then 0.5 s at 60 frames a second, which is 30; a wait
    // of 0 adds none.
    EXPECT_EQ(engine.frameCount(), frames + 3 + 30);
    // The clock is a sum of steps of 1/60 s, which has no exact binary value, hence a tolerance
    // instead of equality.
    EXPECT_NEAR(engine.timeExact(), time + 3.0 / 60.0 + 0.5, 1e-9);
    // A wait whose condition holds runs no frame.
    ASSERT_EQ(run("wait-active mainCanvas true\nwait-active downloadPrompt false").exitCode, 0);
    EXPECT_EQ(engine.frameCount(), frames + 3 + 30);
}

TEST_F(ScriptFixture, DragSendsBeginMovesAndEndWithAFingerDown) {
    ASSERT_EQ(run("scene Test\nframes 1").exitCode, 0);
    const Vec2 start = engine.scene()
                           .findIncludingInactive("handle")
                           ->getComponent<RectTransform>()
                           ->screenPosition();
    // With the log emptied, texts() holds the drag's own lines and can be compared as a complete
    // list, which also catches extra events.
    engine.log().clear();
    const auto before = probeFrames().size();
    const ScriptResult r = run("drag handle 100 -50 4");
    ASSERT_EQ(r.exitCode, 0) << r.message;
    // The expected points all derive from the position read before the drag. (100, -50) in 4 steps
    // moves (25, -12.5) a step, so the second drag event is at start + (50, -25); "by" is the
    // movement since the previous event, not since the start.
    std::vector<std::string> expected{"begin " + point(start)};
    for (int i = 1; i <= 4; ++i) {
        expected.push_back("drag " + point(start + Vec2(25.0f * i, -12.5f * i)) + " by 25,-12.5");
    }
    // The finger lifts where the fourth move left it, so the end event repeats that point.
    expected.push_back("end " + point(start + Vec2(100, -50)));
    EXPECT_EQ(engine.log().texts(), expected);

    const auto frames = probeFrames();
    std::vector<std::string> touches(frames.begin() + static_cast<long>(before), frames.end());
    // One frame for the press, four for the moves and one for the lift: index 0 is the press at
    // the start, 4 the last move, 5 the frame with no finger left.
    ASSERT_EQ(touches.size(), 6u);
    EXPECT_EQ(touches[0], "1 at " + point(start));
    EXPECT_EQ(touches[4], "1 at " + point(start + Vec2(100, -50)));
    EXPECT_EQ(touches[5], "0");
}

TEST_F(ScriptFixture, PinchSpreadsTwoFingersAroundTheCentreThenLiftsThem) {
    ASSERT_EQ(run("scene Test\nframes 1").exitCode, 0);
    struct Case {
        const char* script;
        std::vector<std::string> frames;
    };
    // The first number is the change in distance, the second the number of steps. 300 in 3 steps
    // starts at 200 and adds 100 a step up to 500. -400 in 2 steps would end at -200 from that
    // start, so it begins at 450 and goes through 250 to 50. In both, a last frame without fingers
    // follows.
    const Case cases[] = {
        {"pinch 300 3", {"2 apart 200", "2 apart 300", "2 apart 400", "2 apart 500", "0"}},
        // Closing by more than the usual start distance begins wider, so the fingers never cross.
        {"pinch -400 2", {"2 apart 450", "2 apart 250", "2 apart 50", "0"}},
    };
    for (const Case& c : cases) {
        // Taken anew for each case, because the probe's record keeps growing across runs.
        const auto before = probeFrames().size();
        ASSERT_EQ(run(c.script).exitCode, 0) << c.script;
        const auto frames = probeFrames();
        EXPECT_EQ(
            std::vector<std::string>(frames.begin() + static_cast<long>(before), frames.end()),
            c.frames)
            << c.script;
    }
}

TEST_F(ScriptFixture, BackKeyGoesDownInOneFrame) {
    ASSERT_EQ(run("scene Test\nframes 1").exitCode, 0);
    const auto before = probeFrames().size();
    ASSERT_EQ(run("key escape down\nframes 1\nkey escape up").exitCode, 0);
    const auto frames = probeFrames();
    // The leading number is the touch count. The key is still held in the second frame, yet "down"
    // shows only in the first: it marks the press, not the holding. The frames command accounts
    // for one of the three entries and the two key commands for the others.
    EXPECT_EQ(std::vector<std::string>(frames.begin() + static_cast<long>(before), frames.end()),
              (std::vector<std::string>{"0 escape down", "0", "0"}));
    EXPECT_FALSE(input.key(Key::Escape));
}

TEST_F(ScriptFixture, WorldAndNetworkCommandsChangeTheirServices) {
    const ScriptResult r = run(R"(
        scene Test
        camera 0.55 0.35 -0.35 0.55 0 0.15
        frames 1
        network off
    )");
    ASSERT_EQ(r.exitCode, 0) << r.message;
    const Camera* camera = engine.scene().mainCamera();
    // The first three numbers of the camera command are the position. The length of the difference
    // checks all three axes at once.
    EXPECT_NEAR(glm::length(camera->transform().position() - Vec3(0.55f, 0.35f, -0.35f)), 0, 1e-5);
    // The mode is read with no frame run after the network command, unlike the tracking and marker
    // changes below, which are each followed by a frame.
    EXPECT_EQ(reachability.mode(), ReachabilityMode::Offline);

    ASSERT_EQ(run("wait 1\ntracking off\nframes 1").exitCode, 0);
    EXPECT_FALSE(world.isTracking());
    ASSERT_EQ(run("tracking on\nframes 1\nnetwork on").exitCode, 0);
    EXPECT_TRUE(world.isTracking());
    EXPECT_EQ(reachability.mode(), ReachabilityMode::Online);
    // Marker 1 is tracked again once tracking returns, without a marker command of its own.
    EXPECT_EQ(world.image(1)->trackingState(), TrackingState::Tracking);

    ASSERT_EQ(run("marker 1 stop\nframes 1").exitCode, 0);
    EXPECT_EQ(world.image(1)->trackingState(), TrackingState::Stopped);
    // An unknown index is found only when the command runs, so this is exit code 1 and not the
    // usage error 2. The message has the form used throughout: line number, command, reason.
    const ScriptResult missing = run("marker 9 stop");
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_EQ(missing.message,
              "line 1: marker 9 stop: the environment has no marker with database index 9");
}

TEST_F(ScriptFixture, ScreenshotsGoThroughTheProgramsCallback) {
    ASSERT_EQ(run("scene Test").exitCode, 0);
    // Without a callback the command fails instead of being skipped.
    EXPECT_EQ(run("screenshot a.png").message,
              "line 1: screenshot a.png: this run takes no screenshots (it has no renderer)");
    std::vector<std::string> files;
    // The runner keeps this callback for the later runs, and it refers to the local `files`, so no
    // screenshot command may run after this test's scope ends. The text of a returned failure
    // becomes the reason in the script's message.
    runner.setScreenshot([&](const std::string& file) {
        files.push_back(file);
        return file == "bad.png" ? Status(failure("cannot write bad.png: disk full"))
                                 : Status(Done{});
    });
    // The quotes hold the name with its space together as one argument and are not passed on to
    // the callback.
    EXPECT_EQ(run("screenshot \"out/first frame.png\"").exitCode, 0);
    const ScriptResult bad = run("screenshot bad.png");
    EXPECT_EQ(bad.exitCode, 1);
    EXPECT_EQ(bad.message, "line 1: screenshot bad.png: cannot write bad.png: disk full");
    EXPECT_EQ(files, (std::vector<std::string>{"out/first frame.png", "bad.png"}));
}

TEST_F(ScriptFixture, ExpectLayoutFailsWithEveryProblemTheProgramFinds) {
    ASSERT_EQ(run("scene Test").exitCode, 0);
    EXPECT_EQ(run("expect-layout").message,
              "line 1: expect-layout: this run has no layout to check (it has no renderer)");
    std::vector<std::string> problems;
    // The check is called again for each expect-layout and returns a copy of the list as it is
    // then, so assigning to `problems` below is enough to change the next result. An empty list
    // passes.
    runner.setLayoutCheck([&] { return problems; });
    EXPECT_EQ(run("expect-layout").exitCode, 0);
    problems = {"mainCanvas/a and mainCanvas/b overlap", "mainCanvas/c leaves the safe area"};
    const ScriptResult bad = run("expect-layout");
    EXPECT_EQ(bad.exitCode, 1);
    // Only the count and the list are compared, in the order given, with each problem on its own
    // line indented by two spaces.
    EXPECT_NE(bad.message.find("has 2 problems:\n  mainCanvas/a and mainCanvas/b overlap\n  "
                               "mainCanvas/c leaves the safe area"),
              std::string::npos)
        << bad.message;
}

TEST_F(ScriptFixture, PrintShowsWhatTheUserSees) {
    const ScriptResult r = run(R"(
        scene Test
        click b
        print status
        print dropdown
        print prompts
        print legend
        print canvases
        print text label
        print text nothing
        print log
        print log
    )");
    ASSERT_EQ(r.exitCode, 0) << r.message;
    // Printing reports and does not judge: the missing object gives a note and the run still ends
    // with 0. The prompt's text is printed although the prompt is hidden. The first "print log"
    // shows the click's line even with other prints in between, and the second shows nothing new
    // because the first has moved past it.
    EXPECT_EQ(out.str(), "status: Searching for the marker\n"
                         "dropdown: 3 entries, selected 0\n"
                         "  [0] Select dataset\n"
                         "  [1] alpha\n"
                         "  [2] beta\n"
                         "prompts:\n"
                         "  downloadPrompt: hidden\n"
                         "  downloadPromptText: Save it?\n"
                         "legend: shown, min 0 m/s, max 1.5 m/s\n"
                         "canvases: mainCanvas\n"
                         "text label: clicked\n"
                         "text nothing: (no object \"nothing\")\n"
                         "log: 1 new line\n"
                         "  clicked b\n"
                         "log: 0 new lines\n");
}

TEST_F(ScriptFixture, FailedChecksAndUnusableObjectsEndTheRunWithExitCodeOne) {
    // Must come before the scene is loaded below, since the scene stays for the rest of the test.
    EXPECT_EQ(run("click b").message,
              "line 1: click b: no scene is loaded (start with a scene command)");
    ASSERT_EQ(run("scene Test").exitCode, 0);
    struct Case {
        const char* script;
        const char* message;
    };
    // The cases share one scene, so a failing command must leave it as it was: after "scene
    // Nowhere" the next case still finds "Test". The echoed command is put together from the
    // parsed words, with quotes only where a word has a space, so \"nope\" comes back bare and
    // \"Select dataset\" quoted. "Own flag on" with an inactive object means that an ancestor is
    // off.
    const Case cases[] = {
        {"expect-text label \"nope\"",
         "line 1: expect-text label nope: the text of \"label\" is \"not clicked\", expected "
         "\"nope\""},
        {"expect-text mainCanvas x",
         "line 1: expect-text mainCanvas x: the text of \"mainCanvas\" is \"Searching for the "
         "marker\", expected \"x\""},
        {"expect-text probe x",
         "line 1: expect-text probe x: \"probe\" shows no text (no Text component on it or below "
         "it)"},
        {"expect-active downloadPrompt true",
         "line 1: expect-active downloadPrompt true: \"downloadPrompt\" is inactive (own flag "
         "off), expected active"},
        {"expect-active downloadPromptText true",
         "line 1: expect-active downloadPromptText true: \"downloadPromptText\" is inactive (own "
         "flag on), expected active"},
        {"expect-dropdown dropdownObject \"Select dataset\" beta",
         "line 1: expect-dropdown dropdownObject \"Select dataset\" beta: the entries of "
         "\"dropdownObject\" are [\"Select dataset\", \"alpha\", \"beta\"], expected [\"Select "
         "dataset\", \"beta\"]"},
        {"expect-log \"never written\"",
         "line 1: expect-log \"never written\": no log line \"never written\" since the previous "
         "expect-log (no lines since then)"},
        {"click downloadYesButton",
         "line 1: click downloadYesButton: \"downloadYesButton\" is not active in the hierarchy "
         "(an ancestor is inactive), so the user cannot reach it"},
        {"toggle downloadPrompt on",
         "line 1: toggle downloadPrompt on: \"downloadPrompt\" is not active (its own flag is "
         "off), so the user cannot reach it"},
        {"click nothing", "line 1: click nothing: scene \"Test\" has no object named \"nothing\""},
        {"click label",
         "line 1: click label: \"label\" is not a Button (it has no Button component)"},
        {"select dropdownObject 3",
         "line 1: select dropdownObject 3: the dropdown \"dropdownObject\" has 3 entries; there is "
         "no entry 3"},
        {"drag b 1 1", "line 1: drag b 1 1: \"b\" takes no drags (no component on it handles drag "
                       "events)"},
        {"scene Nowhere",
         "line 1: scene Nowhere: scene \"Nowhere\" is not registered (registered: \"Other\", "
         "\"Test\")"},
        {"expect-scene Other",
         "line 1: expect-scene Other: the scene is \"Test\", expected \"Other\""},
        {"wait-until label \"never\" 0.5",
         "line 1: wait-until label never 0.5: after 0.5 s the text of \"label\" is \"not "
         "clicked\", still not \"never\""},
        {"wait-log \"never\" 0.25",
         "line 1: wait-log never 0.25: no log line \"never\" within 0.25 s"},
        {"wait-active downloadPrompt true 0.25",
         "line 1: wait-active downloadPrompt true 0.25: after 0.25 s \"downloadPrompt\" is still "
         "inactive"},
        {"wait-active nowhere true 0.25",
         "line 1: wait-active nowhere true 0.25: after 0.25 s \"nowhere\" is still not in the "
         "scene"},
    };
    for (const Case& c : cases) {
        const ScriptResult r = run(c.script);
        EXPECT_EQ(r.exitCode, 1) << c.script;
        EXPECT_EQ(r.message, c.message);
    }

    // The run stops at the failing line.
    const ScriptResult r = run("expect-text label x\nclick b");
    EXPECT_EQ(r.exitCode, 1);
    // Had the second line run, the click would have changed this text to "clicked".
    EXPECT_EQ(engine.scene().findIncludingInactive("label")->getComponent<Text>()->text,
              "not clicked");

    // The slider stays active and only stops being interactable, which is refused with a different
    // message from the inactive objects above.
    Slider* slider = engine.scene().findIncludingInactive("xPos")->getComponent<Slider>();
    slider->interactable = false;
    EXPECT_EQ(run("slide xPos 0.5").message,
              "line 1: slide xPos 0.5: the Slider \"xPos\" is not interactable");
}

TEST_F(ScriptFixture, MalformedScriptIsAUsageErrorAndRunsNothing) {
    // The first two lines are valid, but the error in the third is found before any command runs.
    // That is why there are no frames and no scene afterwards.
    const ScriptResult r = run("scene Test\nclick b\nslide xPos\n");
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.message, "line 3: slide xPos: too few arguments (usage: slide OBJECT VALUE)");
    EXPECT_EQ(engine.frameCount(), 0u);
    EXPECT_FALSE(engine.hasScene());
}

TEST_F(ScriptFixture, ExpectLogWalksTheLogInOrder) {
    ASSERT_EQ(run("scene Test\nclick b\nselect dropdownObject 1").exitCode, 0);
    // Both lines are there; a series of expect-log checks their order.
    EXPECT_EQ(run("expect-log \"clicked b\"\nexpect-log \"selected 1\"").exitCode, 0);
    ASSERT_EQ(run("click b\nselect dropdownObject 2").exitCode, 0);
    // The log now holds "clicked b" and then "selected 2" from the last run. Matching "selected 2"
    // moves past both, so the search for "clicked b" finds nothing, although the line was written.
    const ScriptResult r = run("expect-log \"selected 2\"\nexpect-log \"clicked b\"");
    EXPECT_EQ(r.exitCode, 1);
    // rfind with position 0 tests only whether the message starts with this text; what follows the
    // reason is left open.
    EXPECT_EQ(r.message.rfind("line 2: expect-log \"clicked b\": no log line", 0), 0u) << r.message;
}

TEST_F(ScriptFixture, WaitsLetWorkerThreadsFinish) {
    // The 60 is an upper limit in seconds; the wait ends as soon as the text matches. The limit is
    // optional, as wait-log here and the second run below show.
    const ScriptResult r = run(R"(
        scene Test
        click worker
        wait-until worker "finished" 60
        wait-log "worker finished"
    )");
    EXPECT_EQ(r.exitCode, 0) << r.message;
    // Already true: no frames.
    const auto frames = engine.frameCount();
    EXPECT_EQ(run("wait-until worker finished").exitCode, 0);
    EXPECT_EQ(engine.frameCount(), frames);
}
