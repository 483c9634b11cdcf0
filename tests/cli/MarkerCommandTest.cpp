// flowlens marker prints the marker the trackers are given: with --marker phone the textured
// phone marker, pixel for pixel, at the environment's width.
#include "ProgramRun.h"

#include "platform/backends/simulated_ar/PhoneMarker.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <filesystem>
#include <string>

#include <unistd.h>

namespace flowlens::cli {
namespace {

using flowlens::test::runProgram;

// The folder's name carries the process id, so test processes running side by side do not write
// into each other's pictures.
class MarkerCommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder = std::filesystem::temp_directory_path() /
                 ("flowlens-marker-command-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder);
    }
    void TearDown() override { std::filesystem::remove_all(folder); }
    // The arguments join the command line unquoted, so paths passed here must hold no spaces or
    // shell characters.
    std::string marker(const std::string& arguments) const {
        return std::string(FLOWLENS_PROGRAM) + " marker " + arguments;
    }
    std::filesystem::path folder;
};

TEST_F(MarkerCommandTest, ThePhoneMarkerIsPrintedAsTheTrackersSeeIt) {
    for (const int index : {0, 1}) {
        SCOPED_TRACE(index);
        const std::filesystem::path png = folder / ("phone" + std::to_string(index) + ".png");
        const auto outcome = runProgram(marker("--marker phone --index " + std::to_string(index) +
                                               " --dpi 100 --out " + png.string()));
        ASSERT_EQ(outcome.status, 0) << outcome.output;
        EXPECT_NE(outcome.output.find("200.0 mm wide"), std::string::npos) << outcome.output;
        // imread gives an empty image when it cannot read the file; the width check below then
        // stops the test before any pixel is accessed.
        const cv::Mat decoded = cv::imread(png.string(), cv::IMREAD_GRAYSCALE);
        // 200 mm at 100 dpi: 787 pixels, two per picture pixel.
        ASSERT_EQ(decoded.cols, 2 * PhoneMarker::kSide);
        // The same index given to the program regenerates the expected picture here, so no
        // reference image is stored.
        const MarkerPicture p = PhoneMarker::generate(static_cast<std::uint64_t>(index));
        int differing = 0;
        for (int y = 0; y < p.height; ++y) {
            for (int x = 0; x < p.width; ++x) {
                // Rows follow each other with four bytes per pixel; only the first channel is
                // compared, which suits a picture whose colour channels are equal.
                const int grey =
                    p.rgba[(static_cast<std::size_t>(y) * p.width + static_cast<std::size_t>(x)) *
                           4];
                // Each picture pixel fills a 2 x 2 block, sampled at its lower left: x = 5, y = 3
                // is read at row 7, column 10. Mismatches are counted, so a wrong picture gives
                // one failure instead of thousands.
                differing += decoded.at<unsigned char>(2 * y + 1, 2 * x) != grey ? 1 : 0;
            }
        }
        EXPECT_EQ(differing, 0);
    }
    // The room's own marker is another picture, and an unknown set is refused, writing nothing.
    const auto room = runProgram(marker("--out " + (folder / "room.png").string()));
    ASSERT_EQ(room.status, 0) << room.output;
    EXPECT_NE(cv::imread((folder / "room.png").string(), cv::IMREAD_GRAYSCALE).cols,
              2 * PhoneMarker::kSide);
    const auto unknown = runProgram(marker("--marker blocks --out " + (folder / "x.png").string()));
    EXPECT_NE(unknown.status, 0);
    EXPECT_NE(unknown.output.find("--marker"), std::string::npos) << unknown.output;
    EXPECT_FALSE(std::filesystem::exists(folder / "x.png"));
}

} // namespace
} // namespace flowlens::cli
