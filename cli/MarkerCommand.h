#pragma once
// flowlens marker --out FILE.pdf|FILE.png: a marker of the marker database written for printing
// at its true size, so that a webcam pointed at the print (flowlens run --camera) gives poses in
// metres; with --marker phone, the marker the page tracks on a phone.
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
    // "room": the environment's own picture; "phone": the textured marker a phone tracks (the
    // page's marker, and `flowlens run --marker phone`'s).
    std::string markerSet = "room";
    // 0: the environment's width for the marker.
    double widthMm = 0.0;
    int dpi = 300;

    void addOptions(CLI::App& command);
    int run() const;
};

} // namespace flowlens::cli
