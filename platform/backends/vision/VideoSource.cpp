/*
 * Turns a source string into an open picture stream. The text alone decides between camera and
 * file: what parses as a device number is a camera, the rest must be a regular file. Only after
 * these checks is the input module asked for a stream, which read() then draws from.
 */
#include "platform/backends/vision/VideoSource.h"

#include "platform/backends/vision/CameraInputModule.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>

namespace flowlens {

namespace {

// "/dev/video2" or "2" → 2; −1 for anything else.
int deviceNumber(const std::string& source) {
    std::string digits = source;
    if (digits.rfind("/dev/video", 0) == 0) {
        digits = digits.substr(10);
    }
    // The limit of four digits keeps std::stoi in range. "12345", "2a" and a bare "/dev/video" all
    // give −1 and are then handled as file paths.
    if (digits.empty() || digits.size() > 4 ||
        !std::all_of(digits.begin(), digits.end(),
                     [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
        return -1;
    }
    return std::stoi(digits);
}

} // namespace

Result<std::unique_ptr<VideoSource>> VideoSource::open(const std::string& source) {
    std::unique_ptr<VideoSource> s(new VideoSource());
    s->m_name = source;
    const int device = deviceNumber(source);
    std::error_code ec;
    // Only a full device path is looked up here; for a bare "2" it is left to openDevice() to
    // fail.
    if (device >= 0 && source.rfind("/dev/", 0) == 0 && !std::filesystem::exists(source, ec)) {
        return failure("--camera " + source + ": no such camera");
    }
    if (device < 0 && !std::filesystem::is_regular_file(source, ec)) {
        // Something that is there but no file (a folder, /dev/null) is named for what it is.
        return failure("--camera " + source +
                       (std::filesystem::is_directory(source, ec)
                            ? ": a folder, not a video file or camera"
                        : std::filesystem::exists(source, ec) ? ": not a video file or camera"
                                                              : ": no such video file or camera"));
    }
    s->m_file = device < 0;
    auto input = CameraInputModule::input();
    if (!input) {
        return failure("--camera " + source + ": " + input.error());
    }
    auto stream = s->m_file ? input.value()->openFile(source) : input.value()->openDevice(device);
    if (!stream) {
        return failure("--camera " + source + ": " + stream.error());
    }
    s->m_stream = std::move(stream).value();
    const double fps = s->m_stream->framesPerSecond();
    // A rate that is NaN, zero, negative or at least 1000 is dropped, and the default of 30 stays.
    if (std::isfinite(fps) && fps > 0.0 && fps < 1000.0) {
        s->m_framesPerSecond = fps;
    }
    return s;
}

VideoSource::~VideoSource() = default;

bool VideoSource::read(cv::Mat& picture) {
    // An empty picture or one that is not 8-bit ends the reading too.
    return m_stream->read(picture) && !picture.empty() && picture.depth() == CV_8U;
}

} // namespace flowlens
