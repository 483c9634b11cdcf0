#pragma once
// flowlens marker --out FILE.pdf|FILE.png: a marker of the marker database written for printing
// at its true size, so that a webcam pointed at the print (flowlens run --camera) gives poses in
// metres.
#include <string>

namespace CLI {
class App;
}

namespace flowlens::cli {

struct MarkerCommand {
    std::string output;
    // The marker's database index in the environment (the built-in room without a file).
    int index = 0;
    std::string environment;
    // 0: the environment's width for the marker.
    double widthMm = 0.0;
    int dpi = 300;

    void addOptions(CLI::App& command);
    int run() const;
};

} // namespace flowlens::cli
