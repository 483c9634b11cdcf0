// OpenCV's video and picture input, built as the module flowlens_camera_input (CameraInput.h).
#include "platform/backends/vision/CameraInput.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>

namespace flowlens {

namespace {

class CaptureStream final : public VideoStream {
public:
    bool read(cv::Mat& picture) override {
        try {
            return m_capture.read(picture);
        } catch (const cv::Exception&) {
            return false;
        }
    }
    double framesPerSecond() const override { return m_capture.get(cv::CAP_PROP_FPS); }

    cv::VideoCapture m_capture;
};

// Opens the stream with `how`; a failure, `refused` or OpenCV's own text, when OpenCV refuses.
template <class Open>
Result<std::unique_ptr<VideoStream>> openWith(const Open& how, const char* refused) {
    auto stream = std::make_unique<CaptureStream>();
    try {
        if (!how(stream->m_capture) || !stream->m_capture.isOpened()) {
            return failure(refused);
        }
    } catch (const cv::Exception& e) {
        return failure(e.what());
    }
    return std::unique_ptr<VideoStream>(std::move(stream));
}

class OpenCvCameraInput final : public CameraInput {
public:
    Result<std::unique_ptr<VideoStream>> openFile(const std::string& path) const override {
        // Files through FFmpeg only: the other back ends' probes (GStreamer and the like) print
        // errors for a file they cannot read and keep memory they never free.
        return openWith([&](cv::VideoCapture& c) { return c.open(path, cv::CAP_FFMPEG); },
                        "not a video that can be read");
    }
    Result<std::unique_ptr<VideoStream>> openDevice(int device) const override {
        return openWith([&](cv::VideoCapture& c) { return c.open(device, cv::CAP_V4L2); },
                        "the camera cannot be opened");
    }
    cv::Mat readGrayPicture(const std::string& path) const override {
        try {
            return cv::imread(path, cv::IMREAD_GRAYSCALE);
        } catch (const cv::Exception&) {
            return {};
        }
    }
};

} // namespace

} // namespace flowlens

extern "C" __attribute__((visibility("default"))) const flowlens::CameraInput*
flowlens_camera_input(int version) {
    static const flowlens::OpenCvCameraInput input;
    return version == flowlens::CameraInput::kVersion ? &input : nullptr;
}
