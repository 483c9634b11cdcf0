/*
 * Turns pictures of a chessboard into a camera intrinsics file. `addOptions` binds the command
 * line to the fields; `run` then checks them, opens the source and feeds grey pictures to a
 * CameraCalibration, which afterwards solves for the intrinsics. The result is written after it
 * has passed `intrinsicsProblem`, so a failed run leaves an earlier output file as it was up to
 * that point. `run` returns 2 for options it rejects, 1 when the work itself fails and 0 once the
 * file is written.
 */
#include "cli/CalibrateCommand.h"

#include "cli/WholeFile.h"

#include "platform/backends/vision/CameraCalibration.h"
#include "platform/backends/vision/VideoSource.h"

#include <CLI/CLI.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdio>
#include <filesystem>

namespace flowlens::cli {

// Options left out keep the initial values of their fields. The presence of --camera and the 3 to
// 200 range of --views are enforced while the command line is parsed, so `run` does not test them
// again.
void CalibrateCommand::addOptions(CLI::App& command) {
    command.add_option("--camera", camera, "A V4L2 camera (/dev/video0, or 0) or a video file")
        ->required();
    command.add_option("--out", output, "The intrinsics file to write");
    command.add_option("--board", board, "The chessboard's inner corners, COLUMNSxROWS");
    command.add_option("--square", square, "The side of one square in metres");
    command.add_option("--views", views, "Distinct views of the board to calibrate from")
        ->check(CLI::Range(3, 200));
    command.add_option("--max-frames", maxFrames, "Pictures to look at before giving up");
}

int CalibrateCommand::run() const {
    CalibrationSettings settings;
    char x = 0;
    // `%n` stores the number of characters consumed and does not count towards sscanf's result, so
    // a match gives 3. "9x6" sets `used` to 3, the text's length; "9x6abc" also gives 3 but leaves
    // `used` at 3 of 6 characters.
    int used = 0;
    // The whole text: "9x6x5" or "9x6abc" read as 9 × 6 before.
    if (std::sscanf(board.c_str(), "%d%c%d%n", &settings.board.width, &x, &settings.board.height,
                    &used) != 3 ||
        used != static_cast<int>(board.size()) || (x != 'x' && x != 'X') ||
        settings.board.width < 2 || settings.board.height < 2 || settings.board.width > 50 ||
        settings.board.height > 50) {
        std::fprintf(stderr,
                     "calibrate: --board takes COLUMNSxROWS inner corners, such as 9x6, "
                     "not \"%s\"\n",
                     board.c_str());
        return 2;
    }
    // Written as a negation so that NaN, which compares false with everything, is refused too.
    if (!(square > 0.0)) {
        std::fprintf(stderr, "calibrate: --square must be greater than 0\n");
        return 2;
    }
    settings.square = square;
    settings.views = views;
    // `--out` naming the video itself replaced the video with the intrinsics.
    std::error_code same;
    // With an error code this overload returns false instead of throwing when a path does not
    // exist, as with a new output file or a camera given as "0".
    if (std::filesystem::equivalent(output, camera, same)) {
        std::fprintf(stderr, "calibrate: --out %s is the --camera video; name another file\n",
                     output.c_str());
        return 2;
    }
    std::string error;
    std::unique_ptr<VideoSource> source = VideoSource::open(camera, error);
    if (!source) {
        std::fprintf(stderr, "calibrate: %s\n", error.c_str());
        return 1;
    }
    CameraCalibration calibration(settings);
    cv::Mat picture, gray;
    // Counts the pictures read, with or without a usable board. `enough()` is tested before
    // `read`, so no further picture is fetched once the views suffice, for a file too; `maxFrames`
    // limits a live camera alone.
    int frames = 0;
    // A file is looked at in full; a live camera until enough views are in.
    while ((source->isFile() || frames < maxFrames) && !calibration.enough() &&
           source->read(picture)) {
        ++frames;
        if (picture.channels() == 1) {
            // Shares the pixels of `picture` instead of copying them.
            gray = picture;
        } else {
            cv::cvtColor(picture, gray,
                         picture.channels() == 4 ? cv::COLOR_BGRA2GRAY : cv::COLOR_BGR2GRAY);
        }
        if (calibration.add(gray)) {
            std::fprintf(stderr, "calibrate: view %d of %d (picture %d)\n", calibration.viewCount(),
                         views, frames);
        }
    }
    // Separates a source that opened but delivered nothing from one whose pictures gave too few
    // views, which is left to `calibrate` to report.
    if (frames == 0) {
        std::fprintf(stderr,
                     "calibrate: --camera %s: no picture could be read (a corrupt or "
                     "empty video)\n",
                     camera.c_str());
        return 1;
    }
    const std::optional<CameraIntrinsics> result = calibration.calibrate(error);
    if (!result) {
        std::fprintf(stderr, "calibrate: %s (looked at %d pictures for a %s board)\n",
                     error.c_str(), frames, board.c_str());
        return 1;
    }
    // A calibration from views that are all face on, or from too few, can converge on a focal
    // length no camera has; written, it would give every pose wrong.
    if (const std::string problem = intrinsicsProblem(*result); !problem.empty()) {
        std::fprintf(stderr,
                     "calibrate: the calibration is not a camera's: %s; tilt the board and move it "
                     "around the view (nothing written)\n",
                     problem.c_str());
        return 1;
    }
    const std::string json = intrinsicsJson(*result);
    if (const std::string failed = writeWholeFile(output, json.data(), json.size());
        !failed.empty()) {
        std::fprintf(stderr, "calibrate: %s\n", failed.c_str());
        return 1;
    }
    std::printf("calibrate: %d views, reprojection error %.3f px: fx %.1f fy %.1f cx %.1f cy %.1f; "
                "written to %s\n",
                calibration.viewCount(), result->rms, result->fx, result->fy, result->cx,
                result->cy, output.c_str());
    return 0;
}

} // namespace flowlens::cli
