#include "platform/backends/vision/CameraIntrinsics.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <fstream>
#include <sstream>

namespace flowlens {

CameraIntrinsics CameraIntrinsics::fromFieldOfView(double verticalFieldOfView, int width,
                                                   int height) {
    CameraIntrinsics c;
    c.width = width;
    c.height = height;
    c.fx = c.fy = height / (2.0 * std::tan(verticalFieldOfView * CV_PI / 360.0));
    c.cx = width * 0.5 - 0.5;
    c.cy = height * 0.5 - 0.5;
    return c;
}

CameraIntrinsics CameraIntrinsics::scaledTo(int newWidth, int newHeight) const {
    if (newWidth == width && newHeight == height) {
        return *this;
    }
    CameraIntrinsics c = *this;
    const double sx = static_cast<double>(newWidth) / width;
    const double sy = static_cast<double>(newHeight) / height;
    c.width = newWidth;
    c.height = newHeight;
    c.fx *= sx;
    c.fy *= sy;
    // Pixel centres sit half a pixel in from the picture's edge at either size.
    c.cx = (cx + 0.5) * sx - 0.5;
    c.cy = (cy + 0.5) * sy - 0.5;
    return c;
}

cv::Mat CameraIntrinsics::distortionCoefficients() const {
    cv::Mat d(1, 5, CV_64F);
    for (int i = 0; i < 5; ++i) {
        d.at<double>(0, i) = distortion[static_cast<std::size_t>(i)];
    }
    return d;
}

IntrinsicsResult readIntrinsicsFile(const std::string& path) {
    IntrinsicsResult r;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        r.error = path + ": cannot open the intrinsics file";
        return r;
    }
    std::stringstream text;
    text << in.rdbuf();
    const nlohmann::json j = nlohmann::json::parse(text.str(), nullptr, false);
    if (j.is_discarded() || !j.is_object()) {
        r.error = path + ": not a JSON object";
        return r;
    }
    CameraIntrinsics& c = r.intrinsics;
    auto number = [&](const char* name, double& out, bool positive) {
        if (!r.error.empty()) {
            return;
        }
        const auto it = j.find(name);
        if (it == j.end() || !it->is_number() || !std::isfinite(it->get<double>()) ||
            (positive && it->get<double>() <= 0.0)) {
            r.error =
                path + ": " + name + ": expected a " + (positive ? "positive " : "") + "number";
            return;
        }
        out = it->get<double>();
    };
    double width = 0.0, height = 0.0;
    number("width", width, true);
    number("height", height, true);
    number("fx", c.fx, true);
    number("fy", c.fy, true);
    number("cx", c.cx, false);
    number("cy", c.cy, false);
    if (!r.error.empty()) {
        return r;
    }
    if (width != std::floor(width) || height != std::floor(height) || width > 100000 ||
        height > 100000) {
        r.error = path + ": width and height must be whole numbers of pixels";
        return r;
    }
    c.width = static_cast<int>(width);
    c.height = static_cast<int>(height);
    if (const auto it = j.find("distortion"); it != j.end()) {
        if (!it->is_array() || it->size() > 5) {
            r.error = path + ": distortion: expected up to 5 numbers (k1, k2, p1, p2, k3)";
            return r;
        }
        for (std::size_t i = 0; i < it->size(); ++i) {
            if (!(*it)[i].is_number()) {
                r.error = path + ": distortion[" + std::to_string(i) + "]: expected a number";
                return r;
            }
            c.distortion[i] = (*it)[i].get<double>();
        }
    }
    if (const auto it = j.find("rms"); it != j.end() && it->is_number()) {
        c.rms = it->get<double>();
    }
    return r;
}

std::string intrinsicsJson(const CameraIntrinsics& c) {
    nlohmann::ordered_json j;
    j["width"] = c.width;
    j["height"] = c.height;
    j["fx"] = c.fx;
    j["fy"] = c.fy;
    j["cx"] = c.cx;
    j["cy"] = c.cy;
    j["distortion"] = c.distortion;
    j["rms"] = c.rms;
    return j.dump(2) + "\n";
}

} // namespace flowlens
