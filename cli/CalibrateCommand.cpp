/*
 * Turns views of a chessboard into a camera's intrinsics file. run() checks its options first,
 * then either gathers picture files or opens a video source, and hands gray pictures one at a time
 * to a single CameraCalibration, which decides what to keep. The result is written only after
 * checkIntrinsics accepts it, so a run that fails before then leaves an earlier output file as it
 * was. Exit code 2 means the options were refused, 1 that reading, calibrating or writing failed.
 */
#include "cli/CalibrateCommand.h"

#include "cli/WholeFile.h"

#include "platform/backends/vision/CameraCalibration.h"
#include "platform/backends/vision/CameraInputModule.h"
#include "platform/backends/vision/VideoSource.h"

#include <CLI/CLI.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <memory>

namespace flowlens::cli {

namespace {

namespace fs = std::filesystem;

// The picture formats looked for in a folder; other files there (notes, the board's PDF) are
// passed over.
bool isPictureName(const fs::path& path) {
    // extension() keeps the leading dot, which is why the list below has dots too. Only the name
    // is judged here; whether the content decodes shows up when run() reads it.
    std::string extension = path.extension().string();
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // a plain char can hold for non-ASCII names. "BOARD.JPG" matches ".jpg" this way.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const char* known :
         {".png", ".jpg", ".jpeg", ".bmp", ".tif", ".tiff", ".webp", ".pgm", ".ppm", ".pnm"}) {
        if (extension == known) {
            return true;
        }
    }
    return false;
}

// The pictures of a folder, by name; false, with `error` set, when it cannot be read.
bool picturesIn(const fs::path& folder, std::vector<fs::path>& out, std::string& error) {
    std::error_code failed;
    std::vector<fs::path> found;
    // The error_code forms of the constructor and of increment() are used because the plain ones,
    // including ++it, throw. A failure part way through ends the loop and is reported below, with
    // `out` still untouched.
    for (fs::directory_iterator it(folder, failed), end; !failed && it != end;
         it.increment(failed)) {
        // A separate error code, so that one entry whose type cannot be found out, such as a
        // dangling link, is skipped instead of ending the listing. Subfolders fail the regular
        // file test and are not descended into.
        std::error_code kind;
        if (it->is_regular_file(kind) && isPictureName(it->path())) {
            found.push_back(it->path());
        }
    }
    if (failed) {
        error = folder.string() + ": the folder cannot be read (" + failed.message() + ")";
        return false;
    }
    // Directory order is unspecified, and a view can be left out for being like an earlier one, so
    // sorting makes the choice repeatable. Only this folder's names are sorted before being
    // appended, which keeps the order in which folders were given.
    std::sort(found.begin(), found.end());
    out.insert(out.end(), found.begin(), found.end());
    return true;
}

} // namespace

// CLI11 keeps references to these fields and fills them while parsing, so this object must outlive
// the parse. The range of --views is enforced there; --board and --square are checked in run().
void CalibrateCommand::addOptions(CLI::App& command) {
    command.add_option("--camera", camera,
                       "A V4L2 camera (/dev/video0, or 0), a video file or a folder of pictures");
    command.add_option("--images", images, "Pictures of the board (files or folders)");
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
    // %n stores how many characters were consumed and is not counted in sscanf's return value,
    // hence the 3 below. "9x6" gives used 3 and size 3; "9x6x5" also gives used 3 but size 5, and
    // is refused.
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
    // Written as a negated comparison so that NaN is refused as well; `square <= 0.0` would let it
    // through.
    if (!(square > 0.0)) {
        std::fprintf(stderr, "calibrate: --square must be greater than 0\n");
        return 2;
    }
    settings.square = square;
    settings.views = views;
    // The two are equal when both are missing or both are given, so this one test demands exactly
    // one source.
    if (camera.empty() == images.empty()) {
        std::fprintf(stderr, "calibrate: give either --camera SOURCE or --images PICTURE...\n");
        return 2;
    }
    // The pictures to look at, when they are files: every one of a folder or of the list.
    std::vector<fs::path> pictures;
    std::error_code kind;
    // With an error code, is_directory answers false for a path that does not exist, such as a
    // camera given as 0, and such a source goes to VideoSource further down.
    const bool fromPictures = !images.empty() || fs::is_directory(camera, kind);
    std::string error;
    // A folder given with --camera is treated as a list of one. For a video or a live camera
    // `images` is empty, so the loop does nothing and `pictures` stays empty.
    for (const std::string& given : fromPictures&& images.empty() ? std::vector{camera} : images) {
        if (fs::is_directory(given, kind)) {
            // `pictures` gathers over all arguments, so an empty folder is recognised by the list
            // not growing, not by the list being empty.
            const std::size_t before = pictures.size();
            if (!picturesIn(given, pictures, error)) {
                std::fprintf(stderr, "calibrate: %s\n", error.c_str());
                return 1;
            }
            if (pictures.size() == before) {
                std::fprintf(stderr,
                             "calibrate: %s holds no pictures (.png, .jpg, .bmp, .tif, .webp, "
                             ".pgm, .ppm)\n",
                             given.c_str());
                return 1;
            }
        } else {
            // A file named outright is taken whatever its extension; if it cannot be decoded, the
            // reading loop reports it and goes on.
            pictures.emplace_back(given);
        }
    }
    // `--out` naming the video (or one of the pictures) replaced it with the intrinsics.
    for (const fs::path& input : fromPictures ? pictures : std::vector<fs::path>{camera}) {
        std::error_code same;
        // equivalent() compares the files themselves, not the spelling, so "./a.png" and "a.png"
        // or a link to it count as the same. An output that does not exist yet gives false and
        // passes.
        if (fs::equivalent(output, input, same)) {
            std::fprintf(stderr, "calibrate: --out %s is %s; name another file\n", output.c_str(),
                         fromPictures ? "one of the pictures" : "the --camera video");
            return 2;
        }
    }
    CameraCalibration calibration(settings);
    int frames = 0;
    if (fromPictures) {
        // Obtained once, before the loop, so a failure here ends the command before a picture is
        // looked at.
        auto input = CameraInputModule::input();
        if (!input) {
            std::fprintf(stderr, "calibrate: %s\n", input.error().c_str());
            return 1;
        }
        // Every picture counts: each was taken to be a view of the board.
        int read = 0;
        for (const fs::path& path : pictures) {
            ++frames;
            // The regular file test keeps missing paths and special files away from the reader;
            // they get an empty Mat and so share the message for undecodable pictures.
            std::error_code regular;
            const cv::Mat gray = fs::is_regular_file(path, regular)
                                     ? input.value()->readGrayPicture(path.string())
                                     : cv::Mat();
            if (gray.empty()) {
                std::fprintf(stderr, "calibrate: %s cannot be read as a picture; left out\n",
                             path.string().c_str());
                continue;
            }
            ++read;
            // There is no enough() test in this loop, so reaching --views does not cut the list
            // short. Outcomes other than Kept print a reason and move on.
            switch (calibration.add(gray)) {
            case CalibrationView::Kept:
                std::fprintf(stderr, "calibrate: view %d (%s)\n", calibration.viewCount(),
                             path.string().c_str());
                break;
            case CalibrationView::NoBoard:
                std::fprintf(stderr, "calibrate: %s: no %s board found\n", path.string().c_str(),
                             board.c_str());
                break;
            case CalibrationView::LikeOneBefore:
                std::fprintf(stderr,
                             "calibrate: %s: the board lies where a view before has it; left "
                             "out\n",
                             path.string().c_str());
                break;
            case CalibrationView::OtherSize:
                // The first view's size is the camera's (a picture before it may have shown no
                // board at all).
                std::fprintf(stderr,
                             "calibrate: %s is %dx%d, the views before another size; left out "
                             "(one camera, one picture size)\n",
                             path.string().c_str(), gray.cols, gray.rows);
                break;
            }
        }
        // `read` counts decoded pictures, with or without a board, while `frames` counts the
        // unreadable ones too. If pictures decoded but none showed a board, control goes on to
        // calibrate().
        if (read == 0) {
            std::fprintf(stderr, "calibrate: none of the %d pictures could be read\n", frames);
            return 1;
        }
    } else {
        auto opened = VideoSource::open(camera);
        if (!opened) {
            std::fprintf(stderr, "calibrate: %s\n", opened.error().c_str());
            return 1;
        }
        // Ownership moves out of the Result, and the source is destroyed at the end of this block,
        // before the calibration is computed.
        const std::unique_ptr<VideoSource> source = std::move(opened).value();
        // In the loop below --max-frames limits live cameras only, while enough() stops files as
        // well. read() stands last in the condition, so no further picture is taken once a limit
        // is met.
        cv::Mat picture, gray;
        // A file is looked at in full; a live camera until enough views are in.
        while ((source->isFile() || frames < maxFrames) && !calibration.enough() &&
               source->read(picture)) {
            ++frames;
            if (picture.channels() == 1) {
                // This assignment shares the pixels instead of copying them, so `gray` holds this
                // picture only until the next read().
                gray = picture;
            } else {
                cv::cvtColor(picture, gray,
                             picture.channels() == 4 ? cv::COLOR_BGRA2GRAY : cv::COLOR_BGR2GRAY);
            }
            // Only kept views are announced: neighbouring video pictures are often alike, and a
            // line for each rejected one would flood the terminal.
            if (calibration.add(gray) == CalibrationView::Kept) {
                std::fprintf(stderr, "calibrate: view %d of %d (picture %d)\n",
                             calibration.viewCount(), views, frames);
            }
        }
        if (frames == 0) {
            std::fprintf(stderr,
                         "calibrate: --camera %s: no picture could be read (a corrupt or "
                         "empty video)\n",
                         camera.c_str());
            return 1;
        }
    }
    // Arriving here does not mean that --views was reached: a short video, the picture limit or a
    // small list also leads here, and calibrate() works with what was kept.
    const Result<CameraIntrinsics> result = calibration.calibrate();
    if (!result) {
        std::fprintf(stderr, "calibrate: %s (looked at %d pictures for a %s board)\n",
                     result.error().c_str(), frames, board.c_str());
        return 1;
    }
    const CameraIntrinsics& intrinsics = result.value();
    // A calibration from views that are all face on, or from too few, can converge on a focal
    // length no camera has; written, it would give every pose wrong.
    if (const Status checked = checkIntrinsics(intrinsics); !checked) {
        std::fprintf(stderr,
                     "calibrate: the calibration is not a camera's: %s; tilt the board and move it "
                     "around the view (nothing written)\n",
                     checked.error().c_str());
        return 1;
    }
    const std::string json = intrinsicsJson(intrinsics);
    if (const Status written = writeWholeFile(output, json.data(), json.size()); !written) {
        std::fprintf(stderr, "calibrate: %s\n", written.error().c_str());
        return 1;
    }
    // The summary goes to stdout, while progress and errors went to stderr, so the two can be
    // redirected separately.
    std::printf("calibrate: %d views, reprojection error %.3f px: fx %.1f fy %.1f cx %.1f cy %.1f; "
                "written to %s\n",
                calibration.viewCount(), intrinsics.rms, intrinsics.fx, intrinsics.fy,
                intrinsics.cx, intrinsics.cy, output.c_str());
    return 0;
}

} // namespace flowlens::cli
