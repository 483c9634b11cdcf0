// The real program and its camera input module: OpenCV's video and picture input (videoio,
// imgcodecs, and FFmpeg, GStreamer, GDAL behind them) is loaded when a camera or a video is
// opened, so a run without --camera never maps it.
#include "tests/cli/ProgramRun.h"

#include <gtest/gtest.h>

#include <opencv2/videoio.hpp>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

using flowlens::test::runProgram;
using flowlens::test::shellQuoted;

TEST(CameraInputModuleTest, ARunMapsOpenCvsVideoInputOnlyWhenItOpensACamera) {
    const fs::path program = FLOWLENS_PROGRAM;
    const fs::path dir =
        fs::temp_directory_path() / ("flowlens-camera-module-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::ofstream(dir / "frames.flowlens") << "frames 3\n";
    {
        cv::VideoWriter writer((dir / "grey.avi").string(),
                               cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 30.0, cv::Size(64, 48));
        ASSERT_TRUE(writer.isOpened()) << "OpenCV cannot write a Motion-JPEG video here";
        for (int i = 0; i < 3; ++i) {
            writer.write(cv::Mat(48, 64, CV_8UC3, cv::Scalar(40 * i, 90, 160)));
        }
    }
    const std::string run = shellQuoted(program) + " run --headless --offline --data-dir " +
                            shellQuoted(dir / "data") + " --script " +
                            shellQuoted(dir / "frames.flowlens");
    const char* const videoLibraries[] = {"libopencv_videoio", "libopencv_imgcodecs", "libavcodec",
                                          "flowlens_camera_input"};

    const auto links = runProgram("ldd " + shellQuoted(program));
    ASSERT_EQ(links.status, 0) << links.output;
    // The loader names every library it maps, those loaded later by dlopen too.
    const auto plain = runProgram("LD_DEBUG=files " + run);
    ASSERT_EQ(plain.status, 0) << plain.output.substr(plain.output.size() - 2000);
    ASSERT_NE(plain.output.find("libopencv_core"), std::string::npos) << "LD_DEBUG said nothing";
    for (const char* library : videoLibraries) {
        EXPECT_EQ(links.output.find(library), std::string::npos) << library;
        EXPECT_EQ(plain.output.find(library), std::string::npos) << library;
    }

    const auto camera =
        runProgram("LD_DEBUG=files " + run + " --camera " + shellQuoted(dir / "grey.avi"));
    ASSERT_EQ(camera.status, 0) << camera.output.substr(camera.output.size() - 2000);
    for (const char* library : videoLibraries) {
        EXPECT_NE(camera.output.find(library), std::string::npos) << library;
    }

    // The program alone in a folder of its own: without the module a camera is a clear error.
    fs::create_directories(dir / "bin");
    fs::copy_file(program, dir / "bin" / "flowlens");
    const auto alone = runProgram(
        shellQuoted(dir / "bin" / "flowlens") + " run --headless --offline" + " --data-dir " +
        shellQuoted(dir / "data") + " --script " + shellQuoted(dir / "frames.flowlens") +
        " --camera " + shellQuoted(dir / "grey.avi"));
    EXPECT_NE(alone.status, 0);
    EXPECT_NE(alone.output.find("flowlens cannot open cameras, videos or pictures: the module"),
              std::string::npos)
        << alone.output;
    fs::remove_all(dir);
}

} // namespace
