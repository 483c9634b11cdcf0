/*
 * Writes a dataset description as JSON text by hand, one array number to a line, after checking
 * that the unit and the numbers can be written. Members are first gathered without commas and
 * joined at the end, so an optional one can be left out without leaving a stray comma. Their order
 * is part of the format, because some readers go through the text line by line.
 */
#include "platform/assets/data/DescriptionWriter.h"

#include <charconv>
#include <cmath>

namespace flowlens::data {

namespace {

constexpr const char* kIndent = "    ";
constexpr const char* kValueIndent = "        ";

} // namespace

std::string DescriptionWriter::formatNumber(float value) {
    // Without a precision, to_chars gives the shortest text that reads back as the same float, so
    // 0.1f becomes "0.1". Such texts fit well within 32 characters, so the error code is not
    // consulted.
    char text[32];
    // to_chars is locale-independent: always "." and no grouping.
    const auto result = std::to_chars(text, text + sizeof(text), value);
    return std::string(text, result.ptr);
}

std::string DescriptionWriter::formatTime(double value) {
    // The shortest form of a double can need 17 significant digits, up to 24 characters with sign
    // and exponent.
    char text[40];
    const auto result = std::to_chars(text, text + sizeof(text), value);
    return std::string(text, result.ptr);
}

bool DescriptionWriter::isValidUnit(const std::string& unit) {
    // The limit counts bytes, not characters: in UTF-8 a superscript three takes two of them.
    if (unit.empty() || unit.size() > 32) {
        return false;
    }
    // Read as unsigned so that the bytes of non-ASCII characters, 0x80 and up, pass the test
    // against 0x20; as signed values they would be negative and refused.
    for (unsigned char c : unit) {
        // write() puts the unit between quotes without escaping, so a quote, backslash or control
        // character would break the JSON.
        if (c < 0x20 || c == 0x7f || c == '"' || c == '\\') {
            return false;
        }
    }
    return true;
}

Result<std::string> DescriptionWriter::write(const DatasetDescription& description) {
    // An empty unit is let through, though isValidUnit() refuses it, and is written as an empty
    // text; an absent one writes no member.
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
        // to_chars would write "inf" or "nan", which JSON does not have.
        if (!std::isfinite(v)) {
            return failure("the dataset description holds a number that is not finite");
        }
    }
    for (double t : description.stepTimes) {
        if (!std::isfinite(t)) {
            return failure("the dataset description holds a time that is not finite");
        }
    }
    // One member per entry, without its separating comma.
    std::vector<std::string> members;
    members.push_back(std::string(kIndent) + "\"PLYScale\": " + formatNumber(description.plyScale));
    std::string orientation = std::string(kIndent) + "\"OverlayOrientation\": [\n";
    for (std::size_t i = 0; i < 3; ++i) {
        orientation +=
            kValueIndent + formatNumber(description.overlayOrientation[i]) + (i < 2 ? ",\n" : "\n");
    }
    members.push_back(orientation + kIndent + "]");
    // Adds an array member with one value to a line. Both callers skip it for an empty list, so an
    // absent block leaves no key behind.
    const auto block = [&](const char* key, const std::vector<std::string>& values) {
        std::string text = std::string(kIndent) + "\"" + key + "\": [\n";
        for (std::size_t i = 0; i < values.size(); ++i) {
            text += kValueIndent + values[i] + (i + 1 < values.size() ? ",\n" : "\n");
        }
        members.push_back(text + kIndent + "]");
    };
    if (!description.rgbPoints.empty()) {
        std::vector<std::string> values;
        for (const ColorPoint& p : description.rgbPoints) {
            // Four entries a point, in the order value, r, g, b that ColorMap::parsePreset()
            // reads; two points give eight lines.
            for (float v : {p.value, p.color.r, p.color.g, p.color.b}) {
                values.push_back(formatNumber(v));
            }
        }
        block("RGBPoints", values);
    }
    if (!description.stepTimes.empty()) {
        // After the colour block's closing bracket, which ends the legend's block.
        std::vector<std::string> values;
        for (double t : description.stepTimes) {
            values.push_back(formatTime(t));
        }
        block("StepTimes", values);
    }
    if (description.unit) {
        // After every key the line readers look for: readers that do not know it never meet it.
        members.push_back(std::string(kIndent) + "\"Unit\": \"" + *description.unit + "\"");
    }
    std::string out = "{\n";
    for (std::size_t i = 0; i < members.size(); ++i) {
        // JSON allows no comma after the last member, so of three members the first two get one.
        out += members[i] + (i + 1 < members.size() ? ",\n" : "\n");
    }
    out += "}\n";
    return out;
}

} // namespace flowlens::data
