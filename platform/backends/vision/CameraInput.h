#pragma once
// CameraInput: what the module flowlens_camera_input gives the program: OpenCV's video input
// (video files through FFmpeg, V4L2 cameras) and its picture files. The module is loaded on
// first use (CameraInputModule), so that a run without a camera or a video maps neither OpenCV's
// videoio and imgcodecs nor the hundred-odd libraries they pull in (FFmpeg, GStreamer, GDAL, ...).
//
// The module is built with the program from the same sources and compiler, so C++ types cross
// the boundary as they are (cv::Mat from the one libopencv_core both use); kVersion changes
// whenever this interface does. Nothing here throws: OpenCV's exceptions are caught inside.
//
// Thread: the interface object is stateless and safe from any thread; a stream is used by one
// thread at a time.
#include "platform/core/Result.h"

#include <opencv2/core.hpp>

#include <memory>
#include <string>

namespace flowlens {

// An open video file or camera.
class VideoStream {
public:
    virtual ~VideoStream() = default;
    // The next picture (8-bit, 1, 3 or 4 channels as the source gives them); false at the end
    // of a file or when the source fails.
    virtual bool read(cv::Mat& picture) = 0;
    // The frame rate the source states; 0 when it states none.
    virtual double framesPerSecond() const = 0;
};

class CameraInput {
public:
    static constexpr int kVersion = 2;
    // extern "C" const CameraInput* flowlens_camera_input(int version): the module's object, or
    // null when the module was built for another version of this interface.
    static constexpr const char* kEntryPoint = "flowlens_camera_input";
    using EntryPoint = const CameraInput* (*)(int version);

    virtual ~CameraInput() = default;

    // A video file (FFmpeg) or a V4L2 camera; a failure saying why (without the source's name)
    // when it cannot be opened.
    virtual Result<std::unique_ptr<VideoStream>> openFile(const std::string& path) const = 0;
    virtual Result<std::unique_ptr<VideoStream>> openDevice(int device) const = 0;

    // A picture file (PNG, JPEG, TIFF, ... whatever OpenCV reads) in 8-bit grey; empty when the
    // file cannot be read as a picture.
    virtual cv::Mat readGrayPicture(const std::string& path) const = 0;
};

} // namespace flowlens
