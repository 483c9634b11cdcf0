#pragma once
// A camera or a video file read through OpenCV: "/dev/videoN" or a bare number N is a V4L2
// device, anything else a video file.
//
// Thread: one at a time.
#include <opencv2/core.hpp>

#include <memory>
#include <string>

namespace cv {
class VideoCapture;
}

namespace flowlens {

class VideoSource {
public:
    // Opens `source`; nothing, with `error` naming the source and the fault ("--camera X: ..."),
    // when there is no such file or device or it cannot be read as a video.
    static std::unique_ptr<VideoSource> open(const std::string& source, std::string& error);
    ~VideoSource();

    // The next picture (8-bit, 1, 3 or 4 channels as the source gives them); false at the end
    // of a file or when the source fails.
    bool read(cv::Mat& picture);
    bool isFile() const { return m_file; }
    // The file's frame rate (30 when it does not say).
    double framesPerSecond() const { return m_framesPerSecond; }
    const std::string& name() const { return m_name; }

private:
    VideoSource() = default;

    std::unique_ptr<cv::VideoCapture> m_capture;
    std::string m_name;
    bool m_file = false;
    double m_framesPerSecond = 30.0;
};

} // namespace flowlens
