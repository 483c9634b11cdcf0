#pragma once
// A marker picture laid out for printing at its true physical size: a PDF page with the picture
// centred at the given width, or a PNG whose pixel density (its pHYs chunk) makes a printer's
// "actual size" print the picture at that width.
//
// Thread: any. Failure: write() says what went wrong, naming the path and the cause.
#include "platform/backends/simulated_ar/MarkerPattern.h"
#include "platform/core/Result.h"

#include <filesystem>
#include <string>
#include <vector>

namespace flowlens::cli {

struct MarkerSheet {
    // The narrowest and widest prints: below a millimetre no camera sees the marker and the PNG's
    // density no longer fits its 32 bits; above 5 m is no printer's.
    static constexpr double kMinWidthMm = 1.0;
    static constexpr double kMaxWidthMm = 5000.0;

    // The picture as printed: rows top to bottom, RGBA.
    MarkerPicture picture;
    // The printed picture's width in millimetres; its height follows the picture's aspect.
    double widthMm = 200.0;
    // The PNG's resolution in dots per inch, about: a whole number of printed pixels per picture
    // pixel, at least one (the PDF keeps the picture's own pixels).
    int dpi = 300;

    // A PDF document of one page: A4 portrait when the picture fits it with a 5 mm margin, else
    // a page of the picture's size plus that margin; the width is written under the picture.
    std::string pdf() const;
    // The PNG's bytes: the picture enlarged to about `dpi` (cells kept sharp), with the pixel
    // density that gives exactly `widthMm`; empty when the encoder runs out of memory.
    std::vector<unsigned char> png() const;
    // The PNG's width and height in pixels and its density in pixels per metre.
    int pngWidth() const;
    int pngHeight() const;
    unsigned pngPixelsPerMetre() const;

    // Writes pdf() or png() by the path's extension (.pdf or .png); the file appears whole or
    // not at all.
    Status write(const std::filesystem::path& path) const;
};

} // namespace flowlens::cli
