// The marker tracker of the web build, compiled into a WebAssembly module of its own
// (flowlens-tracker.wasm) that runs in a Web Worker (tracker-worker.js is its JavaScript side),
// so that the page's frames never wait for a detection. The page loads it only when marker
// mode first needs a tracker; the app's own module carries no OpenCV.
//
// The worker hands over each picture as RGBA8 or 8-bit grey (rows top to bottom; a camera's
// brightness plane is its grey picture) in a buffer of this module's memory
// (flowlens_tracker_buffer) and reads the observations back as JSON:
//   {"intrinsics": [fx, fy, cx, cy, width, height], "detected": true when a full detection ran,
//    "markers": [{"index": 0, "state": "tracking"|"paused"|"stopped", "found": true,
//                 "pose": {"p": [x, y, z], "q": [w, x, y, z]}, "extent": [w, h]}, ...]}
// Poses are the tracker's camera-relative ones in the engine's axes (the camera at the origin
// looking along +z, y up); "pose" is missing until the marker was first found.
//
// Intrinsics: the ones a frame gives (from an AR session's projection), else those of the
// calibration file given (scaled to the picture), else an estimate (kDefaultLongSideFieldOfView
// across the picture's longer side: the native default camera's view, turned with the phone).
//
// Thread: the worker's one thread.
#include "platform/backends/vision/CameraIntrinsics.h"
#include "platform/backends/vision/MarkerTracker.h"

#include <emscripten/emscripten.h>
#include <nlohmann/json.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using flowlens::CameraIntrinsics;
using flowlens::MarkerReference;
using flowlens::MarkerTracker;

// The default camera's field of view across the longer side of its picture, in degrees: that of
// `flowlens run --camera` without a calibration (45 degrees down a 4:3 picture).
const double kDefaultLongSideFieldOfView =
    2.0 * std::atan(4.0 / 3.0 * std::tan(22.5 * 3.14159265358979323846 / 180.0)) * 180.0 /
    3.14159265358979323846;

struct Worker {
    std::vector<MarkerReference> markers;
    std::unique_ptr<MarkerTracker> tracker;
    std::optional<CameraIntrinsics> calibration;
    std::vector<unsigned char> buffer;
    std::string error;
    std::string result;
};
Worker& worker() {
    static Worker w;
    return w;
}

CameraIntrinsics estimated(int width, int height) {
    const double halfLong = std::tan(kDefaultLongSideFieldOfView * 3.14159265358979323846 / 360.0);
    const double focal = std::max(width, height) / 2.0 / halfLong;
    CameraIntrinsics k;
    k.width = width;
    k.height = height;
    k.fx = k.fy = focal;
    k.cx = width / 2.0 - 0.5;
    k.cy = height / 2.0 - 0.5;
    return k;
}

const char* stateName(flowlens::TrackingState state) {
    switch (state) {
    case flowlens::TrackingState::Tracking:
        return "tracking";
    case flowlens::TrackingState::Paused:
        return "paused";
    case flowlens::TrackingState::Stopped:
        break;
    }
    return "stopped";
}

const char* observationsJson(const std::vector<flowlens::MarkerObservation>& observations,
                             const CameraIntrinsics* k, bool detected = false) {
    nlohmann::json out;
    out["detected"] = detected;
    if (k) {
        out["intrinsics"] = {k->fx, k->fy, k->cx, k->cy, k->width, k->height};
    }
    nlohmann::json markers = nlohmann::json::array();
    for (const flowlens::MarkerObservation& o : observations) {
        nlohmann::json m = {{"index", o.databaseIndex},
                            {"state", stateName(o.state)},
                            {"found", o.found},
                            {"extent", {o.extent.x, o.extent.y}}};
        if (o.hasPose) {
            const flowlens::Pose& p = o.cameraPose;
            m["pose"] = {{"p", {p.position.x, p.position.y, p.position.z}},
                         {"q", {p.rotation.w, p.rotation.x, p.rotation.y, p.rotation.z}}};
        }
        markers.push_back(std::move(m));
    }
    out["markers"] = std::move(markers);
    worker().result = out.dump();
    return worker().result.c_str();
}

} // namespace

extern "C" {

// A buffer of `size` bytes in the module's memory for the next picture or marker.
EMSCRIPTEN_KEEPALIVE unsigned char* flowlens_tracker_buffer(int size) {
    worker().buffer.resize(static_cast<std::size_t>(std::max(size, 0)));
    return worker().buffer.data();
}

// Adds a marker to the database from the buffer (RGBA8, rows top to bottom); the tracker is made
// by flowlens_tracker_start.
EMSCRIPTEN_KEEPALIVE void flowlens_tracker_add_marker(int index, float widthMetres, int width,
                                                      int height) {
    Worker& w = worker();
    if (width <= 0 || height <= 0 ||
        w.buffer.size() < static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4) {
        return;
    }
    cv::Mat rgba(height, width, CV_8UC4, w.buffer.data());
    MarkerReference reference;
    reference.databaseIndex = index;
    reference.width = widthMetres;
    cv::cvtColor(rgba, reference.image, cv::COLOR_RGBA2BGR);
    w.markers.push_back(std::move(reference));
}

// A calibration file's text (`flowlens calibrate`'s JSON) from the buffer; 0 with the reason in
// flowlens_tracker_error() when it is not one.
EMSCRIPTEN_KEEPALIVE int flowlens_tracker_set_calibration() {
    Worker& w = worker();
    const std::string path = "/calibration.json";
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(w.buffer.data(), 1, w.buffer.size(), f);
        std::fclose(f);
    }
    const flowlens::Result<flowlens::CameraIntrinsics> read = flowlens::readIntrinsicsFile(path);
    std::remove(path.c_str());
    if (!read) {
        w.error = read.error();
        return 0;
    }
    w.calibration = read.value();
    return 1;
}

// Makes the tracker from the markers added; 0 with the reason in flowlens_tracker_error().
EMSCRIPTEN_KEEPALIVE int flowlens_tracker_start() {
    Worker& w = worker();
    try {
        w.tracker = std::make_unique<MarkerTracker>(w.markers);
    } catch (const std::exception& e) {
        w.error = e.what();
        return 0;
    }
    w.buffer.clear();
    w.buffer.shrink_to_fit();
    return 1;
}

EMSCRIPTEN_KEEPALIVE const char* flowlens_tracker_error() {
    return worker().error.c_str();
}

// Looks for the markers in the picture in the buffer taken at `time` seconds: `channels` 1 (grey)
// or 4 (RGBA), rows top to bottom, packed. A picture larger than `maxSide` on its longer side
// (when not 0) is scaled down to it first. `fx` > 0 gives the camera's intrinsics for the picture
// as it is; otherwise the calibration's or the estimate. The observations as JSON (above), valid
// until the next call.
EMSCRIPTEN_KEEPALIVE const char* flowlens_tracker_process(int width, int height, int channels,
                                                          int maxSide, double time, double fx,
                                                          double fy, double cx, double cy) {
    Worker& w = worker();
    const bool fits = width > 0 && height > 0 && (channels == 1 || channels == 4) &&
                      w.buffer.size() >= static_cast<std::size_t>(width) *
                                             static_cast<std::size_t>(height) *
                                             static_cast<std::size_t>(channels);
    if (!w.tracker || !fits) {
        return observationsJson(w.tracker ? w.tracker->observations()
                                          : std::vector<flowlens::MarkerObservation>{},
                                nullptr);
    }
    cv::Mat gray;
    if (channels == 4) {
        cv::cvtColor(cv::Mat(height, width, CV_8UC4, w.buffer.data()), gray, cv::COLOR_RGBA2GRAY);
    } else {
        gray = cv::Mat(height, width, CV_8UC1, w.buffer.data());
    }
    CameraIntrinsics k;
    if (fx > 0.0 && fy > 0.0) {
        k.width = width;
        k.height = height;
        k.fx = fx;
        k.fy = fy;
        k.cx = cx;
        k.cy = cy;
    } else if (w.calibration) {
        k = w.calibration->scaledTo(width, height);
    } else {
        k = estimated(width, height);
    }
    if (maxSide > 0 && std::max(width, height) > maxSide) {
        const double scale = double(maxSide) / std::max(width, height);
        const cv::Size size(std::max(1, int(std::lround(width * scale))),
                            std::max(1, int(std::lround(height * scale))));
        cv::Mat smaller;
        cv::resize(gray, smaller, size, 0.0, 0.0, cv::INTER_AREA);
        gray = smaller;
        k = k.scaledTo(size.width, size.height);
    }
    const long detections = w.tracker->detections();
    const auto& observations = w.tracker->process(gray, k, time);
    return observationsJson(observations, &k, w.tracker->detections() != detections);
}

// A moment without a picture: tracked markers pause.
EMSCRIPTEN_KEEPALIVE const char* flowlens_tracker_miss(double time) {
    Worker& w = worker();
    if (!w.tracker) {
        return observationsJson({}, nullptr);
    }
    return observationsJson(w.tracker->miss(time), nullptr);
}

EMSCRIPTEN_KEEPALIVE void flowlens_tracker_stop(int index) {
    if (worker().tracker) {
        worker().tracker->stop(index);
    }
}

// A new session: every marker is never seen again.
EMSCRIPTEN_KEEPALIVE void flowlens_tracker_reset() {
    if (worker().tracker) {
        worker().tracker->reset();
    }
}

} // extern "C"

int main() {
    return 0;
}
