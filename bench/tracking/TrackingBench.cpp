// The marker tracker measured against the simulated room's true poses, on 640 × 480 pictures
// with a 60° vertical field of view, for the generated default marker and for a photograph.
//
//   flowlens_tracking_bench [--photo FILE] [--views N] [--seed S]
//                           [--marker default|photo|none] [--quick]
//
// --marker measures one marker only (none: only the pictures without markers); --quick the
// single views only (clean and degraded), without the still camera, the orbit and the pictures
// without markers.
//
// Camera paths (all looking at the marker's centre, off by up to a tenth of the distance, with
// a random roll):
//   detection  single pictures from a fresh tracker: distance uniform in 0.2–1.5 m, angle from
//              the marker's normal uniform in 0–60°, any direction around it
//   degraded   the same views with noise (σ = 5/255), a 5-pixel motion blur, or 30 % of the
//              marker covered by a plain strip along one side
//   still      300 pictures from one place 0.5 m away at 30°, each with fresh noise (σ = 2/255)
//   orbit      a 20-second path at 30 pictures per second: round the marker once, between
//              0.3 and 1.2 m, between 10° and 55° from the normal
//   empty      1,000 pictures of the room without its markers, from anywhere around the table
// Times are on one core (OpenCV's threads off), per picture, in processor time of the thread;
// the baseline is one conversion of the picture to gray, measured in the same run.
#include "app/run/EnvironmentMarkers.h"
#include "platform/backends/simulated_ar/MarkerPattern.h"
#include "platform/backends/simulated_ar/RoomRenderer.h"
#include "platform/backends/simulated_ar/SimulatedEnvironment.h"
#include "platform/backends/vision/MarkerTracker.h"
#include "platform/backends/vision/PictureConversion.h"

#include <opencv2/core/utility.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <numeric>
#include <random>
#include <string>
#include <vector>

using namespace flowlens;

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr float kFieldOfView = 60.0f;

// The processor time of this thread: what one core spends on a picture, whatever else the
// machine runs meanwhile (a shared machine's other work does not count).
struct Clock {
    using time_point = double;
    static double now() {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) * 1e-6;
    }
};

double msSince(Clock::time_point start) {
    return Clock::now() - start;
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) {
        return NAN;
    }
    std::sort(v.begin(), v.end());
    const std::size_t at =
        std::min(v.size() - 1, static_cast<std::size_t>(p * (v.size() - 1) + 0.5));
    return v[at];
}

double angleBetween(const Quat& a, const Quat& b) {
    const double d = std::min(1.0, std::abs(static_cast<double>(glm::dot(a, b))));
    return glm::degrees(2.0 * std::acos(d));
}

MarkerPicture pictureFromFile(const std::string& path) {
    const cv::Mat bgr = cv::imread(path, cv::IMREAD_COLOR);
    if (bgr.empty()) {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        std::exit(2);
    }
    cv::Mat rgba;
    cv::cvtColor(bgr, rgba, cv::COLOR_BGR2RGBA);
    MarkerPicture p;
    p.width = rgba.cols;
    p.height = rgba.rows;
    p.rgba.assign(rgba.data, rgba.data + rgba.total() * 4);
    return p;
}

SimulatedEnvironment room(const MarkerPicture& picture) {
    SimulatedEnvironment env = defaultEnvironment();
    env.markers.resize(1);
    env.markers[0].picture = picture;
    env.markers[0].width = 0.2f;
    env.image.width = kWidth;
    env.image.height = kHeight;
    env.camera.fieldOfView = kFieldOfView;
    return env;
}

std::vector<MarkerReference> database(const SimulatedEnvironment& env) {
    return markerDatabase(env.markers);
}

// A camera at `distance` from `target`, `angle` degrees from `normal`, turned `azimuth` about
// it, looking at `target + offset`, rolled by `roll` degrees.
Pose viewOf(Vec3 target, float distance, float angle, float azimuth, Vec3 offset, float roll) {
    const float a = glm::radians(angle);
    const float z = glm::radians(azimuth);
    const Vec3 position =
        target + distance * Vec3(std::sin(a) * std::cos(z), std::cos(a), std::sin(a) * std::sin(z));
    const Vec3 forward = glm::normalize(target + offset - position);
    // An up hint that is never parallel to the view: the marker's top edge direction.
    const Quat look = math::lookRotation(forward, Vec3(0, 0, 1) + Vec3(0, 0.3f, 0));
    return Pose{position, glm::normalize(look * math::angleAxis(roll, Vec3(0, 0, 1)))};
}

struct Degradation {
    double noise = 0.0; // σ in grey levels
    int blur = 0;       // motion blur length in pixels
    double cover = 0.0; // part of the marker covered
};

cv::Mat picture(const RoomRenderer& renderer, const SimulatedEnvironment& env, const Pose& camera,
                const Degradation& d, std::mt19937& rng) {
    std::vector<unsigned char> rgba;
    renderer.render(camera, kFieldOfView, kWidth, kHeight, rgba);
    cv::Mat gray = grayFromBottomUpRgba(rgba.data(), kWidth, kHeight);
    if (d.cover > 0.0) {
        // A strip along the marker's left side, drawn where the true pose puts it.
        const EnvironmentMarker& m = env.markers[0];
        const CameraIntrinsics k = CameraIntrinsics::fromFieldOfView(kFieldOfView, kWidth, kHeight);
        std::vector<cv::Point> poly;
        const float x0 = -m.width / 2, x1 = x0 + static_cast<float>(d.cover) * m.width;
        for (Vec2 c : {Vec2(x0, -m.height() / 2), Vec2(x1, -m.height() / 2),
                       Vec2(x1, m.height() / 2), Vec2(x0, m.height() / 2)}) {
            const Vec3 w = m.pose.position + m.pose.rotation * Vec3(c.x, 0, c.y);
            const Vec3 l = glm::inverse(camera.rotation) * (w - camera.position);
            poly.emplace_back(cvRound(k.cx + k.fx * l.x / l.z), cvRound(k.cy - k.fy * l.y / l.z));
        }
        cv::fillConvexPoly(gray, poly, cv::Scalar(150));
    }
    if (d.blur > 1) {
        cv::Mat kernel = cv::Mat::zeros(1, d.blur, CV_32F) + 1.0f / static_cast<float>(d.blur);
        cv::filter2D(gray, gray, -1, kernel);
    }
    if (d.noise > 0.0) {
        cv::Mat noise(gray.size(), CV_32F);
        cv::randn(noise, 0.0, d.noise);
        cv::theRNG().state = rng();
        cv::Mat f;
        gray.convertTo(f, CV_32F);
        f += noise;
        f.convertTo(gray, CV_8U);
    }
    return gray;
}

struct Errors {
    int views = 0;
    int found = 0;
    std::vector<double> translationPercent;
    std::vector<double> rotation;
    std::vector<double> detectMs;

    void add(const MarkerObservation& o, const EnvironmentMarker& truth, const Pose& camera) {
        ++views;
        if (!o.found) {
            return;
        }
        ++found;
        const double distance = glm::length(truth.pose.position - camera.position);
        translationPercent.push_back(100.0 * glm::length(o.pose.position - truth.pose.position) /
                                     distance);
        rotation.push_back(angleBetween(o.pose.rotation, truth.pose.rotation));
    }
    double rate() const { return views ? 100.0 * found / views : 0.0; }
    void print(const char* name) const {
        std::printf("  %-26s detected %5.1f %% (%d/%d)  translation median %.2f %% p95 %.2f %%  "
                    "rotation median %.2f deg p95 %.2f deg\n",
                    name, rate(), found, views, percentile(translationPercent, 0.5),
                    percentile(translationPercent, 0.95), percentile(rotation, 0.5),
                    percentile(rotation, 0.95));
    }
};

struct View {
    Pose camera;
    float distance;
    float angle;
};

std::vector<View> detectionViews(int count, std::mt19937& rng, Vec3 target) {
    std::uniform_real_distribution<float> distance(0.2f, 1.5f), angle(0.0f, 60.0f),
        azimuth(0.0f, 360.0f), unit(-1.0f, 1.0f), roll(-20.0f, 20.0f);
    std::vector<View> views;
    for (int i = 0; i < count; ++i) {
        const float d = distance(rng);
        const float a = angle(rng);
        const Vec3 offset = 0.1f * d * Vec3(unit(rng), 0.0f, unit(rng));
        views.push_back(View{viewOf(target, d, a, azimuth(rng), offset, roll(rng)), d, a});
    }
    return views;
}

void runMarker(const char* name, const MarkerPicture& pic, int viewCount, unsigned seed,
               bool timing, bool quick) {
    const SimulatedEnvironment env = room(pic);
    const RoomRenderer renderer(env);
    const EnvironmentMarker& truth = env.markers[0];
    const CameraIntrinsics k = CameraIntrinsics::fromFieldOfView(kFieldOfView, kWidth, kHeight);
    TrackerSettings unfiltered;
    unfiltered.filterPose = false;
    MarkerTracker tracker(database(env), unfiltered);
    std::mt19937 rng(seed);
    std::printf("\n%s marker (%d x %d picture, %.2f x %.2f m)\n", name, pic.width, pic.height,
                truth.width, truth.height());

    const std::vector<View> views = detectionViews(viewCount, rng, truth.pose.position);
    Errors all, near, mid, far, steep;
    std::vector<double> detectMs;
    for (const View& v : views) {
        const cv::Mat gray = picture(renderer, env, v.camera, {}, rng);
        tracker.reset();
        const auto start = Clock::now();
        const MarkerObservation& o = tracker.process(gray, k, 0.0, v.camera)[0];
        detectMs.push_back(msSince(start));
        all.add(o, truth, v.camera);
        (v.distance < 0.6f ? near : v.distance < 1.0f ? mid : far).add(o, truth, v.camera);
        if (v.angle >= 45.0f) {
            steep.add(o, truth, v.camera);
        }
    }
    all.print("clean, all views");
    near.print("  0.2-0.6 m");
    mid.print("  0.6-1.0 m");
    far.print("  1.0-1.5 m");
    steep.print("  45-60 deg");

    const Degradation degradations[] = {{5.0, 0, 0.0}, {0.0, 5, 0.0}, {0.0, 0, 0.3}, {5.0, 5, 0.3}};
    const char* names[] = {"noise 5/255", "motion blur 5 px", "30 % covered", "all three"};
    for (int d = 0; d < 4; ++d) {
        Errors e;
        for (const View& v : views) {
            const cv::Mat gray = picture(renderer, env, v.camera, degradations[d], rng);
            tracker.reset();
            e.add(tracker.process(gray, k, 0.0, v.camera)[0], truth, v.camera);
        }
        e.print(names[d]);
    }
    if (quick) {
        std::printf("  full detection median %.2f ms p95 %.2f ms\n", percentile(detectMs, 0.5),
                    percentile(detectMs, 0.95));
        return;
    }

    // A still camera with sensor noise: the spread of the estimated position.
    for (bool filtered : {false, true}) {
        TrackerSettings s;
        s.filterPose = filtered;
        MarkerTracker still(database(env), s);
        const Pose camera = viewOf(truth.pose.position, 0.5f, 30.0f, 250.0f, Vec3(0.0f), 5.0f);
        std::vector<Vec3> positions;
        for (int i = 0; i < 300; ++i) {
            const cv::Mat gray = picture(renderer, env, camera, {2.0, 0, 0.0}, rng);
            const MarkerObservation& o = still.process(gray, k, i / 30.0, camera)[0];
            if (o.found && i >= 30) {
                positions.push_back(o.pose.position);
            }
        }
        Vec3 mean(0.0f);
        for (const Vec3& p : positions) {
            mean += p / static_cast<float>(positions.size());
        }
        double sq = 0.0;
        for (const Vec3& p : positions) {
            sq += glm::dot(p - mean, p - mean);
        }
        const double sd = positions.empty() ? NAN : std::sqrt(sq / positions.size());
        std::printf("  still camera at 0.5 m, %s: position spread %.3f mm (sd), found %zu/270, "
                    "bias %.2f mm\n",
                    filtered ? "filtered  " : "unfiltered", sd * 1000.0, positions.size(),
                    glm::length(mean - truth.pose.position) * 1000.0);
    }

    // The orbit: followed by tracking, with the filter on; clean, then with every degradation.
    for (const bool degraded : {false, true}) {
        MarkerTracker orbit(database(env));
        Errors e;
        std::vector<double> trackedMs, frameMs;
        int frames = 600;
        for (int i = 0; i < frames; ++i) {
            const double t = i / 30.0;
            const float phase = static_cast<float>(t / 20.0);
            const float d = 0.75f + 0.45f * std::sin(phase * 6.2832f * 2.0f);
            const float a = 32.5f + 22.5f * std::cos(phase * 6.2832f * 3.0f);
            const Pose camera = viewOf(truth.pose.position, d, a, 360.0f * phase, Vec3(0.0f), 0.0f);
            const cv::Mat gray = picture(renderer, env, camera,
                                         degraded ? Degradation{5.0, 5, 0.3} : Degradation{}, rng);
            const long detectionsBefore = orbit.detections();
            const auto start = Clock::now();
            const MarkerObservation& o = orbit.process(gray, k, t, camera)[0];
            const double ms = msSince(start);
            frameMs.push_back(ms);
            if (orbit.detections() == detectionsBefore && o.found) {
                trackedMs.push_back(ms);
            }
            e.add(o, truth, camera);
        }
        e.print(degraded ? "orbit, all three" : "orbit (tracked, filtered)");
        std::printf("  orbit: %ld full detections, %ld tracked frames; per frame mean %.2f ms, "
                    "p95 %.2f ms (a 30 fps video needs < 33.3 ms)\n",
                    orbit.detections(), orbit.trackedFrames(),
                    std::accumulate(frameMs.begin(), frameMs.end(), 0.0) / frameMs.size(),
                    percentile(frameMs, 0.95));
        if (timing && !degraded) {
            // The baseline: converting one RGBA picture to gray, in this run.
            std::vector<unsigned char> rgba(static_cast<std::size_t>(kWidth) * kHeight * 4, 128);
            std::vector<double> baseline;
            for (int i = 0; i < 200; ++i) {
                const auto start = Clock::now();
                const cv::Mat g = grayFromBottomUpRgba(rgba.data(), kWidth, kHeight);
                baseline.push_back(msSince(start));
            }
            const double base = percentile(baseline, 0.5);
            std::printf("  time per 640x480 picture, one core: full detection median %.2f ms "
                        "p95 %.2f ms (target 15), tracked frame median %.2f ms p95 %.2f ms "
                        "(target 3); baseline gray conversion %.3f ms: detection %.0fx, "
                        "tracked %.0fx the baseline\n",
                        percentile(detectMs, 0.5), percentile(detectMs, 0.95),
                        percentile(trackedMs, 0.5), percentile(trackedMs, 0.95), base,
                        percentile(detectMs, 0.5) / base, percentile(trackedMs, 0.5) / base);
        }
    }
}

void runEmpty(const MarkerPicture& pic, const MarkerPicture& other, int count, unsigned seed) {
    SimulatedEnvironment env = room(pic);
    env.markers.push_back(env.markers[0]);
    env.markers[1].databaseIndex = 1;
    env.markers[1].picture = other;
    MarkerTracker tracker(database(env));
    env.markers.clear(); // the pictures show the room without them
    const RoomRenderer renderer(env);
    const CameraIntrinsics k = CameraIntrinsics::fromFieldOfView(kFieldOfView, kWidth, kHeight);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f), height(0.1f, 1.6f);
    int falseDetections = 0;
    for (int i = 0; i < count; ++i) {
        const Vec3 position(2.0f * unit(rng), height(rng), 2.0f * unit(rng));
        const Vec3 target(0.8f * unit(rng), -0.75f * (unit(rng) + 1.0f) * 0.5f, 0.8f * unit(rng));
        const Pose camera{position, math::lookRotation(target - position, Vec3(0, 1, 0))};
        const cv::Mat gray = picture(renderer, env, camera, {i % 2 ? 5.0 : 0.0, 0, 0.0}, rng);
        tracker.reset();
        for (const MarkerObservation& o : tracker.process(gray, k, 0.0, camera)) {
            falseDetections += o.found ? 1 : 0;
        }
    }
    std::printf("\nfalse detections on %d pictures of the room without markers (both markers in "
                "the database, half with noise): %d\n",
                count, falseDetections);
}

} // namespace

int main(int argc, char** argv) {
    std::string photo = "/usr/share/doc/opencv-doc/examples/data/graf1.png";
    int views = 400;
    unsigned seed = 7;
    std::string marker;
    bool quick = false;
    for (int i = 1; i < argc; ++i) {
        const bool valued = i + 1 < argc;
        if (std::strcmp(argv[i], "--quick") == 0) {
            quick = true;
        } else if (valued && std::strcmp(argv[i], "--photo") == 0) {
            photo = argv[++i];
        } else if (valued && std::strcmp(argv[i], "--views") == 0) {
            views = std::max(1, std::atoi(argv[++i]));
        } else if (valued && std::strcmp(argv[i], "--seed") == 0) {
            seed = static_cast<unsigned>(std::atoi(argv[++i]));
        } else if (valued && std::strcmp(argv[i], "--marker") == 0) {
            marker = argv[++i];
        }
    }
    cv::setNumThreads(1);
    const MarkerPicture pattern = MarkerPattern::generate(0);
    if (marker.empty() || marker == "default") {
        runMarker("default (generated pattern 0)", pattern, views, seed, true, quick);
    }
    if (marker.empty() || marker == "photo") {
        runMarker(("photographic (" + photo + ")").c_str(), pictureFromFile(photo), views, seed,
                  true, quick);
    }
    if (!quick) {
        runEmpty(pattern, pictureFromFile(photo), 1000, seed);
    }
    return 0;
}
