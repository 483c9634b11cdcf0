#include "cli/MarkerSheet.h"

#include "cli/WholeFile.h"

#include <opencv2/imgproc.hpp>

// The PNG encoder is compiled here with internal linkage (as in render/PngWriter.cpp), so that
// the marker's PNG needs none of OpenCV's picture codecs, which only the camera input module
// maps.
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace flowlens::cli {

namespace {

// PDF lengths are in points, 72 to the inch of 25.4 mm: A4's 210 mm become 595.276 points.
constexpr double kPointsPerMm = 72.0 / 25.4;
constexpr double kA4Width = 210.0;
constexpr double kA4Height = 297.0;
constexpr int kMaxPngSide = 20000;
constexpr double kMarginMm = 5.0; // within what most printers reach

// The CRC-32 that PNG requires at the end of a chunk, in its bit-reversed form. The table is built
// once, on the first call, and replaces eight single-bit steps per byte with one lookup.
std::uint32_t crc32(const unsigned char* data, std::size_t size) {
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k) {
                c = (c & 1u) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            }
            t[n] = c;
        }
        return t;
    }();
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < size; ++i) {
        c = table[(c ^ data[i]) & 0xFFu] ^ (c >> 8);
    }
    return c ^ 0xFFFFFFFFu;
}

// PNG stores integers with the highest byte first, whatever the machine's own order: 9 is appended
// as 0, 0, 0, 9.
void putBigEndian(std::vector<unsigned char>& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<unsigned char>(v >> shift));
    }
}

cv::Mat rgbOf(const MarkerPicture& p) {
    // Wraps the picture's pixels without copying them. The cast is needed because cv::Mat takes a
    // non-const pointer; the conversion below only reads them and gives `rgb` its own memory, so
    // the result outlives the picture.
    const cv::Mat rgba(p.height, p.width, CV_8UC4, const_cast<unsigned char*>(p.rgba.data()));
    cv::Mat rgb;
    cv::cvtColor(rgba, rgb, cv::COLOR_RGBA2RGB);
    return rgb;
}

} // namespace

int MarkerSheet::pngWidth() const {
    // For 100 mm at 300 dpi about 1181.1 pixels are wanted. A picture 8 pixels wide gives 147.6,
    // rounded to 148 per picture pixel and so 1184 in all. The minimum of 1 means a picture is
    // never shrunk, even if it has more pixels than the resolution asks for.
    const double wanted = widthMm / 25.4 * dpi;
    // A whole number of printed pixels per picture pixel keeps a generated marker's cells equal
    // and sharp; the density makes up for the rounding.
    return std::max(1, static_cast<int>(std::lround(wanted / picture.width))) * picture.width;
}

int MarkerSheet::pngHeight() const {
    // Follows from the final width rather than from `dpi`, so both sides are enlarged by the same
    // whole factor. The product is formed in double, which keeps it from overflowing an int.
    return std::max(1, static_cast<int>(std::lround(static_cast<double>(pngWidth()) *
                                                    picture.height / picture.width)));
}

unsigned MarkerSheet::pngPixelsPerMetre() const {
    // Uses the actual pixel count, not `dpi`: 1184 pixels over 100 mm give 11840 per metre, where
    // 300 dpi would be 11811. The print therefore keeps its width despite the rounding.
    return static_cast<unsigned>(std::lround(pngWidth() * 1000.0 / widthMm));
}

std::vector<unsigned char> MarkerSheet::png() const {
    const int width = pngWidth();
    const int height = pngHeight();
    cv::Mat rgb = rgbOf(picture);
    cv::Mat sized;
    cv::resize(rgb, sized, cv::Size(width, height), 0, 0, cv::INTER_NEAREST);
    std::vector<unsigned char> encoded;
    const int written = stbi_write_png_to_func(
        [](void* context, void* data, int size) {
            auto* out = static_cast<std::vector<unsigned char>*>(context);
            const auto* bytes = static_cast<const unsigned char*>(data);
            out->insert(out->end(), bytes, bytes + size);
        },
        &encoded, sized.cols, sized.rows, 3, sized.data, static_cast<int>(sized.step));
    constexpr std::size_t kIhdrEnd = 33; // 8 signature bytes, then the 25-byte IHDR chunk
    if (written == 0 || encoded.size() < kIhdrEnd) {
        return {}; // the encoder ran out of memory
    }
    // The pHYs chunk goes right after IHDR (8 signature bytes, then a 25-byte chunk).
    std::vector<unsigned char> chunk;
    putBigEndian(chunk, 9);
    const std::size_t typeAt = chunk.size();
    for (char c : {'p', 'H', 'Y', 's'}) {
        chunk.push_back(static_cast<unsigned char>(c));
    }
    putBigEndian(chunk, pngPixelsPerMetre());
    putBigEndian(chunk, pngPixelsPerMetre());
    chunk.push_back(1); // the unit is the metre
    putBigEndian(chunk, crc32(chunk.data() + typeAt, chunk.size() - typeAt));
    encoded.insert(encoded.begin() + kIhdrEnd, chunk.begin(), chunk.end());
    return encoded;
}

std::string MarkerSheet::pdf() const {
    const double heightMm = widthMm * picture.height / picture.width;
    double pageW = kA4Width;
    double pageH = kA4Height;
    // A hundredth of a millimetre to spare: an environment's width of 0.2 m, a float, is
    // 200.000003 mm, and a 200 mm marker belongs on A4.
    constexpr double kSpareMm = 0.01;
    if (widthMm + 2 * kMarginMm > pageW + kSpareMm || heightMm + 2 * kMarginMm > pageH + kSpareMm) {
        pageW = widthMm + 2 * kMarginMm;
        pageH = heightMm + 2 * kMarginMm;
    }
    const cv::Mat rgb = rgbOf(picture);
    std::string pixels(reinterpret_cast<const char*>(rgb.data), rgb.total() * 3);

    char buffer[256];
    std::vector<std::string> objects;
    objects.emplace_back("<< /Type /Catalog /Pages 2 0 R >>");
    objects.emplace_back("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    std::snprintf(buffer, sizeof buffer,
                  "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 %.3f %.3f] "
                  "/Resources << /XObject << /Im0 4 0 R >> /Font << /F1 6 0 R >> >> "
                  "/Contents 5 0 R >>",
                  pageW * kPointsPerMm, pageH * kPointsPerMm);
    objects.emplace_back(buffer);
    std::snprintf(buffer, sizeof buffer,
                  "<< /Type /XObject /Subtype /Image /Width %d /Height %d /ColorSpace /DeviceRGB "
                  "/BitsPerComponent 8 /Interpolate false /Length %zu >>\nstream\n",
                  picture.width, picture.height, pixels.size());
    objects.emplace_back(std::string(buffer) + pixels + "\nendstream");
    // The picture placed by its width and height in points, centred on the page.
    std::snprintf(buffer, sizeof buffer, "q %.3f 0 0 %.3f %.3f %.3f cm /Im0 Do Q\n",
                  widthMm * kPointsPerMm, heightMm * kPointsPerMm,
                  (pageW - widthMm) / 2 * kPointsPerMm, (pageH - heightMm) / 2 * kPointsPerMm);
    std::string content = buffer;
    // The width under the picture, in the margin, so that a print can be checked by a ruler.
    std::snprintf(buffer, sizeof buffer,
                  "BT /F1 9 Tf %.3f %.3f Td (%.1f mm wide: print at actual size, without fitting "
                  "to the page) Tj ET\n",
                  (pageW - widthMm) / 2 * kPointsPerMm,
                  std::max(1.5, (pageH - heightMm) / 2 - 4.0) * kPointsPerMm, widthMm);
    content += buffer;
    objects.emplace_back("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" +
                         content + "endstream");
    objects.emplace_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");

    std::string out = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(out.size());
        out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const std::size_t xref = out.size();
    out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (std::size_t offset : offsets) {
        std::snprintf(buffer, sizeof buffer, "%010zu 00000 n \n", offset);
        out += buffer;
    }
    out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) +
           " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return out;
}

Status MarkerSheet::write(const std::filesystem::path& path) const {
    if (picture.width <= 0 || picture.height <= 0 ||
        picture.rgba.size() != static_cast<std::size_t>(picture.width) * picture.height * 4) {
        return failure("cannot write " + path.string() + ": the marker picture is empty");
    }
    if (!(widthMm >= kMinWidthMm && widthMm <= kMaxWidthMm) || dpi <= 0) {
        return failure("cannot write " + path.string() +
                       ": the width must lie in 1..5000 mm and the resolution be positive");
    }
    std::string extension = path.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (extension == ".pdf") {
        const std::string bytes = pdf();
        return writeWholeFile(path, bytes.data(), bytes.size());
    }
    if (extension == ".png") {
        // A tall picture (an environment's PNG marker may be 1 × 4096) is bounded as well: its
        // enlargement did not fit in memory and ended the program.
        if (pngWidth() > kMaxPngSide || pngHeight() > kMaxPngSide) {
            return failure("cannot write " + path.string() + ": " + std::to_string(pngWidth()) +
                           " × " + std::to_string(pngHeight()) + " pixels is more than " +
                           std::to_string(kMaxPngSide) + " on a side; lower --dpi or write a .pdf");
        }
        const std::vector<unsigned char> bytes = png();
        if (bytes.empty()) {
            return failure("cannot write " + path.string() +
                           ": not enough memory to encode the PNG");
        }
        return writeWholeFile(path, reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    return failure("cannot write " + path.string() + ": the file name must end in .pdf or .png");
}

} // namespace flowlens::cli
