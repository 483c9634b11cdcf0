#pragma once
// flowlens calibrate --camera SOURCE | --images PICTURE...: the intrinsics of a camera from
// pictures of a chessboard, written as the file `flowlens run --intrinsics` reads. SOURCE is a
// V4L2 camera, a video file or a folder of pictures; --images lists pictures (or folders).
#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace flowlens::cli {

struct CalibrateCommand {
    std::string camera;
    std::vector<std::string> images;
    std::string output = "camera.json";
    std::string board = "9x6"; // inner corners, columns x rows
    double square = 0.025;     // metres
    int views = 15;
    // A live camera is given up on after this many pictures without enough views.
    int maxFrames = 3000;

    void addOptions(CLI::App& command);
    int run() const;
};

} // namespace flowlens::cli
