/*
 * Turns each environment marker into a tracker reference with a gray picture, in the same order.
 */
#include "platform/backends/vision/EnvironmentMarkers.h"

#include <opencv2/imgproc.hpp>

namespace flowlens {

std::vector<MarkerReference> markerDatabase(const std::vector<EnvironmentMarker>& markers) {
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
        // A marker with missing or too few pixels is still added, with an empty picture, which
        // MarkerModel's constructor refuses by throwing.
        refs.push_back(MarkerReference{m.databaseIndex, m.width, gray});
    }
    return refs;
}

} // namespace flowlens
