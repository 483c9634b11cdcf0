#include "platform/assets/data/DescriptionWriter.h"

#include <charconv>
#include <cmath>

namespace flowlens::data {

namespace {

constexpr const char* kIndent = "    ";
constexpr const char* kValueIndent = "        ";

} // namespace

std::string DescriptionWriter::formatNumber(float value) {
    char text[32];
    // to_chars is locale-independent: always "." and no grouping.
    const auto result = std::to_chars(text, text + sizeof(text), value);
    return std::string(text, result.ptr);
}

bool DescriptionWriter::isValidUnit(const std::string& unit) {
    if (unit.empty() || unit.size() > 32) {
        return false;
    }
    for (unsigned char c : unit) {
        if (c < 0x20 || c == 0x7f || c == '"' || c == '\\') {
            return false;
        }
    }
    return true;
}

Result<std::string> DescriptionWriter::write(const DatasetDescription& description) {
    if (description.unit && !description.unit->empty() && !isValidUnit(*description.unit)) {
        return failure("the unit \"" + *description.unit +
                       "\" cannot be written: 1 to 32 bytes without quotes, "
                       "backslashes or control characters");
    }
    std::vector<float> all = {description.plyScale};
    all.insert(all.end(), description.overlayOrientation.begin(),
               description.overlayOrientation.end());
    for (const ColorPoint& p : description.rgbPoints) {
        all.insert(all.end(), {p.value, p.color.r, p.color.g, p.color.b});
    }
    for (float v : all) {
        if (!std::isfinite(v)) {
            return failure("the dataset description holds a number that is not finite");
        }
    }
    const bool withColors = !description.rgbPoints.empty();
    const bool withUnit = description.unit.has_value();
    std::string out = "{\n";
    out += std::string(kIndent) + "\"PLYScale\": " + formatNumber(description.plyScale) + ",\n";
    out += std::string(kIndent) + "\"OverlayOrientation\": [\n";
    for (std::size_t i = 0; i < 3; ++i) {
        out +=
            kValueIndent + formatNumber(description.overlayOrientation[i]) + (i < 2 ? ",\n" : "\n");
    }
    out += std::string(kIndent) + (withColors || withUnit ? "],\n" : "]\n");
    if (withColors) {
        out += std::string(kIndent) + "\"RGBPoints\": [\n";
        const std::size_t count = description.rgbPoints.size() * 4;
        std::size_t n = 0;
        for (const ColorPoint& p : description.rgbPoints) {
            for (float v : {p.value, p.color.r, p.color.g, p.color.b}) {
                out += kValueIndent + formatNumber(v) + (++n < count ? ",\n" : "\n");
            }
        }
        out += std::string(kIndent) + (withUnit ? "],\n" : "]\n");
    }
    if (withUnit) {
        // After every key the line readers look for: readers that do not know it never meet it.
        out += std::string(kIndent) + "\"Unit\": \"" + *description.unit + "\"\n";
    }
    out += "}\n";
    return out;
}

} // namespace flowlens::data
