// The marker tracker measured against the simulated room's true poses, for the generated default
// marker, the phone marker and a photograph, at 640 × 480 and at 1280 × 720 with a 60° vertical
// field of view.
//
//   flowlens_tracking_bench [--photo FILE] [--views N] [--seed S] [--size WxH]...
//                           [--marker default|phone|photo|none] [--only CONDITION,...] [--quick]
//                           [--why]
//
// --size picks the picture sizes (both by default); --marker measures one marker only (none:
// only the pictures without markers); --only some of the conditions below (by their names);
// --quick the single views only (clean, degraded, size, light and lens), without the still
// camera, the orbits and the pictures without markers; --why prints why the tracker did not take
// the marker in each view it was not found in. With FLOWLENS_BENCH_DUMP=DIR in the environment,
// the size condition's pictures the marker was not found in are written there.
//
// Conditions (all looking at the marker's centre, off by up to a tenth of the distance, with a
// random roll, unless said otherwise):
//   clean      single pictures from a fresh tracker: distance uniform in 0.2–1.5 m, angle from
//              the marker's normal uniform in 0–60°, any direction around it
//   degraded   the same views with noise (σ = 5/255), a 5-pixel motion blur, or 30 % of the
//              marker covered by a plain strip along one side
//   size       single pictures in which the marker is 10 % to 150 % of the picture's width
//              (uniform), 0–45° from its normal; beyond the picture's size it is partly outside,
//              the view aimed at a point of it that keeps at least half of it in view where its
//              shape and the picture's allow (the bins say how much was in view; at 16:9 a
//              square marker wider than 56 % of the picture is taller than it, so partly
//              outside in the 50–100 % bin too)
//   light      the clean views with the exposure × 0.2, × 0.5 and × 2.5 (clipped at white), and
//              with the brightness falling from 1 to 0.1 across the marker (in a random
//              direction), alone and at × 2.5 (the bright side clipped)
//   lens       the clean views taken with a field of view of 20°, 30°, 45°, 75° and 90° (the
//              distances scaled to show the marker as large) that the tracker is not told: it
//              is given a 45° guess and must estimate the lens; the same views with the true
//              intrinsics beside. Then a 10-second orbit per field of view, the focal length's
//              estimate after 1 s and at the end, and the poses against the calibrated orbit's
//   still      300 pictures from one place 0.5 m away at 30°, each with fresh noise (σ = 2/255)
//   orbit      a 20-second path at 30 pictures per second: round the marker once, between
//              0.3 and 1.2 m, between 10° and 55° from the normal; clean and degraded
//   occluded   a 10-second orbit (300 pictures): the marker found in the first second, then an
//              object lying on it over 20 %, 30 % and 40 % of it (a corner, a side, the middle);
//              and 300 identical pictures of the marker with the object on it from the start:
//              the corners' error against the truth in pixels
//   empty      1,000 pictures of the room without its markers, from anywhere around the table
// Times are on one core (OpenCV's threads off), per picture, in processor time of the thread;
// the baseline is one conversion of the picture to gray, measured in the same run.
#include "app/run/EnvironmentMarkers.h"
#include "platform/backends/simulated_ar/MarkerPattern.h"
#include "platform/backends/simulated_ar/PhoneMarker.h"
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
#include <set>
#include <sstream>
#include <string>
#include <vector>

using namespace flowlens;

namespace {

constexpr float kFieldOfView = 60.0f;
// The field of view the tracker guesses when it is not told (a plain camera's).
constexpr float kGuessedFieldOfView = 45.0f;

// --why: every view in which the marker was not found says why the tracker did not take it.
bool g_why = false;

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

// The picture size and the lens of one part of the run.
struct Camera {
    int width = 640;
    int height = 480;
    float fieldOfView = kFieldOfView;

    CameraIntrinsics intrinsics() const {
        return CameraIntrinsics::fromFieldOfView(fieldOfView, width, height);
    }
    // What the tracker is told without calibration: a guess.
    CameraIntrinsics guess() const {
        CameraIntrinsics k = CameraIntrinsics::fromFieldOfView(kGuessedFieldOfView, width, height);
        k.guessed = true;
        return k;
    }
    // How many times farther than with a 60° lens the marker looks as large.
    float reach() const {
        return static_cast<float>(std::tan(glm::radians(kFieldOfView / 2.0)) /
                                  std::tan(glm::radians(fieldOfView / 2.0)));
    }
};

SimulatedEnvironment room(const MarkerPicture& picture) {
    SimulatedEnvironment env = defaultEnvironment();
    env.markers.resize(1);
    env.markers[0].picture = picture;
    env.markers[0].width = 0.2f;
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

// A point of the marker's plane (x across, z up the picture, metres from its centre) in the
// picture's pixels (y down).
cv::Point2f project(const EnvironmentMarker& m, Vec2 at, const Pose& camera,
                    const CameraIntrinsics& k) {
    const Vec3 w = m.pose.position + m.pose.rotation * Vec3(at.x, 0, at.y);
    const Vec3 l = glm::inverse(camera.rotation) * (w - camera.position);
    return {static_cast<float>(k.cx + k.fx * l.x / l.z),
            static_cast<float>(k.cy - k.fy * l.y / l.z)};
}

// The marker's corners in the picture, in the tracker's order (the printed picture's top-left,
// top-right, bottom-right, bottom-left).
std::vector<cv::Point2f> trueCorners(const EnvironmentMarker& m, const Pose& camera,
                                     const CameraIntrinsics& k) {
    const float w = m.width / 2, h = m.height() / 2;
    return {project(m, Vec2(-w, h), camera, k), project(m, Vec2(w, h), camera, k),
            project(m, Vec2(w, -h), camera, k), project(m, Vec2(-w, -h), camera, k)};
}

double cornerError(const std::vector<cv::Point2f>& found, const std::vector<cv::Point2f>& truth) {
    double worst = 0.0;
    for (std::size_t i = 0; i < 4 && i < found.size(); ++i) {
        worst = std::max(worst, static_cast<double>(cv::norm(found[i] - truth[i])));
    }
    return worst;
}

// The share of the marker's area inside the picture.
double inView(const std::vector<cv::Point2f>& corners, const Camera& c) {
    const std::vector<cv::Point2f> frame = {
        {-0.5f, -0.5f},
        {static_cast<float>(c.width) - 0.5f, -0.5f},
        {static_cast<float>(c.width) - 0.5f, static_cast<float>(c.height) - 0.5f},
        {-0.5f, static_cast<float>(c.height) - 0.5f}};
    std::vector<cv::Point2f> quad = corners;
    if (cv::contourArea(quad, true) < 0) {
        std::reverse(quad.begin(), quad.end());
    }
    std::vector<cv::Point2f> overlap;
    const double area = cv::contourArea(quad);
    return area > 0.0 ? cv::intersectConvexConvex(quad, frame, overlap, true) / area : 0.0;
}

double projectedWidth(const std::vector<cv::Point2f>& q) {
    return 0.5 * (cv::norm(q[1] - q[0]) + cv::norm(q[2] - q[3]));
}

// A smooth random texture: a thing lying on the marker, or a cover.
cv::Mat texture(cv::Size size, int mean, std::mt19937& rng) {
    cv::Mat coarse(std::max(2, size.height / 12), std::max(2, size.width / 12), CV_32F);
    std::uniform_real_distribution<float> level(-60.0f, 60.0f);
    for (int y = 0; y < coarse.rows; ++y) {
        for (int x = 0; x < coarse.cols; ++x) {
            coarse.at<float>(y, x) = static_cast<float>(mean) + level(rng);
        }
    }
    cv::Mat fine;
    cv::resize(coarse, fine, size, 0, 0, cv::INTER_CUBIC);
    fine.convertTo(fine, CV_8U);
    return fine;
}

// An object lying on the marker: a polygon in the marker's plane (metres from its centre) and
// its texture's seed.
struct Occluder {
    std::vector<Vec2> outline;
    unsigned seed = 1;
    int brightness = 110;
};

struct Degradation {
    double noise = 0.0;      // σ in grey levels
    int blur = 0;            // motion blur length in pixels
    double cover = 0.0;      // part of the marker covered by a strip along its left side
    double exposure = 1.0;   // brightness factor, clipped at white
    double gradient = 1.0;   // brightness at the far side of the marker against the near one
    float gradientAngle = 0; // direction of the fall, degrees in the picture
    const Occluder* occluder = nullptr;
};

cv::Mat picture(const RoomRenderer& renderer, const SimulatedEnvironment& env, const Camera& c,
                const Pose& camera, const Degradation& d, std::mt19937& rng) {
    std::vector<unsigned char> rgba;
    renderer.render(camera, c.fieldOfView, c.width, c.height, rgba);
    cv::Mat gray = grayFromBottomUpRgba(rgba.data(), c.width, c.height);
    const EnvironmentMarker& m = env.markers[0];
    const CameraIntrinsics k = c.intrinsics();
    if (d.cover > 0.0) {
        // A strip along the marker's left side, drawn where the true pose puts it.
        std::vector<cv::Point> poly;
        const float x0 = -m.width / 2, x1 = x0 + static_cast<float>(d.cover) * m.width;
        for (Vec2 p : {Vec2(x0, -m.height() / 2), Vec2(x1, -m.height() / 2),
                       Vec2(x1, m.height() / 2), Vec2(x0, m.height() / 2)}) {
            const cv::Point2f q = project(m, p, camera, k);
            poly.emplace_back(cvRound(q.x), cvRound(q.y));
        }
        cv::fillConvexPoly(gray, poly, cv::Scalar(150));
    }
    if (d.occluder) {
        std::vector<cv::Point> poly;
        for (Vec2 p : d.occluder->outline) {
            const cv::Point2f q = project(m, p, camera, k);
            poly.emplace_back(cvRound(q.x * 16), cvRound(q.y * 16));
        }
        cv::Mat mask = cv::Mat::zeros(gray.size(), CV_8U);
        cv::fillPoly(mask, std::vector<std::vector<cv::Point>>{poly}, cv::Scalar(255), cv::LINE_AA,
                     4);
        // Its surface lies on the marker and moves with it: a texture over twice the marker's
        // extent, drawn through the marker's plane.
        std::mt19937 own(d.occluder->seed);
        const cv::Mat surface = texture(cv::Size(256, 256), d.occluder->brightness, own);
        std::vector<cv::Point2f> from, to;
        for (Vec2 p : {Vec2(-m.width, m.height()), Vec2(m.width, m.height()),
                       Vec2(m.width, -m.height()), Vec2(-m.width, -m.height())}) {
            to.push_back(project(m, p, camera, k));
        }
        from = {{0, 0}, {256, 0}, {256, 256}, {0, 256}};
        cv::Mat drawn;
        cv::warpPerspective(surface, drawn, cv::getPerspectiveTransform(from, to), gray.size(),
                            cv::INTER_LINEAR, cv::BORDER_REPLICATE);
        drawn.copyTo(gray, mask);
    }
    if (d.exposure != 1.0 || d.gradient != 1.0) {
        cv::Mat f;
        gray.convertTo(f, CV_32F, d.exposure);
        if (d.gradient != 1.0) {
            // From 1 at the marker's one side to `gradient` at the other, along the direction.
            const std::vector<cv::Point2f> q = trueCorners(m, camera, k);
            const float a = glm::radians(d.gradientAngle);
            const cv::Point2f u(std::cos(a), std::sin(a));
            float lo = 1e9f, hi = -1e9f;
            for (const cv::Point2f& p : q) {
                lo = std::min(lo, p.dot(u));
                hi = std::max(hi, p.dot(u));
            }
            for (int y = 0; y < f.rows; ++y) {
                float* row = f.ptr<float>(y);
                for (int x = 0; x < f.cols; ++x) {
                    const float s = std::clamp(
                        (cv::Point2f(static_cast<float>(x), static_cast<float>(y)).dot(u) - lo) /
                            (hi - lo),
                        0.0f, 1.0f);
                    row[x] *= 1.0f + s * static_cast<float>(d.gradient - 1.0);
                }
            }
        }
        f.convertTo(gray, CV_8U); // saturates: clipped at white
    }
    if (d.blur > 1) {
        cv::Mat kernel = cv::Mat::zeros(1, d.blur, CV_32F) + 1.0f / static_cast<float>(d.blur);
        cv::filter2D(gray, gray, -1, kernel);
    }
    if (d.noise > 0.0) {
        cv::Mat noise(gray.size(), CV_32F);
        cv::theRNG().state = rng();
        cv::randn(noise, 0.0, d.noise);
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

    void add(const MarkerObservation& o, const EnvironmentMarker& truth, const Pose& camera) {
        ++views;
        if (!o.found) {
            if (g_why) {
                std::printf("    not taken: %s\n", o.reason.c_str());
            }
            return;
        }
        ++found;
        const double distance = glm::length(truth.pose.position - camera.position);
        translationPercent.push_back(100.0 * glm::length(o.pose.position - truth.pose.position) /
                                     distance);
        rotation.push_back(angleBetween(o.pose.rotation, truth.pose.rotation));
    }
    double rate() const { return views ? 100.0 * found / views : 0.0; }
    void print(const std::string& name) const {
        std::printf("  %-30s detected %5.1f %% (%d/%d)  translation median %.2f %% p95 %.2f %%  "
                    "rotation median %.2f deg p95 %.2f deg\n",
                    name.c_str(), rate(), found, views, percentile(translationPercent, 0.5),
                    percentile(translationPercent, 0.95), percentile(rotation, 0.5),
                    percentile(rotation, 0.95));
    }
};

struct View {
    Pose camera;
    float distance;
    float angle;
};

std::vector<View> detectionViews(int count, std::mt19937& rng, Vec3 target, float reach) {
    std::uniform_real_distribution<float> distance(0.2f, 1.5f), angle(0.0f, 60.0f),
        azimuth(0.0f, 360.0f), unit(-1.0f, 1.0f), roll(-20.0f, 20.0f);
    std::vector<View> views;
    for (int i = 0; i < count; ++i) {
        const float d = distance(rng);
        const float a = angle(rng);
        const Vec3 offset = 0.1f * d * reach * Vec3(unit(rng), 0.0f, unit(rng));
        views.push_back(View{viewOf(target, d * reach, a, azimuth(rng), offset, roll(rng)), d, a});
    }
    return views;
}

// Which conditions run.
struct Plan {
    std::set<std::string> only;
    bool quick = false;
    bool has(const char* name) const { return only.empty() || only.count(name) > 0; }
};

TrackerSettings unfiltered() {
    TrackerSettings s;
    s.filterPose = false;
    return s;
}

// The single views of `views` with degradation `d` seen by `tracker`, each afresh.
Errors singleViews(MarkerTracker& tracker, const RoomRenderer& renderer,
                   const SimulatedEnvironment& env, const Camera& c, const CameraIntrinsics& k,
                   const std::vector<View>& views, const Degradation& d, std::mt19937& rng,
                   std::vector<double>* ms = nullptr) {
    Errors e;
    for (const View& v : views) {
        const cv::Mat gray = picture(renderer, env, c, v.camera, d, rng);
        tracker.reset();
        const auto start = Clock::now();
        const MarkerObservation& o = tracker.process(gray, k, 0.0, v.camera)[0];
        if (ms) {
            ms->push_back(msSince(start));
        }
        e.add(o, env.markers[0], v.camera);
    }
    return e;
}

void sizeViews(const RoomRenderer& renderer, const SimulatedEnvironment& env, const Camera& c,
               int count, std::mt19937& rng) {
    const EnvironmentMarker& truth = env.markers[0];
    const CameraIntrinsics k = c.intrinsics();
    MarkerTracker tracker(database(env), unfiltered());
    std::uniform_real_distribution<float> share(0.1f, 1.5f), angle(0.0f, 45.0f),
        azimuth(0.0f, 360.0f), unit(-1.0f, 1.0f), roll(-20.0f, 20.0f);
    const char* names[] = {"size 10-25 % of the width", "size 25-50 %", "size 50-100 %",
                           "size 100-150 %, half in view", "size 100-150 %, less in view"};
    Errors bins[5];
    std::vector<double> shown[5];
    for (int i = 0; i < count; ++i) {
        const float wanted = share(rng);
        const float a = angle(rng), z = azimuth(rng), r = roll(rng);
        // The marker's width in the picture (the mean of its top and bottom edges, as a share of
        // the picture's) from `camera`; far too wide when a corner is less than 2 cm in front.
        const auto widthFrom = [&](const Pose& camera) {
            const float w = truth.width / 2, h = truth.height() / 2;
            for (Vec2 corner : {Vec2(-w, h), Vec2(w, h), Vec2(w, -h), Vec2(-w, -h)}) {
                const Vec3 world =
                    truth.pose.position + truth.pose.rotation * Vec3(corner.x, 0, corner.y);
                if ((glm::inverse(camera.rotation) * (world - camera.position)).z < 0.02f) {
                    return 1e9;
                }
            }
            return projectedWidth(trueCorners(truth, camera, k)) / c.width;
        };
        // The distance at which it is `wanted` of the picture's width.
        float nearer = 0.02f, farther = 5.0f;
        for (int step = 0; step < 40; ++step) {
            const float middle = 0.5f * (nearer + farther);
            const double width =
                widthFrom(viewOf(truth.pose.position, middle, a, z, Vec3(0.0f), r));
            (width > wanted ? nearer : farther) = middle;
        }
        const float distance = farther;
        Pose camera = viewOf(truth.pose.position, distance, a, z, Vec3(0.0f), r);
        std::vector<cv::Point2f> corners = trueCorners(truth, camera, k);
        double seen = inView(corners, c);
        if (projectedWidth(corners) > c.width) {
            // Aimed at a point of the marker off its centre, keeping at least half of it in
            // view where that can be (and the marker no wider than wanted).
            for (int attempt = 0; attempt < 40; ++attempt) {
                const Vec3 offset(0.5f * truth.width * unit(rng), 0.0f,
                                  0.5f * truth.height() * unit(rng));
                const Pose aimed =
                    viewOf(truth.pose.position, distance, a, z, truth.pose.rotation * offset, r);
                if (widthFrom(aimed) > 1.05 * wanted) {
                    continue;
                }
                const std::vector<cv::Point2f> q = trueCorners(truth, aimed, k);
                if (inView(q, c) >= 0.5) {
                    camera = aimed;
                    corners = q;
                    seen = inView(q, c);
                    break;
                }
            }
        }
        const double width = projectedWidth(corners) / c.width;
        const int bin = width < 0.25 ? 0 : width < 0.5 ? 1 : width < 1.0 ? 2 : seen >= 0.5 ? 3 : 4;
        const cv::Mat gray = picture(renderer, env, c, camera, {}, rng);
        tracker.reset();
        if (g_why) {
            std::printf("    width %.0f %%, %.0f %% in view:\n", 100.0 * width, 100.0 * seen);
        }
        bins[bin].add(tracker.process(gray, k, 0.0, camera)[0], truth, camera);
        if (const char* dump = std::getenv("FLOWLENS_BENCH_DUMP");
            dump && !tracker.observations()[0].found) {
            cv::imwrite(std::string(dump) + "/size" + std::to_string(i) + ".png", gray);
        }
        shown[bin].push_back(100.0 * seen);
    }
    for (int b = 0; b < 5; ++b) {
        if (bins[b].views > 0) {
            bins[b].print(names[b]);
            // Beyond the picture's width, and already below it in a picture wider than high
            // (at 16:9 a square marker more than 56 % of the width is taller than the picture).
            if (b >= 3 || percentile(shown[b], 0.0) < 99.5) {
                std::printf("  %-30s in view: median %.0f %%, least %.0f %%\n", "",
                            percentile(shown[b], 0.5), percentile(shown[b], 0.0));
            }
        }
    }
}

void lightViews(const RoomRenderer& renderer, const SimulatedEnvironment& env, const Camera& c,
                const std::vector<View>& views, std::mt19937& rng) {
    MarkerTracker tracker(database(env), unfiltered());
    struct Light {
        const char* name;
        double exposure;
        double gradient;
    };
    const Light lights[] = {{"exposure x0.2", 0.2, 1.0},
                            {"exposure x0.5", 0.5, 1.0},
                            {"exposure x2.5 (clipped)", 2.5, 1.0},
                            {"gradient 1:0.1", 1.0, 0.1},
                            {"gradient 1:0.1 at x2.5", 2.5, 0.1}};
    std::uniform_real_distribution<float> direction(0.0f, 360.0f);
    for (const Light& l : lights) {
        Errors e;
        for (const View& v : views) {
            Degradation d;
            d.exposure = l.exposure;
            d.gradient = l.gradient;
            d.gradientAngle = direction(rng);
            const cv::Mat gray = picture(renderer, env, c, v.camera, d, rng);
            tracker.reset();
            e.add(tracker.process(gray, c.intrinsics(), 0.0, v.camera)[0], env.markers[0],
                  v.camera);
        }
        e.print(l.name);
    }
}

// The orbit's camera at time `t` (seconds) of a path `seconds` long: round the marker once,
// between 0.3 and 1.2 m (times `reach`), 10° to 55° from its normal.
Pose orbitCamera(Vec3 target, double t, double seconds, float reach) {
    const float phase = static_cast<float>(t / seconds);
    const float d = 0.75f + 0.45f * std::sin(phase * 6.2832f * 2.0f);
    const float a = 32.5f + 22.5f * std::cos(phase * 6.2832f * 3.0f);
    return viewOf(target, d * reach, a, 360.0f * phase, Vec3(0.0f), 0.0f);
}

void lensViews(const MarkerPicture& pic, const Camera& base, int count, unsigned seed, bool quick) {
    const float fields[] = {20.0f, 30.0f, 45.0f, 75.0f, 90.0f};
    SimulatedEnvironment env = room(pic);
    const RoomRenderer renderer(env);
    const EnvironmentMarker& truth = env.markers[0];
    for (const float fov : fields) {
        Camera c = base;
        c.fieldOfView = fov;
        env.camera.fieldOfView = fov;
        std::mt19937 rng(seed);
        const std::vector<View> views = detectionViews(count, rng, truth.pose.position, c.reach());
        char name[64];
        MarkerTracker tracker(database(env), unfiltered());
        std::snprintf(name, sizeof name, "lens %.0f deg, told", fov);
        singleViews(tracker, renderer, env, c, c.intrinsics(), views, {}, rng).print(name);
        std::snprintf(name, sizeof name, "lens %.0f deg, unknown", fov);
        singleViews(tracker, renderer, env, c, c.guess(), views, {}, rng).print(name);
    }
    if (quick) {
        return;
    }
    for (const float fov : fields) {
        Camera c = base;
        c.fieldOfView = fov;
        std::mt19937 rng(seed);
        Errors told, unknown;
        double atOneSecond = NAN;
        MarkerTracker calibrated(database(env));
        MarkerTracker guessing(database(env));
        const double trueFocal = c.intrinsics().fx;
        const int frames = 300;
        for (int i = 0; i < frames; ++i) {
            const double t = i / 30.0;
            const Pose camera = orbitCamera(truth.pose.position, t, 10.0, c.reach());
            const cv::Mat gray = picture(renderer, env, c, camera, {}, rng);
            const MarkerObservation& a = calibrated.process(gray, c.intrinsics(), t, camera)[0];
            const MarkerObservation& b = guessing.process(gray, c.guess(), t, camera)[0];
            if (i >= 30) {
                told.add(a, truth, camera);
                unknown.add(b, truth, camera);
            }
            if (i == 30) {
                atOneSecond = guessing.focalLength();
            }
        }
        char name[64];
        std::snprintf(name, sizeof name, "lens %.0f deg orbit, told", fov);
        told.print(name);
        std::snprintf(name, sizeof name, "lens %.0f deg orbit, unknown", fov);
        unknown.print(name);
        std::printf("  %-30s focal length %.1f px: estimate after 1 s %.1f px (%+.1f %%), "
                    "after 10 s %.1f px (%+.1f %%)\n",
                    "", trueFocal, atOneSecond, 100.0 * (atOneSecond / trueFocal - 1.0),
                    guessing.focalLength(), 100.0 * (guessing.focalLength() / trueFocal - 1.0));
    }
}

void occludedRuns(const RoomRenderer& renderer, const SimulatedEnvironment& env, const Camera& c,
                  std::mt19937& rng) {
    const EnvironmentMarker& truth = env.markers[0];
    const CameraIntrinsics k = c.intrinsics();
    const float w = truth.width / 2, h = truth.height() / 2;
    // Over a corner (20 %), along a side (30 %), in the middle (40 %) of the marker.
    const auto blob = [](Vec2 centre, Vec2 half, float turn) {
        std::vector<Vec2> outline;
        for (int i = 0; i < 24; ++i) {
            const float a = 6.2832f * static_cast<float>(i) / 24.0f;
            // A lumpy ellipse: a hand, a phone, a mug's shadow.
            const float r = 1.0f + 0.12f * std::sin(3.0f * a + turn);
            const Vec2 p(half.x * r * std::cos(a), half.y * r * std::sin(a));
            const float c = std::cos(turn), s = std::sin(turn);
            outline.emplace_back(centre + Vec2(c * p.x - s * p.y, s * p.x + c * p.y));
        }
        return outline;
    };
    struct Case {
        const char* name;
        Occluder occluder;
    };
    // Half-axes that cover the share of the marker named (an ellipse's area is pi a b; the
    // part off the marker's edge is counted out by the ellipse's placement).
    const Case cases[] = {
        {"occluded 20 % (a corner)", {blob(Vec2(-w, h), Vec2(1.0f * w, 1.0f * h), 0.3f), 11, 90}},
        {"occluded 30 % (a side)", {blob(Vec2(w, 0.0f), Vec2(0.76f * w, 1.0f * h), 0.1f), 12, 170}},
        {"occluded 40 % (the middle)",
         {blob(Vec2(0.2f * w, -0.25f * h), Vec2(0.75f * w, 0.62f * h), 0.8f), 13, 60}},
    };
    for (const Case& cs : cases) {
        // Its share of the marker, measured on a face-on view's pixels.
        {
            const Pose above = viewOf(truth.pose.position, 0.5f, 0.0f, 0.0f, Vec3(0.0f), 0.0f);
            std::vector<cv::Point> marker, object;
            for (const cv::Point2f& p : trueCorners(truth, above, k)) {
                marker.emplace_back(cvRound(p.x), cvRound(p.y));
            }
            for (Vec2 p : cs.occluder.outline) {
                const cv::Point2f q = project(truth, p, above, k);
                object.emplace_back(cvRound(q.x), cvRound(q.y));
            }
            cv::Mat a = cv::Mat::zeros(c.height, c.width, CV_8U), b = a.clone();
            cv::fillConvexPoly(a, marker, cv::Scalar(255));
            cv::fillPoly(b, std::vector<std::vector<cv::Point>>{object}, cv::Scalar(255));
            std::printf("  %-30s covers %.0f %% of the marker\n", cs.name,
                        100.0 * cv::countNonZero(a & b) / std::max(1, cv::countNonZero(a)));
        }
        Degradation d;
        d.occluder = &cs.occluder;
        // Found in the first second, then the object is laid on it while it is followed.
        MarkerTracker orbit(database(env));
        Errors e;
        std::vector<double> corner;
        for (int i = 0; i < 300; ++i) {
            const double t = i / 30.0;
            const Pose camera = orbitCamera(truth.pose.position, t, 10.0, c.reach());
            const cv::Mat gray =
                picture(renderer, env, c, camera, i >= 30 ? d : Degradation{}, rng);
            const MarkerObservation& o = orbit.process(gray, k, t, camera)[0];
            e.add(o, truth, camera);
            if (o.found && i >= 30) {
                corner.push_back(cornerError(o.corners, trueCorners(truth, camera, k)));
            }
        }
        e.print(std::string(cs.name) + ", orbit");
        std::printf("  %-30s covered: corner error median %.2f px p95 %.2f px max %.2f px; %ld "
                    "full detections\n",
                    "", percentile(corner, 0.5), percentile(corner, 0.95), percentile(corner, 1.0),
                    orbit.detections());
        // The same picture 300 times: what the detection found must stay where it is.
        const Pose still =
            viewOf(truth.pose.position, 0.45f * c.reach(), 30.0f, 250.0f, Vec3(0.0f), 5.0f);
        const cv::Mat gray = picture(renderer, env, c, still, d, rng);
        if (const char* dump = std::getenv("FLOWLENS_BENCH_DUMP")) {
            cv::imwrite(std::string(dump) + "/" + std::string(cs.name).substr(9, 4) + "still.png",
                        gray);
        }
        const std::vector<cv::Point2f> expected = trueCorners(truth, still, k);
        MarkerTracker held(database(env));
        std::vector<double> drift;
        int found = 0;
        double first = NAN;
        for (int i = 0; i < 300; ++i) {
            // A copy each time: the tracker must look again rather than see the same buffer.
            const MarkerObservation& o = held.process(gray.clone(), k, i / 30.0, still)[0];
            if (!o.found && g_why && i == 0) {
                std::printf("    not taken: %s\n", o.reason.c_str());
            }
            if (o.found) {
                ++found;
                const double error = cornerError(o.corners, expected);
                first = std::isnan(first) ? error : first;
                drift.push_back(error);
            }
        }
        std::printf("  %-30s found %d/300; corner error first %.2f px, max %.2f px, last %.2f px\n",
                    (std::string(cs.name) + ", still").c_str(), found, first,
                    percentile(drift, 1.0), drift.empty() ? NAN : drift.back());
    }
}

void runMarker(const char* name, const MarkerPicture& pic, const Camera& c, int viewCount,
               unsigned seed, const Plan& plan) {
    const SimulatedEnvironment env = room(pic);
    const RoomRenderer renderer(env);
    const EnvironmentMarker& truth = env.markers[0];
    const CameraIntrinsics k = c.intrinsics();
    MarkerTracker tracker(database(env), unfiltered());
    std::mt19937 rng(seed);
    std::printf("\n%s marker (%d x %d picture, %.2f x %.2f m) at %d x %d\n", name, pic.width,
                pic.height, truth.width, truth.height(), c.width, c.height);

    const std::vector<View> views = detectionViews(viewCount, rng, truth.pose.position, c.reach());
    std::vector<double> detectMs;
    if (plan.has("clean")) {
        Errors all, near, mid, far, steep;
        for (const View& v : views) {
            const cv::Mat gray = picture(renderer, env, c, v.camera, {}, rng);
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
        std::printf("  full detection median %.2f ms p95 %.2f ms\n", percentile(detectMs, 0.5),
                    percentile(detectMs, 0.95));
    }
    if (plan.has("degraded")) {
        const Degradation degradations[] = {
            {5.0, 0, 0.0}, {0.0, 5, 0.0}, {0.0, 0, 0.3}, {5.0, 5, 0.3}};
        const char* names[] = {"noise 5/255", "motion blur 5 px", "30 % covered", "all three"};
        for (int d = 0; d < 4; ++d) {
            singleViews(tracker, renderer, env, c, k, views, degradations[d], rng).print(names[d]);
        }
    }
    if (plan.has("size")) {
        sizeViews(renderer, env, c, viewCount, rng);
    }
    if (plan.has("light")) {
        lightViews(renderer, env, c, views, rng);
    }
    if (plan.has("lens")) {
        lensViews(pic, c, viewCount / 2, seed, plan.quick);
    }
    if (plan.quick) {
        return;
    }

    if (plan.has("still")) {
        // A still camera with sensor noise: the spread of the estimated position.
        for (bool filtered : {false, true}) {
            TrackerSettings s;
            s.filterPose = filtered;
            MarkerTracker still(database(env), s);
            const Pose camera =
                viewOf(truth.pose.position, 0.5f * c.reach(), 30.0f, 250.0f, Vec3(0.0f), 5.0f);
            std::vector<Vec3> positions;
            for (int i = 0; i < 300; ++i) {
                const cv::Mat gray = picture(renderer, env, c, camera, {2.0, 0, 0.0}, rng);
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
            std::printf("  still camera at 0.5 m, %s: position spread %.3f mm (sd), found "
                        "%zu/270, bias %.2f mm\n",
                        filtered ? "filtered  " : "unfiltered", sd * 1000.0, positions.size(),
                        glm::length(mean - truth.pose.position) * 1000.0);
        }
    }

    if (plan.has("orbit")) {
        // The orbit: followed by tracking, with the filter on; clean, then with every
        // degradation.
        for (const bool degraded : {false, true}) {
            MarkerTracker orbit(database(env));
            Errors e;
            std::vector<double> trackedMs, frameMs;
            for (int i = 0; i < 600; ++i) {
                const double t = i / 30.0;
                const Pose camera = orbitCamera(truth.pose.position, t, 20.0, c.reach());
                const cv::Mat gray =
                    picture(renderer, env, c, camera,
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
            std::printf("  orbit: %ld full detections, %ld tracked frames; per frame mean %.2f "
                        "ms, p95 %.2f ms (a 30 fps video needs < 33.3 ms)\n",
                        orbit.detections(), orbit.trackedFrames(),
                        std::accumulate(frameMs.begin(), frameMs.end(), 0.0) / frameMs.size(),
                        percentile(frameMs, 0.95));
            if (!degraded && !detectMs.empty()) {
                // The baseline: converting one RGBA picture to gray, in this run.
                std::vector<unsigned char> rgba(static_cast<std::size_t>(c.width) * c.height * 4,
                                                128);
                std::vector<double> baseline;
                for (int i = 0; i < 200; ++i) {
                    const auto start = Clock::now();
                    const cv::Mat g = grayFromBottomUpRgba(rgba.data(), c.width, c.height);
                    baseline.push_back(msSince(start));
                }
                const double base = percentile(baseline, 0.5);
                std::printf("  time per %dx%d picture, one core: full detection median %.2f ms "
                            "p95 %.2f ms (target 15), tracked frame median %.2f ms p95 %.2f ms "
                            "(target 3); baseline gray conversion %.3f ms: detection %.0fx, "
                            "tracked %.0fx the baseline\n",
                            c.width, c.height, percentile(detectMs, 0.5),
                            percentile(detectMs, 0.95), percentile(trackedMs, 0.5),
                            percentile(trackedMs, 0.95), base, percentile(detectMs, 0.5) / base,
                            percentile(trackedMs, 0.5) / base);
            }
        }
    }
    if (plan.has("occluded")) {
        occludedRuns(renderer, env, c, rng);
    }
}

void runEmpty(const MarkerPicture& pic, const MarkerPicture& other, const Camera& c, int count,
              unsigned seed) {
    SimulatedEnvironment env = room(pic);
    env.markers.push_back(env.markers[0]);
    env.markers[1].databaseIndex = 1;
    env.markers[1].picture = other;
    MarkerTracker tracker(database(env));
    env.markers.clear(); // the pictures show the room without them
    const RoomRenderer renderer(env);
    const CameraIntrinsics k = c.intrinsics();
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f), height(0.1f, 1.6f);
    int falseDetections = 0;
    std::vector<double> ms;
    for (int i = 0; i < count; ++i) {
        const Vec3 position(2.0f * unit(rng), height(rng), 2.0f * unit(rng));
        const Vec3 target(0.8f * unit(rng), -0.75f * (unit(rng) + 1.0f) * 0.5f, 0.8f * unit(rng));
        const Pose camera{position, math::lookRotation(target - position, Vec3(0, 1, 0))};
        const cv::Mat gray = picture(renderer, env, c, camera, {i % 2 ? 5.0 : 0.0, 0, 0.0}, rng);
        tracker.reset();
        const auto start = Clock::now();
        for (const MarkerObservation& o : tracker.process(gray, k, 0.0, camera)) {
            falseDetections += o.found ? 1 : 0;
        }
        ms.push_back(msSince(start));
    }
    std::printf("\nfalse detections on %d pictures of the room without markers at %d x %d (both "
                "markers in the database, half with noise): %d; search median %.2f ms p95 "
                "%.2f ms\n",
                count, c.width, c.height, falseDetections, percentile(ms, 0.5),
                percentile(ms, 0.95));
}

} // namespace

int main(int argc, char** argv) {
    std::string photo = "/usr/share/doc/opencv-doc/examples/data/graf1.png";
    int views = 400;
    unsigned seed = 7;
    std::string marker;
    Plan plan;
    std::vector<Camera> cameras;
    for (int i = 1; i < argc; ++i) {
        const bool valued = i + 1 < argc;
        if (std::strcmp(argv[i], "--quick") == 0) {
            plan.quick = true;
        } else if (std::strcmp(argv[i], "--why") == 0) {
            g_why = true;
        } else if (valued && std::strcmp(argv[i], "--photo") == 0) {
            photo = argv[++i];
        } else if (valued && std::strcmp(argv[i], "--views") == 0) {
            views = std::max(1, std::atoi(argv[++i]));
        } else if (valued && std::strcmp(argv[i], "--seed") == 0) {
            seed = static_cast<unsigned>(std::atoi(argv[++i]));
        } else if (valued && std::strcmp(argv[i], "--marker") == 0) {
            marker = argv[++i];
        } else if (valued && std::strcmp(argv[i], "--size") == 0) {
            Camera c;
            if (std::sscanf(argv[++i], "%dx%d", &c.width, &c.height) != 2 || c.width < 64 ||
                c.height < 64) {
                std::fprintf(stderr, "--size takes WIDTHxHEIGHT, such as 640x480\n");
                return 2;
            }
            cameras.push_back(c);
        } else if (valued && std::strcmp(argv[i], "--only") == 0) {
            std::stringstream list(argv[++i]);
            for (std::string item; std::getline(list, item, ',');) {
                plan.only.insert(item);
            }
        } else {
            std::fprintf(stderr, "unknown option %s\n", argv[i]);
            return 2;
        }
    }
    if (cameras.empty()) {
        cameras = {Camera{640, 480, kFieldOfView}, Camera{1280, 720, kFieldOfView}};
    }
    cv::setNumThreads(1);
    const MarkerPicture pattern = MarkerPattern::generate(0);
    for (const Camera& c : cameras) {
        if (marker.empty() || marker == "default") {
            runMarker("default (generated pattern 0)", pattern, c, views, seed, plan);
        }
        if (marker.empty() || marker == "phone") {
            runMarker("phone (the textured phone marker 0)", PhoneMarker::generate(0), c, views,
                      seed, plan);
        }
        if (marker.empty() || marker == "photo") {
            runMarker(("photographic (" + photo + ")").c_str(), pictureFromFile(photo), c, views,
                      seed, plan);
        }
        if (!plan.quick && plan.has("empty")) {
            runEmpty(pattern, pictureFromFile(photo), c, 1000, seed);
        }
    }
    return 0;
}
