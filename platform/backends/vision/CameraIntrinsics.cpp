#include "platform/backends/vision/CameraIntrinsics.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace flowlens {

CameraIntrinsics CameraIntrinsics::fromFieldOfView(double verticalFieldOfView, int width,
                                                   int height) {
    CameraIntrinsics c;
    c.width = width;
    c.height = height;
    // Dividing by 360 rather than 180 converts degrees to radians and halves the angle at once.
    // For 60 degrees and a height of 480, this is 480 / (2 × tan 30°), about 415.7 pixels.
    c.fx = c.fy = height / (2.0 * std::tan(verticalFieldOfView * CV_PI / 360.0));
    c.cx = width * 0.5 - 0.5;
    c.cy = height * 0.5 - 0.5;
    return c;
}

CameraIntrinsics CameraIntrinsics::scaledTo(int newWidth, int newHeight) const {
    if (newWidth == width && newHeight == height) {
        return *this;
    }
    // The copy keeps the distortion unchanged: OpenCV applies those coefficients to coordinates
    // already divided by the focal length, so they do not depend on the picture's size. The
    // current width and height must not be zero, as both are divisors below.
    CameraIntrinsics c = *this;
    const double sx = static_cast<double>(newWidth) / width;
    const double sy = static_cast<double>(newHeight) / height;
    c.width = newWidth;
    c.height = newHeight;
    c.fx *= sx;
    c.fy *= sy;
    // Pixel centres sit half a pixel in from the picture's edge at either size.
    c.cx = (cx + 0.5) * sx - 0.5;
    // Halving a height of 480 takes cy from 239.5 to 240 × 0.5 − 0.5 = 119.5, still the exact
    // centre.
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

namespace {

// The whole text of a regular file of at most kMaxIntrinsicsFileBytes, or why not. Opened without
// blocking, so that a FIFO named as the file is refused instead of waiting for a writer, and
// checked to be a regular file before anything is read (a device such as /dev/zero never ends).
std::string readSmallRegularFile(const std::string& path, std::string& error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = path + ": cannot open the intrinsics file";
        return {};
    }
    std::string text;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        error = path + ": not a regular file";
    } else if (info.st_size > static_cast<off_t>(kMaxIntrinsicsFileBytes)) {
        error = path + ": " + std::to_string(info.st_size) +
                " bytes; an intrinsics file has at most " + std::to_string(kMaxIntrinsicsFileBytes);
    } else {
        // Read up to one byte past the cap, in case the file grew since fstat().
        char buffer[4096];
        for (;;) {
            const ssize_t got = ::read(fd, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got < 0) {
                error = path + ": cannot read the intrinsics file: " + std::strerror(errno);
                break;
            }
            if (got == 0) {
                break;
            }
            text.append(buffer, static_cast<std::size_t>(got));
            if (text.size() > kMaxIntrinsicsFileBytes) {
                error = path + ": more than " + std::to_string(kMaxIntrinsicsFileBytes) +
                        " bytes; an intrinsics file has at most that";
                break;
            }
        }
    }
    ::close(fd);
    return error.empty() ? text : std::string();
}

} // namespace

namespace {

// The file's intrinsics, or in `error` the first thing wrong with it.
struct IntrinsicsRead {
    CameraIntrinsics intrinsics;
    std::string error;
};

IntrinsicsRead readChecked(const std::string& path) {
    IntrinsicsRead r;
    const std::string text = readSmallRegularFile(path, r.error);
    if (!r.error.empty()) {
        return r;
    }
    nlohmann::json j;
    try {
        j = nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception& e) {
        // e.what() is "[json.exception.parse_error.101] parse error at line 1, column 2: ...".
        const std::string what = e.what();
        const auto cut = what.find("] ");
        r.error =
            path + ": not valid JSON: " + (cut == std::string::npos ? what : what.substr(cut + 2));
        return r;
    }
    if (!j.is_object()) {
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
    if (const Status checked = checkIntrinsics(c); !checked) {
        r.error = path + ": " + checked.error();
    }
    return r;
}

} // namespace

Result<CameraIntrinsics> readIntrinsicsFile(const std::string& path) {
    IntrinsicsRead read = readChecked(path);
    if (!read.error.empty()) {
        return failure(std::move(read.error));
    }
    return read.intrinsics;
}

Status checkIntrinsics(const CameraIntrinsics& c) {
    // Focal lengths far outside these make the pose of a marker a meaningless or non-finite
    // number rather than a poor one; a real lens sees between these angles.
    const double minDegrees = 1.0;
    const double maxDegrees = 179.0;
    const auto degrees = [](double pixels, double focal) {
        return 2.0 * std::atan(pixels / (2.0 * focal)) * 180.0 / CV_PI;
    };
    const double across = degrees(c.width, c.fx);
    const double down = degrees(c.height, c.fy);
    if (!(across >= minDegrees && across <= maxDegrees && down >= minDegrees &&
          down <= maxDegrees)) {
        char text[200];
        std::snprintf(text, sizeof text,
                      "fx %g and fy %g give a field of view of %.2f x %.2f degrees; a camera sees "
                      "between %.0f and %.0f degrees",
                      c.fx, c.fy, across, down, minDegrees, maxDegrees);
        return failure(text);
    }
    // The principal point lies on the picture: a calibrated camera's is near its centre.
    if (!(c.cx >= -0.5 && c.cx <= c.width - 0.5 && c.cy >= -0.5 && c.cy <= c.height - 0.5)) {
        char text[200];
        std::snprintf(text, sizeof text,
                      "the principal point (cx %g, cy %g) is off the %d x %d picture", c.cx, c.cy,
                      c.width, c.height);
        return failure(text);
    }
    return Done{};
}

std::string intrinsicsJson(const CameraIntrinsics& c) {
    // The ordered variant keeps the keys in the order they are inserted here; the plain json type
    // would sort them by name.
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
