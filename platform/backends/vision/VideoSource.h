#pragma once
// A camera or a video file read through OpenCV: "/dev/videoN" or a bare number N is a V4L2
// device, anything else a video file. OpenCV's video input lives in the module
// flowlens_camera_input, loaded by the first open() (CameraInputModule): a run that opens no
// camera maps none of it.
//
// Thread: one at a time.
#include "platform/backends/vision/CameraInput.h"

#include <memory>
#include <string>

namespace flowlens {

class VideoSource {
public:
    // Opens `source`; a failure naming the source and the fault ("--camera X: ...") when there
    // is no such file or device, it cannot be read as a video, or the camera input module is
    // missing.
    static Result<std::unique_ptr<VideoSource>> open(const std::string& source);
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

    std::unique_ptr<VideoStream> m_stream;
    std::string m_name;
    bool m_file = false;
    double m_framesPerSecond = 30.0;
};

} // namespace flowlens
