#include "RenderedRoom.h"

#include <gtest/gtest.h>

#include <opencv2/features2d.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <regex>
#include <stdexcept>
#include <string>

using namespace flowlens;
using flowlens::test::RenderedRoom;

namespace {

constexpr Vec3 kMarker0{0.0f, 0.001f, 0.0f};
const Pose kSeesMarker0 = RenderedRoom::looking(Vec3(0.05f, 0.4f, -0.3f), kMarker0);
// Same position as the view above, but turned about 146° away, so the marker is behind the camera
// and can't enter the picture.
const Pose kLooksAway = RenderedRoom::looking(Vec3(0.05f, 0.4f, -0.3f), Vec3(0.0f, 1.0f, -2.0f));

// States are compared as text so that a failed expectation prints a readable name instead of a
// number.
const char* name(TrackingState s) {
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

// The dot product of two unit quaternions is the cosine of half the angle between them. Its
// absolute value is taken because q and -q are the same rotation. Rounding can push it just over
// 1, where acos gives NaN, and a NaN would be dropped unnoticed by the std::max that collects the
// worst angle further down; hence the cap.
double degreesBetween(const Quat& a, const Quat& b) {
    return glm::degrees(2.0 *
                        std::acos(std::min(1.0, std::abs(static_cast<double>(glm::dot(a, b))))));
}

// A photograph-like picture without a frame: smooth blobs of every brightness.
MarkerPicture texturePicture() {
    cv::Mat noise(60, 75, CV_8UC1);
    // A fixed seed gives the same picture on each run, so the limits in the tests are measured on
    // the same features.
    cv::RNG rng(1234);
    rng.fill(noise, cv::RNG::UNIFORM, 0, 256);
    cv::Mat big;
    // Four times larger in both directions, so each random value becomes a blob several pixels
    // wide, which survives being seen from a distance. Single-pixel noise would average out to
    // gray.
    cv::resize(noise, big, cv::Size(300, 240), 0, 0, cv::INTER_CUBIC);
    cv::GaussianBlur(big, big, cv::Size(0, 0), 2.0);
    // Interpolation and blur narrow the range of greys; stretching it back to 0 to 255 restores
    // the contrast that features need.
    cv::normalize(big, big, 0, 255, cv::NORM_MINMAX);
    cv::Mat rgba;
    cv::cvtColor(big, rgba, cv::COLOR_GRAY2RGBA);
    MarkerPicture p;
    p.width = rgba.cols;
    p.height = rgba.rows;
    p.rgba.assign(rgba.data, rgba.data + rgba.total() * 4);
    return p;
}

// The room with one marker only, a 0.25 m photograph-like one at its centre.
SimulatedEnvironment photographAlone() {
    SimulatedEnvironment env = defaultEnvironment();
    env.markers.resize(1);
    env.markers[0].picture = texturePicture();
    env.markers[0].width = 0.25f;
    return env;
}

// The generated marker 0 at the room's centre and beside it, 0.6 m along x, a 0.25 m
// photograph-like marker (database index 5).
SimulatedEnvironment markerAndPhotograph() {
    SimulatedEnvironment env = defaultEnvironment();
    env.markers.resize(1);
    EnvironmentMarker photo = env.markers[0];
    photo.databaseIndex = 5;
    photo.picture = texturePicture();
    photo.width = 0.25f;
    photo.pose.position = Vec3(0.6f, 0.001f, 0.0f);
    env.markers.push_back(photo);
    return env;
}

} // namespace

TEST(MarkerTrackerTest, StatesFollowTheMarkerThroughARenderedSequence) {
    const RenderedRoom room;
    MarkerTracker tracker(room.database());
    struct Step {
        const char* what;
        Pose camera;
        // The marker index handed to the renderer to be covered; -1 covers none.
        int covered;
        bool stopFirst;
        TrackingState expected;
        bool changed;
    };
    // The rows run in order on one tracker, so each expectation depends on the rows before it. A
    // stop made by hand holds while the marker stays in view; one picture without it lifts the
    // stop without reporting a change, and the next sighting counts as a new find.
    const Step steps[] = {
        {"found", kSeesMarker0, -1, false, TrackingState::Tracking, true},
        {"still seen", kSeesMarker0, -1, false, TrackingState::Tracking, false},
        {"covered", kSeesMarker0, 0, false, TrackingState::Paused, true},
        {"still covered", kSeesMarker0, 0, false, TrackingState::Paused, false},
        {"uncovered", kSeesMarker0, -1, false, TrackingState::Tracking, true},
        {"stopped while seen", kSeesMarker0, -1, true, TrackingState::Stopped, true},
        {"stays stopped while seen", kSeesMarker0, -1, false, TrackingState::Stopped, false},
        {"gone: the stop is released", kLooksAway, -1, false, TrackingState::Stopped, false},
        {"found again", kSeesMarker0, -1, false, TrackingState::Tracking, true},
    };
    Pose lastFound;
    double time = 0.0;
    for (const Step& s : steps) {
        // The stop comes before the picture is processed, so the change it causes is expected in
        // that picture's observation.
        if (s.stopFirst) {
            ASSERT_TRUE(tracker.stop(0));
        }
        const auto& seen =
            tracker.process(room.shoot(s.camera, s.covered), room.intrinsics, time, s.camera);
        time += 1.0 / 30.0;
        ASSERT_EQ(seen.size(), 2u);
        const MarkerObservation& o = seen[0];
        EXPECT_STREQ(name(o.state), name(s.expected)) << s.what;
        EXPECT_EQ(o.changed, s.changed) << s.what;
        // Expected in the stopped rows too: stopping a marker leaves its pose in place, unlike the
        // reset at the end of the test.
        EXPECT_TRUE(o.hasPose) << s.what;
        if (o.found) {
            lastFound = o.pose;
        } else if (o.state == TrackingState::Paused) {
            // Paused keeps the last pose.
            EXPECT_EQ(o.pose.position, lastFound.position) << s.what;
        }
        // Marker 1 lies out of view throughout: never found, never reported.
        EXPECT_EQ(seen[1].state, TrackingState::Stopped) << s.what;
        EXPECT_FALSE(seen[1].changed) << s.what;
        EXPECT_FALSE(seen[1].hasPose) << s.what;
    }
    // The database has two markers, so there is no marker 7 to stop, and the call must say so.
    EXPECT_FALSE(tracker.stop(7));
    // Most pictures were followed rather than searched.
    EXPECT_GT(tracker.trackedFrames(), 0);

    tracker.reset();
    EXPECT_EQ(tracker.observations()[0].state, TrackingState::Stopped);
    EXPECT_FALSE(tracker.observations()[0].hasPose);
}

TEST(MarkerTrackerTest, APausedMarkerStopsAfterTheSetTime) {
    const RenderedRoom room;
    TrackerSettings settings;
    // Picture 1, at 0.1 s, is the first without the marker and pauses it. Picture 6, at 0.6 s and
    // half a second after the pause, stops it. The other pictures must report no change.
    settings.stopAfter = 0.5;
    MarkerTracker tracker(room.database(), settings);
    tracker.process(room.shoot(kSeesMarker0), room.intrinsics, 0.0, kSeesMarker0);
    ASSERT_EQ(tracker.observations()[0].state, TrackingState::Tracking);
    std::vector<std::string> changes;
    for (int frame = 1; frame <= 10; ++frame) {
        const double time = frame * 0.1;
        const MarkerObservation& o =
            tracker.process(room.shoot(kLooksAway), room.intrinsics, time, kLooksAway)[0];
        if (o.changed) {
            changes.push_back(std::to_string(frame) + ":" + name(o.state));
        }
    }
    EXPECT_EQ(changes, (std::vector<std::string>{"1:Paused", "6:Stopped"}));
}

TEST(MarkerTrackerTest, PoseMatchesTheTruthOnFixedViews) {
    SimulatedEnvironment env = defaultEnvironment();
    // A third marker with a photograph-like picture and no frame, found by its features alone.
    EnvironmentMarker photo = env.markers[0];
    // Deliberately different from the marker's place in the list, which is 2. The views below use
    // the place, for the environment and the observations alike, so observations have to keep the
    // database's order.
    photo.databaseIndex = 5;
    photo.picture = texturePicture();
    photo.width = 0.25f;
    photo.pose.position = Vec3(-0.3f, 0.001f, 0.1f);
    photo.pose.rotation = math::angleAxis(30.0f, Vec3(0, 1, 0));
    env.markers.push_back(photo);
    const RenderedRoom room(env, 480, 360);

    struct View {
        std::size_t marker;
        Vec3 from;
    };
    const View views[] = {
        {0, Vec3(0.0f, 0.5f, -0.05f)},  // from above
        {0, Vec3(0.25f, 0.35f, -0.3f)}, // at about 50°
        {0, Vec3(-0.1f, 0.7f, -0.6f)},  // 0.9 m away
        {1, Vec3(0.45f, 0.35f, -0.2f)}, {2, Vec3(-0.3f, 0.45f, -0.2f)},
        {2, Vec3(-0.6f, 0.35f, 0.0f)},
    };
    for (const View& v : views) {
        const EnvironmentMarker& truth = room.environment.markers[v.marker];
        const Pose camera = RenderedRoom::looking(v.from, truth.pose.position);
        TrackerSettings settings;
        // Without the filter, the pose measured is the raw estimate from one picture. The tracker
        // is also new for each view, so no earlier view can help.
        settings.filterPose = false;
        MarkerTracker tracker(room.database(), settings);
        const MarkerObservation& o =
            tracker.process(room.shoot(camera), room.intrinsics, 0.0, camera)[v.marker];
        const std::string where = "marker " + std::to_string(truth.databaseIndex) + " from (" +
                                  std::to_string(v.from.x) + ", " + std::to_string(v.from.y) +
                                  ", " + std::to_string(v.from.z) + ")";
        ASSERT_TRUE(o.found) << where;
        // The position limit grows with the distance, since a given error in pixels means a larger
        // one in metres further away: about 5 mm at 0.5 m, 9 mm at 0.9 m.
        const float distance = glm::length(truth.pose.position - camera.position);
        EXPECT_LT(glm::length(o.pose.position - truth.pose.position), 0.01f * distance) << where;
        EXPECT_LT(degreesBetween(o.pose.rotation, truth.pose.rotation), 1.5) << where;
        // Compared exactly, so the extent has to be the size given in the database and not one
        // measured in the picture.
        EXPECT_EQ(o.extent, Vec2(truth.width, truth.height())) << where;
        // The camera-relative estimate is the same pose seen from the camera.
        EXPECT_LT(glm::length(camera.position + camera.rotation * o.cameraPose.position -
                              o.pose.position),
                  1e-4f)
            << where;
        ASSERT_EQ(o.corners.size(), 4u);
    }
}

// Paints a grey strip over `part` of marker `m`'s width or height along one side (0 left, 1
// top, 2 right, 3 bottom as the picture is printed), where the true pose puts it.
void coverSide(cv::Mat& gray, const RenderedRoom& room, const Pose& camera,
               const EnvironmentMarker& m, int side, float part) {
    const float w = m.width / 2, h = m.height() / 2;
    // The strip starts as the whole marker, and the switch then moves one edge. For a marker 0.2 m
    // wide with a part of 0.3, side 0 moves x1 from 0.1 to -0.1 + 0.06 = -0.04.
    float x0 = -w, x1 = w, z0 = -h, z1 = h; // z up the picture
    switch (side) {
    case 0:
        x1 = -w + part * m.width;
        break;
    case 1:
        z0 = h - part * m.height();
        break;
    case 2:
        x0 = w - part * m.width;
        break;
    default:
        z1 = -h + part * m.height();
        break;
    }
    std::vector<cv::Point> strip;
    // The corners go round the strip in order, as fillConvexPoly needs; swapping two would make
    // the outline cross itself.
    for (Vec2 c : {Vec2(x0, z0), Vec2(x1, z0), Vec2(x1, z1), Vec2(x0, z1)}) {
        const Vec3 world = m.pose.position + m.pose.rotation * Vec3(c.x, 0, c.y);
        // In the camera's frame z is the depth that the projection divides by, so the marker has
        // to be in front of the camera. The y term is subtracted because picture rows count
        // downwards while y points up.
        const Vec3 l = glm::inverse(camera.rotation) * (world - camera.position);
        strip.emplace_back(cvRound(room.intrinsics.cx + room.intrinsics.fx * l.x / l.z),
                           cvRound(room.intrinsics.cy - room.intrinsics.fy * l.y / l.z));
    }
    cv::fillConvexPoly(gray, strip, cv::Scalar(150));
}

TEST(MarkerTrackerTest, AFramedMarkerCoveredOnOneSideIsFoundByTheRestOfItsFrame) {
    const RenderedRoom room(defaultEnvironment(), 480, 360);
    const EnvironmentMarker& truth = room.environment.markers[0];
    const Vec3 froms[] = {Vec3(0.05f, 0.45f, -0.2f), Vec3(-0.25f, 0.5f, -0.3f),
                          Vec3(0.3f, 0.6f, -0.2f)};
    for (const Vec3& from : froms) {
        const Pose camera = RenderedRoom::looking(from, truth.pose.position);
        for (int side = 0; side < 4; ++side) {
            const std::string where = "side " + std::to_string(side) + " from (" +
                                      std::to_string(from.x) + ", " + std::to_string(from.z) + ")";
            cv::Mat gray = room.shoot(camera);
            coverSide(gray, room, camera, truth, side, 0.3f);
            TrackerSettings settings;
            settings.filterPose = false;
            // A new tracker for each side and view, so the covered marker has to be detected from
            // this picture alone and can't be followed from an easier one.
            MarkerTracker tracker(room.database(), settings);
            const MarkerObservation& o = tracker.process(gray, room.intrinsics, 0.0, camera)[0];
            ASSERT_TRUE(o.found) << where;
            const float distance = glm::length(truth.pose.position - camera.position);
            EXPECT_LT(glm::length(o.pose.position - truth.pose.position), 0.01f * distance)
                << where;
            EXPECT_LT(degreesBetween(o.pose.rotation, truth.pose.rotation), 1.5) << where;
        }
    }
    // Covered beyond what is left to tell it by, it is not found.
    const Pose camera = RenderedRoom::looking(froms[0], truth.pose.position);
    cv::Mat gray = room.shoot(camera);
    // With 80 % hidden, a fifth of the width is left. Refusing is the right result here, as a pose
    // guessed from so little could be far off.
    coverSide(gray, room, camera, truth, 0, 0.8f);
    MarkerTracker tracker(room.database());
    EXPECT_FALSE(tracker.process(gray, room.intrinsics, 0.0, camera)[0].found);
}

TEST(MarkerTrackerTest, APhotographCoveredOnOneSideIsAlignedByThePartSeen) {
    const RenderedRoom room(photographAlone(), 480, 360);
    const EnvironmentMarker& truth = room.environment.markers[0];
    const MarkerModel model(room.database()[0]);
    const cv::Size size = model.referenceSize();
    const Pose camera = RenderedRoom::looking(Vec3(0.1f, 0.45f, -0.25f), truth.pose.position);
    cv::Ptr<cv::ORB> orb = cv::ORB::create(800, 1.3f, 4, 31, 0, 2, cv::ORB::FAST_SCORE, 31, 12);
    // No side (-1), then each side covered by 30 %: the part seen must leave the covered side
    // out and keep the rest.
    for (int side = -1; side < 4; ++side) {
        const std::string where = "side " + std::to_string(side);
        cv::Mat gray = room.shoot(camera);
        if (side >= 0) {
            coverSide(gray, room, camera, truth, side, 0.3f);
        }
        FeatureSet query;
        orb->detectAndCompute(gray, cv::noArray(), query.keypoints, query.descriptors);
        std::optional<cv::Rect2f> visible;
        ASSERT_TRUE(model.detect(query, gray, nullptr, &visible)) << where;
        if (side < 0) {
            EXPECT_FALSE(visible) << where;
            continue;
        }
        ASSERT_TRUE(visible) << where;
        // The picture's left side is the reference's left columns, its top side the top rows.
        const float w = static_cast<float>(size.width), h = static_cast<float>(size.height);
        const float left = visible->x + 0.5f, top = visible->y + 0.5f;
        const float right = w - (left + visible->width), bottom = h - (top + visible->height);
        const float cut[] = {left / w, top / h, right / w, bottom / h};
        for (int s = 0; s < 4; ++s) {
            if (s == side) {
                EXPECT_GE(cut[s], 0.3f) << where;
                EXPECT_LE(cut[s], 0.5f) << where;
            } else {
                EXPECT_NEAR(cut[s], 0.0f, 0.01f) << where << ", side " << s << " of the part";
            }
        }
        // And the marker's pose holds as if it were not covered.
        TrackerSettings settings;
        settings.filterPose = false;
        MarkerTracker tracker(room.database(), settings);
        const MarkerObservation& o = tracker.process(gray, room.intrinsics, 0.0, camera)[0];
        ASSERT_TRUE(o.found) << where;
        const float distance = glm::length(truth.pose.position - camera.position);
        EXPECT_LT(glm::length(o.pose.position - truth.pose.position), 0.005f * distance) << where;
        EXPECT_LT(degreesBetween(o.pose.rotation, truth.pose.rotation), 0.5) << where;
    }
}

TEST(MarkerTrackerTest, NothingIsFoundInTheRoomWithoutItsMarkers) {
    RenderedRoom withMarkers;
    // The database comes from the room with markers but the pictures from the bare one, so
    // anything found in the sixteen views is a false detection.
    MarkerTracker tracker(withMarkers.database());
    SimulatedEnvironment bare = defaultEnvironment();
    bare.markers.clear();
    const RenderedRoom room(bare);
    const Vec3 from[] = {Vec3(0.05f, 0.4f, -0.3f), Vec3(1.2f, 0.8f, -1.0f), Vec3(-0.4f, 0.3f, 0.5f),
                         Vec3(0.0f, 1.5f, -0.1f)};
    const Vec3 at[] = {Vec3(0.0f), Vec3(-0.45f, 0.08f, 0.2f), Vec3(0.3f, -0.75f, 0.0f),
                       Vec3(0.5f, 0.0f, 0.3f)};
    for (const Vec3& f : from) {
        for (const Vec3& a : at) {
            const Pose camera = RenderedRoom::looking(f, a);
            // Drops what the tracker remembers, so each view is searched from scratch and the time
            // can start at 0 again.
            tracker.reset();
            for (const MarkerObservation& o :
                 tracker.process(room.shoot(camera), room.intrinsics, 0.0, camera)) {
                EXPECT_FALSE(o.found) << "marker " << o.databaseIndex;
            }
        }
    }
}

TEST(MarkerTrackerTest, UnusableInputIsRefusedWithAReason) {
    const RenderedRoom room;
    auto refs = room.database();
    // Turns the outcome into text: the reason if the input is refused, "no error" if it is
    // accepted. Another type of exception isn't caught and fails the test.
    auto message = [](auto&& f) {
        try {
            f();
        } catch (const std::invalid_argument& e) {
            return std::string(e.what());
        }
        return std::string("no error");
    };
    // Each case spoils one field of its own copy. Copied cv::Mat objects share their pixels, so
    // the image below is replaced as a whole and not written to; refs stays valid for the tracker
    // built later.
    auto duplicate = refs;
    duplicate[1].databaseIndex = 0;
    EXPECT_EQ(message([&] { MarkerTracker t(duplicate); }),
              "marker database: index 0 appears twice");
    auto empty = refs;
    empty[0].image = cv::Mat();
    EXPECT_EQ(message([&] { MarkerTracker t(empty); }),
              "marker 0: the picture is empty or smaller than 16 pixels");
    auto flat = refs;
    flat[1].width = 0.0f;
    EXPECT_EQ(message([&] { MarkerTracker t(flat); }),
              "marker 1: the width must be greater than 0");

    MarkerTracker tracker(refs);
    const cv::Mat gray = room.shoot(kSeesMarker0);
    EXPECT_EQ(message([&] {
                  tracker.process(gray, CameraIntrinsics::fromFieldOfView(60, 640, 480), 0.0);
              }),
              "marker tracker: the picture is 320x240 but the intrinsics are for 640x480");
    cv::Mat colour;
    // The size still fits the intrinsics, so the type of the picture is the one thing left to
    // refuse.
    cv::cvtColor(gray, colour, cv::COLOR_GRAY2BGR);
    EXPECT_EQ(message([&] { tracker.process(colour, room.intrinsics, 0.0); }),
              "marker tracker: the picture must be 8-bit gray");
}

TEST(MarkerTrackerTest, AMarkerFoundPartlyCoveredIsFollowedByThePartSeen) {
    // The cover stays on the marker while the camera moves: the pictures that follow the
    // detection must align the part seen only, as the detection did, or the cover pulls the
    // pose off by degrees.
    const RenderedRoom room(defaultEnvironment(), 480, 360);
    const EnvironmentMarker& truth = room.environment.markers[0];
    for (int side = 0; side < 4; ++side) {
        TrackerSettings settings;
        settings.filterPose = false;
        // One tracker for the eight pictures of a side: the first has to be detected, and the rest
        // can start from the pose before.
        MarkerTracker tracker(room.database(), settings);
        double worst = 0.0;
        for (int i = 0; i < 8; ++i) {
            const std::string where =
                "side " + std::to_string(side) + ", picture " + std::to_string(i);
            // The camera moves 15 mm per picture, from 0.05 to 0.155 along x. The cover is painted
            // again from each true pose, so it stays fixed to the marker instead of to the
            // picture.
            const Vec3 from(0.05f + 0.015f * static_cast<float>(i), 0.45f, -0.2f);
            const Pose camera = RenderedRoom::looking(from, truth.pose.position);
            cv::Mat gray = room.shoot(camera);
            coverSide(gray, room, camera, truth, side, 0.3f);
            const MarkerObservation& o =
                tracker.process(gray, room.intrinsics, i / 30.0, camera)[0];
            ASSERT_TRUE(o.found) << where;
            worst = std::max(worst, degreesBetween(o.pose.rotation, truth.pose.rotation));
        }
        // Eight pictures less the first, which was detected. A lower count would mean the marker
        // was lost and found again on the way, which would hide drift in the following.
        EXPECT_EQ(tracker.trackedFrames(), 7) << "side " << side << ": followed, not found afresh";
        EXPECT_LT(worst, 1.5) << "side " << side;
    }
}

TEST(MarkerTrackerTest, AMarkerNotTakenSaysWhyAndTheLogSaysItAtABoundedRate) {
    const RenderedRoom room;
    // A long lens the tracker is told wrongly about: the frame is found, but no rigid marker
    // seen through the lens it was told of fits its corners.
    SimulatedEnvironment tele = defaultEnvironment();
    tele.camera.fieldOfView = 20.0f;
    const RenderedRoom longLens(tele);
    const Pose far = RenderedRoom::looking(Vec3(0.2f, 1.0f, -0.9f), kMarker0);
    SimulatedEnvironment bare = defaultEnvironment();
    bare.markers.clear();
    const RenderedRoom without(bare);
    struct Case {
        const char* what;
        cv::Mat picture;
        CameraIntrinsics intrinsics;
        std::string reason; // a regular expression
    };
    const Case cases[] = {
        {"a plain wall", cv::Mat(240, 320, CV_8UC1, cv::Scalar(128)), room.intrinsics,
         "0 outlines, none like its frame; no features in the picture"},
        {"the room without it", without.shoot(kSeesMarker0), room.intrinsics,
         "[0-9]+ outlines?, none like its frame; [0-9]+ features, [0-9] matches \\(at least "
         "10\\)"},
        {"a lens it was told wrongly of", longLens.shoot(far), room.intrinsics,
         "its frame found: fit error [0-9.]+ px over the limit of [0-9.]+ px \\(focal length 208 "
         "px\\)"},
    };
    for (const Case& c : cases) {
        MarkerTracker tracker(room.database());
        const MarkerObservation& o = tracker.process(c.picture, c.intrinsics, 0.0)[0];
        EXPECT_FALSE(o.found) << c.what;
        EXPECT_TRUE(std::regex_match(o.reason, std::regex(c.reason))) << c.what << ": " << o.reason;
    }

    // A refusal that changes is logged at most once a second, the same one every ten seconds.
    MarkerTracker tracker(room.database());
    std::vector<std::string> lines;
    tracker.setLog([&](const std::string& line) {
        if (line.rfind("marker 0 ", 0) == 0) {
            lines.push_back(line);
        }
    });
    for (int i = 0; i < 90; ++i) {
        tracker.process(cases[static_cast<std::size_t>(i % 2)].picture, room.intrinsics, i / 30.0);
    }
    ASSERT_EQ(lines.size(), 3u) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines[0], "marker 0 not taken: 0 outlines, none like its frame; no features in the "
                        "picture");
    // The last line (at 2 s) said "no features": over the next 31 s of the wall, at 12, 22, 32 s.
    lines.clear();
    for (int i = 0; i < 155; ++i) {
        tracker.process(cases[0].picture, room.intrinsics, 3.0 + i / 5.0);
    }
    EXPECT_EQ(lines.size(), 3u) << ::testing::PrintToString(lines);
    // Found, it says nothing and its reason is gone.
    tracker.process(room.shoot(kSeesMarker0), room.intrinsics, 40.0, kSeesMarker0);
    EXPECT_TRUE(tracker.observations()[0].found);
    EXPECT_EQ(tracker.observations()[0].reason, "");
    EXPECT_EQ(lines.size(), 3u);
}

TEST(MarkerTrackerTest, AMarkerHeldCloseIsFoundWhenItFillsThePictureOrReachesBeyondIt) {
    // The generated marker (found by its frame, or by its cells where the frame is out of view)
    // and a photograph (by its features), seen from 10 to 20 cm: as wide as the picture or
    // wider, at least half of it in view.
    const RenderedRoom room(markerAndPhotograph(), 480, 360);
    struct View {
        std::size_t marker;
        Vec3 from; // relative to the marker's centre
        Vec2 aim;  // the point looked at, in the marker's plane, relative to its centre
    };
    const View views[] = {
        {0, Vec3(0.0f, 0.125f, -0.02f), Vec2(0.0f)},          // fills the picture
        {0, Vec3(0.03f, 0.12f, -0.03f), Vec2(0.015f, 0.01f)}, // a side and a corner beyond
        {1, Vec3(0.0f, 0.15f, -0.03f), Vec2(0.0f)},           // the photograph's sides beyond
        {1, Vec3(0.04f, 0.13f, -0.03f), Vec2(0.04f, -0.02f)}, // a corner of it in view
    };
    for (const View& v : views) {
        const EnvironmentMarker& truth = room.environment.markers[v.marker];
        const Vec3 aim = truth.pose.position + Vec3(v.aim.x, 0.0f, v.aim.y);
        const Pose camera = RenderedRoom::looking(truth.pose.position + v.from, aim);
        const std::string where = "marker " + std::to_string(truth.databaseIndex) + " from (" +
                                  std::to_string(v.from.x) + ", " + std::to_string(v.from.y) +
                                  ", " + std::to_string(v.from.z) + ")";
        // How much of it the picture shows, and how wide it is there.
        std::vector<cv::Point2f> corners;
        for (Vec2 c :
             {Vec2(-0.5f, 0.5f), Vec2(0.5f, 0.5f), Vec2(0.5f, -0.5f), Vec2(-0.5f, -0.5f)}) {
            const Vec3 w = truth.pose.position +
                           truth.pose.rotation * Vec3(c.x * truth.width, 0, c.y * truth.height());
            const Vec3 l = glm::inverse(camera.rotation) * (w - camera.position);
            corners.emplace_back(
                static_cast<float>(room.intrinsics.cx + room.intrinsics.fx * l.x / l.z),
                static_cast<float>(room.intrinsics.cy - room.intrinsics.fy * l.y / l.z));
        }
        const std::vector<cv::Point2f> frame = {{0, 0}, {480, 0}, {480, 360}, {0, 360}};
        std::vector<cv::Point2f> overlap;
        const double seen =
            cv::intersectConvexConvex(corners, frame, overlap) / std::abs(cv::contourArea(corners));
        const double wide =
            0.5 * (cv::norm(corners[1] - corners[0]) + cv::norm(corners[2] - corners[3]));
        ASSERT_GE(seen, 0.5) << where;
        ASSERT_LT(seen, 1.0) << where;
        ASSERT_GE(wide, 480.0) << where;
        TrackerSettings settings;
        settings.filterPose = false;
        MarkerTracker tracker(room.database(), settings);
        const MarkerObservation& o =
            tracker.process(room.shoot(camera), room.intrinsics, 0.0, camera)[v.marker];
        ASSERT_TRUE(o.found) << where << " (" << 100 * seen << " % in view, " << wide
                             << " px wide): " << o.reason;
        const float distance = glm::length(truth.pose.position - camera.position);
        EXPECT_LT(glm::length(o.pose.position - truth.pose.position), 0.01f * distance) << where;
        EXPECT_LT(degreesBetween(o.pose.rotation, truth.pose.rotation), 1.0) << where;
    }
}

namespace {

// A thing lying on marker `m` (a textured ellipse in its plane, `centre` and `half` its axes as
// shares of the marker's half width and height), drawn where the true pose puts it.
void layOn(cv::Mat& gray, const RenderedRoom& room, const Pose& camera, const EnvironmentMarker& m,
           Vec2 centre, Vec2 half) {
    const auto project = [&](Vec2 p) {
        const Vec3 w = m.pose.position + m.pose.rotation * Vec3(p.x, 0, p.y);
        const Vec3 l = glm::inverse(camera.rotation) * (w - camera.position);
        return cv::Point2f(static_cast<float>(room.intrinsics.cx + room.intrinsics.fx * l.x / l.z),
                           static_cast<float>(room.intrinsics.cy - room.intrinsics.fy * l.y / l.z));
    };
    const float w = m.width / 2, h = m.height() / 2;
    std::vector<cv::Point> outline;
    for (int i = 0; i < 32; ++i) {
        const float a = 6.2832f * static_cast<float>(i) / 32.0f;
        const cv::Point2f p = project(
            Vec2((centre.x + half.x * std::cos(a)) * w, (centre.y + half.y * std::sin(a)) * h));
        outline.emplace_back(cvRound(p.x), cvRound(p.y));
    }
    cv::Mat noise(24, 24, CV_8UC1);
    cv::RNG(31).fill(noise, cv::RNG::UNIFORM, 30, 230);
    cv::Mat surface;
    cv::resize(noise, surface, cv::Size(240, 240), 0, 0, cv::INTER_CUBIC);
    const std::vector<cv::Point2f> from = {{0, 0}, {240, 0}, {240, 240}, {0, 240}};
    const std::vector<cv::Point2f> to = {project(Vec2(-w, h)), project(Vec2(w, h)),
                                         project(Vec2(w, -h)), project(Vec2(-w, -h))};
    cv::Mat drawn;
    cv::warpPerspective(surface, drawn, cv::getPerspectiveTransform(from, to), gray.size());
    cv::Mat mask = cv::Mat::zeros(gray.size(), CV_8UC1);
    cv::fillPoly(mask, std::vector<std::vector<cv::Point>>{outline}, cv::Scalar(255));
    drawn.copyTo(gray, mask);
}

} // namespace

TEST(MarkerTrackerTest, SomethingLyingOnAFollowedMarkerDoesNotDragIt) {
    // Found with a thing lying on it, the marker is followed through the same picture again
    // and again (a still camera): its corners must stay where they are, not creep towards the
    // thing (which moved a corner by 4 pixels, and kept it there).
    const RenderedRoom room(markerAndPhotograph(), 480, 360);
    struct Case {
        std::size_t marker;
        Vec2 centre, half;
    };
    const Case cases[] = {
        {0, Vec2(-1.0f, 1.0f), Vec2(1.0f, 1.0f)}, // over a corner of the generated marker
        {1, Vec2(0.2f, -0.2f), Vec2(0.7f, 0.6f)}, // over the photograph's middle
        {1, Vec2(1.0f, 0.0f), Vec2(0.75f, 1.0f)}, // along its side
    };
    for (const Case& c : cases) {
        const EnvironmentMarker& truth = room.environment.markers[c.marker];
        const Pose camera = RenderedRoom::looking(truth.pose.position + Vec3(0.1f, 0.35f, -0.2f),
                                                  truth.pose.position);
        cv::Mat gray = room.shoot(camera);
        layOn(gray, room, camera, truth, c.centre, c.half);
        std::vector<cv::Point2f> expected;
        const float w = truth.width / 2, h = truth.height() / 2;
        for (Vec2 p : {Vec2(-w, h), Vec2(w, h), Vec2(w, -h), Vec2(-w, -h)}) {
            const Vec3 world = truth.pose.position + truth.pose.rotation * Vec3(p.x, 0, p.y);
            const Vec3 l = glm::inverse(camera.rotation) * (world - camera.position);
            expected.emplace_back(
                static_cast<float>(room.intrinsics.cx + room.intrinsics.fx * l.x / l.z),
                static_cast<float>(room.intrinsics.cy - room.intrinsics.fy * l.y / l.z));
        }
        const std::string where = "marker " + std::to_string(truth.databaseIndex) +
                                  ", the thing at (" + std::to_string(c.centre.x) + ", " +
                                  std::to_string(c.centre.y) + ")";
        MarkerTracker tracker(room.database());
        double worst = 0.0;
        for (int i = 0; i < 60; ++i) {
            const MarkerObservation& o =
                tracker.process(gray.clone(), room.intrinsics, i / 30.0, camera)[c.marker];
            ASSERT_TRUE(o.found) << where << ", picture " << i << ": " << o.reason;
            for (std::size_t k = 0; k < 4; ++k) {
                worst = std::max(worst, static_cast<double>(cv::norm(o.corners[k] - expected[k])));
            }
        }
        EXPECT_LT(worst, 1.0) << where;
        EXPECT_GE(tracker.trackedFrames(), 59) << where << ": followed, not found afresh";
    }
}

TEST(MarkerTrackerTest, ALensNobodyToldOfIsEstimatedFromTheMarkerAndRefusesNone) {
    // Pictures of a 20 and a 90 degree lens, the tracker told only a 45 degree guess: the first
    // picture is taken (with the guess, a long lens's view was refused by the rigid fit), the
    // focal length is known within a few percent after a second of following, and the poses
    // are right with it.
    for (const float field : {20.0f, 90.0f}) {
        SimulatedEnvironment env = defaultEnvironment();
        env.camera.fieldOfView = field;
        const RenderedRoom room(env, 480, 360);
        CameraIntrinsics guess = CameraIntrinsics::fromFieldOfView(45.0, 480, 360);
        guess.guessed = true;
        TrackerSettings settings;
        settings.filterPose = false;
        MarkerTracker tracker(room.database(), settings);
        std::vector<std::string> log;
        tracker.setLog([&](const std::string& line) { log.push_back(line); });
        const float reach = std::tan(glm::radians(30.0f)) / std::tan(glm::radians(field / 2));
        const std::string where = std::to_string(field) + " degrees";
        Pose camera;
        for (int i = 0; i < 30; ++i) {
            const float a = 0.04f * static_cast<float>(i);
            camera = RenderedRoom::looking(
                kMarker0 + reach * Vec3(0.25f * std::cos(a), 0.35f, -0.25f * std::sin(a) - 0.1f),
                kMarker0);
            const MarkerObservation& o =
                tracker.process(room.shoot(camera), guess, i / 30.0, camera)[0];
            ASSERT_TRUE(o.found) << where << ", picture " << i << ": " << o.reason;
        }
        EXPECT_EQ(tracker.focalSource(), FocalSource::Estimated) << where;
        EXPECT_NEAR(tracker.focalLength(), room.intrinsics.fy, 0.03 * room.intrinsics.fy) << where;
        const MarkerObservation& o = tracker.observations()[0];
        const EnvironmentMarker& truth = room.environment.markers[0];
        const float distance = glm::length(truth.pose.position - camera.position);
        EXPECT_LT(glm::length(o.pose.position - truth.pose.position), 0.02f * distance) << where;
        EXPECT_LT(degreesBetween(o.pose.rotation, truth.pose.rotation), 1.0) << where;
        ASSERT_FALSE(log.empty()) << where;
        EXPECT_EQ(log[0].rfind("the camera's focal length, estimated from the marker: ", 0), 0u)
            << log[0];
    }
}

TEST(MarkerTrackerTest, AMarkerUnderALampToOneSideOrInBrightLightIsFoundWhereItIs) {
    // A photograph-like marker lit from one side (the brightness falling to a tenth across it)
    // and one blown out in a bright light (2.5 times brighter, saturated): found, and where it
    // is (lit unevenly, the alignment took a brightness for the whole marker and bent it by a
    // degree or more).
    const RenderedRoom room(photographAlone(), 480, 360);
    const EnvironmentMarker& truth = room.environment.markers[0];
    const Vec3 froms[] = {Vec3(0.1f, 0.45f, -0.25f), Vec3(-0.2f, 0.4f, -0.2f),
                          Vec3(0.05f, 0.6f, 0.2f)};
    struct Light {
        const char* what;
        double exposure;
        double far; // the brightness at the marker's far side against the near one
    };
    const Light lights[] = {{"a lamp to one side", 1.0, 0.1}, {"bright light", 2.5, 1.0}};
    for (const Light& light : lights) {
        for (const Vec3& from : froms) {
            const std::string where = std::string(light.what) + " from (" + std::to_string(from.x) +
                                      ", " + std::to_string(from.z) + ")";
            const Pose camera = RenderedRoom::looking(from, truth.pose.position);
            cv::Mat gray = room.shoot(camera);
            cv::Mat f;
            gray.convertTo(f, CV_32F, light.exposure);
            for (int x = 0; x < f.cols; ++x) {
                // Across the picture, which the marker fills the middle of.
                const float s = std::clamp((static_cast<float>(x) - 120.0f) / 240.0f, 0.0f, 1.0f);
                f.col(x) *= 1.0f + s * static_cast<float>(light.far - 1.0);
            }
            f.convertTo(gray, CV_8U);
            TrackerSettings settings;
            settings.filterPose = false;
            MarkerTracker tracker(room.database(), settings);
            const MarkerObservation& o = tracker.process(gray, room.intrinsics, 0.0, camera)[0];
            ASSERT_TRUE(o.found) << where << ": " << o.reason;
            const float distance = glm::length(truth.pose.position - camera.position);
            EXPECT_LT(glm::length(o.pose.position - truth.pose.position), 0.005f * distance)
                << where;
            EXPECT_LT(degreesBetween(o.pose.rotation, truth.pose.rotation), 0.5) << where;
        }
    }
}

TEST(MarkerTrackerTest, AMarkerHalfInShadowIsFoundByThePictureEvenedOut) {
    // A dim room with a lamp to one side: the photograph's far half gets a tenth of the near
    // half's light. Searched as it is, 3 of these 8 views were not taken (too few of its
    // features on the dark side to align it); the picture evened out by its local brightness
    // finds them all, and where they are.
    const RenderedRoom room(photographAlone(), 480, 360);
    const EnvironmentMarker& truth = room.environment.markers[0];
    const Vec3 froms[] = {Vec3(0.1f, 0.45f, -0.25f), Vec3(-0.2f, 0.4f, -0.2f),
                          Vec3(0.05f, 0.6f, 0.2f), Vec3(0.3f, 0.5f, 0.1f)};
    for (const bool dark : {false, true}) {
        for (const Vec3& from : froms) {
            const std::string where = std::string(dark ? "left" : "right") + " side dark, from (" +
                                      std::to_string(from.x) + ", " + std::to_string(from.z) + ")";
            const Pose camera = RenderedRoom::looking(from, truth.pose.position);
            cv::Mat f;
            room.shoot(camera).convertTo(f, CV_32F, 0.5);
            for (int x = 0; x < f.cols; ++x) {
                const float s = std::clamp((static_cast<float>(x) - 160.0f) / 160.0f, 0.0f, 1.0f);
                f.col(x) *= 1.0f - 0.9f * (dark ? 1.0f - s : s);
            }
            cv::Mat gray;
            f.convertTo(gray, CV_8U);
            TrackerSettings settings;
            settings.filterPose = false;
            MarkerTracker tracker(room.database(), settings);
            const MarkerObservation& o = tracker.process(gray, room.intrinsics, 0.0, camera)[0];
            ASSERT_TRUE(o.found) << where << ": " << o.reason;
            const float distance = glm::length(truth.pose.position - camera.position);
            EXPECT_LT(glm::length(o.pose.position - truth.pose.position), 0.01f * distance)
                << where;
            EXPECT_LT(degreesBetween(o.pose.rotation, truth.pose.rotation), 1.0) << where;
        }
    }
}
