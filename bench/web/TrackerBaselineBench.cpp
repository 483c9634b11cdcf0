// The native side of the tracker's browser bench (scripts/bench-web.sh): the marker tracker over
// the pictures of a Y4M video (the fake camera's, scripts/web/make-camera-video.mjs), in order,
// `rounds` times, each picture timed (wall clock, as the browser's worker times it): once in
// order (the pictures only followed count), once each found afresh (the tracker reset before
// it; the pictures the marker was found in count). Prints JSON: the median time of each kind
// and how many pictures it had.
//   flowlens_tracker_baseline_bench MARKER.png WIDTH_METRES VIDEO.y4m FX FY CX CY ROUNDS
#include "platform/backends/vision/MarkerTracker.h"

#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

double median(std::vector<double> v) {
    if (v.empty()) {
        return 0.0;
    }
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 9) {
        std::fprintf(stderr, "usage: %s MARKER.png WIDTH_METRES VIDEO.y4m FX FY CX CY ROUNDS\n",
                     argv[0]);
        return 2;
    }
    flowlens::MarkerReference reference;
    reference.image = cv::imread(argv[1], cv::IMREAD_COLOR);
    reference.width = std::strtof(argv[2], nullptr);
    std::ifstream in(argv[3], std::ios::binary);
    const std::vector<char> video((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
    int width = 0;
    int height = 0;
    const auto header = std::find(video.begin(), video.end(), '\n');
    const std::string first(video.begin(), header);
    if (reference.image.empty() ||
        std::sscanf(first.c_str(), "YUV4MPEG2 W%d H%d", &width, &height) != 2 || width <= 0 ||
        height <= 0) {
        std::fprintf(stderr, "tracker bench: cannot read %s or %s\n", argv[1], argv[3]);
        return 1;
    }
    // Each frame: "FRAME\n", the brightness plane, then the two colour planes of 4:2:0.
    const std::size_t plane = std::size_t(width) * std::size_t(height);
    const std::size_t frameBytes = 6 + plane + 2 * (plane / 4);
    const std::size_t start = std::size_t(header - video.begin()) + 1;
    const std::size_t frames = (video.size() - start) / frameBytes;

    flowlens::CameraIntrinsics k;
    k.width = width;
    k.height = height;
    k.fx = std::strtod(argv[4], nullptr);
    k.fy = std::strtod(argv[5], nullptr);
    k.cx = std::strtod(argv[6], nullptr);
    k.cy = std::strtod(argv[7], nullptr);
    const int rounds = std::max(1, std::atoi(argv[8]));

    // Following: the pictures in order, the ones that ran no full detection. Detection: every
    // picture found afresh (the tracker reset before it), the ones the marker was found in.
    flowlens::MarkerTracker tracker({reference});
    std::vector<double> detection;
    std::vector<double> following;
    double time = 0.0;
    const auto timed = [&](const cv::Mat& gray) {
        const auto began = std::chrono::steady_clock::now();
        tracker.process(gray, k, time);
        time += 1.0 / 15.0;
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began)
            .count();
    };
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t f = 0; f < frames; ++f) {
            // The tracker keeps its own copy of a picture; the buffer is the video's.
            const cv::Mat gray(height, width, CV_8UC1,
                               const_cast<char*>(video.data() + start + f * frameBytes + 6));
            const long detections = tracker.detections();
            const double ms = timed(gray);
            if (tracker.detections() == detections) {
                following.push_back(ms);
            }
        }
        for (std::size_t f = 0; f < frames; ++f) {
            const cv::Mat gray(height, width, CV_8UC1,
                               const_cast<char*>(video.data() + start + f * frameBytes + 6));
            tracker.reset();
            const double ms = timed(gray);
            if (tracker.observations().front().found) {
                detection.push_back(ms);
            }
        }
    }
    std::printf("{\"detection\": {\"median\": %.4f, \"count\": %zu}, "
                "\"following\": {\"median\": %.4f, \"count\": %zu}}\n",
                median(detection), detection.size(), median(following), following.size());
    return 0;
}
