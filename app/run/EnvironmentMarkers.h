#pragma once
// The marker database of a simulated environment's markers, for the tracker: the same pictures
// the room draws (and a user prints), with their widths and database indices. Header-only, so
// that tests and benchmarks use it without the program around it.
#include "platform/backends/simulated_ar/SimulatedEnvironment.h"
#include "platform/backends/vision/MarkerModel.h"

#include <opencv2/imgproc.hpp>

#include <vector>

namespace flowlens {

inline std::vector<MarkerReference> markerDatabase(const std::vector<EnvironmentMarker>& markers) {
    std::vector<MarkerReference> refs;
    for (const EnvironmentMarker& m : markers) {
        cv::Mat gray;
        if (m.picture.width > 0 && m.picture.height > 0 &&
            m.picture.rgba.size() >=
                static_cast<std::size_t>(m.picture.width) * m.picture.height * 4) {
            // OpenCV only reads through this header.
            const cv::Mat rgba(m.picture.height, m.picture.width, CV_8UC4,
                               const_cast<unsigned char*>(m.picture.rgba.data()));
            cv::cvtColor(rgba, gray, cv::COLOR_RGBA2GRAY);
        }
        refs.push_back(MarkerReference{m.databaseIndex, m.width, gray});
    }
    return refs;
}

} // namespace flowlens
