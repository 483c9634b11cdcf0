/*
 * Cuts a description into lines and picks single values out of them by plain text search. The
 * readers share the same splitting and key test but differ in which match counts: the orientation
 * takes the last key line, the unit the first, and the point scale the first line that yields a
 * segment. Absence is reported as an empty optional, whereas a malformed number or missing
 * orientation lines raise an error; a malformed unit counts as absent.
 */
#include "description/DescriptionReaders.h"

#include "platform/core/Errors.h"

#include <algorithm>

namespace flowlens {

std::vector<std::string_view> splitDescriptionLines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t begin = 0;
    for (;;) {
        const std::size_t end = text.find('\n', begin);
        if (end == std::string_view::npos) {
            lines.push_back(text.substr(begin));
            return lines;
        }
        lines.push_back(text.substr(begin, end - begin));
        begin = end + 1;
    }
}

bool holdsKey(std::string_view line, std::string_view key) {
    return line.find(key) != std::string_view::npos;
}

std::string deleteCharacter(std::string_view text, char c) {
    std::string out;
    out.reserve(text.size());
    std::copy_if(text.begin(), text.end(), std::back_inserter(out),
                 [c](char ch) { return ch != c; });
    return out;
}

std::optional<std::string> findPlyScaleSegment(std::string_view text) {
    for (const std::string_view line : splitDescriptionLines(text)) {
        if (!holdsKey(line, kPlyScaleKey)) {
            continue;
        }
        std::size_t begin = 0;
        for (;;) {
            const std::size_t colon = line.find(':', begin);
            const std::string_view segment =
                line.substr(begin, colon == std::string_view::npos ? line.npos : colon - begin);
            // The first segment without the key wins. A line reading "PLYScale": 0.5, splits into
            // the quoted key and " 0.5,", which is returned as " 0.5". A line ending right after
            // the colon yields an empty segment, and the search stops there too.
            if (!holdsKey(segment, kPlyScaleKey)) {
                return deleteCharacter(segment, ',');
            }
            if (colon == std::string_view::npos) {
                break;
            }
            begin = colon + 1;
        }
    }
    return std::nullopt;
}

float parsePlyScaleSegment(std::string_view segment) {
    return parseFloat(segment, NumberFormat::invariant());
}

std::optional<PlyScaleReading> readPlyScale(std::string_view text) {
    std::optional<std::string> segment = findPlyScaleSegment(text);
    if (!segment) {
        return std::nullopt;
    }
    // Parsed before the string is moved into the result, since the parser reads a view of that
    // same string.
    const float value = parsePlyScaleSegment(*segment);
    return PlyScaleReading{value, std::move(*segment)};
}

float readPlyScaleOrDefault(std::string_view text) {
    const std::optional<PlyScaleReading> reading = readPlyScale(text);
    return reading ? reading->value : kDefaultPlyScale;
}

std::optional<Vec3> readOverlayOrientation(std::string_view text, const NumberFormat& device) {
    const std::vector<std::string_view> lines = splitDescriptionLines(text);
    std::optional<std::size_t> keyLine;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (holdsKey(lines[i], kOverlayOrientationKey)) {
            // No break here: a later key line replaces an earlier one.
            keyLine = i;
        }
    }
    if (!keyLine) {
        return std::nullopt;
    }
    // Too few lines are an index error even when the first of them is no number: the count is
    // checked before any value is read.
    if (*keyLine + 3 >= lines.size()) {
        // The message counts lines from 1. A key at index 4 needs indices 5 to 7, hence at least 8
        // lines; the empty line after a final line feed is included in that count.
        throw IndexError("The \"OverlayOrientation\" key on line " + std::to_string(*keyLine + 1) +
                         " needs three value lines after it, but the description has only " +
                         std::to_string(lines.size()) + " lines");
    }
    Vec3 angles{};
    for (std::size_t axis = 0; axis < 3; ++axis) {
        const std::size_t index = *keyLine + 1 + axis;
        angles[static_cast<int>(axis)] = parseFloat(deleteCharacter(lines[index], ','), device);
    }
    return angles;
}

std::optional<std::string> readUnit(std::string_view text) {
    for (const std::string_view line : splitDescriptionLines(text)) {
        const std::size_t key = line.find(kUnitKey);
        if (key == std::string_view::npos) {
            continue;
        }
        // The search starts behind the key, so a colon belonging to an earlier member on the line
        // is not mistaken for this one. From here on, any mismatch ends the whole search; later
        // lines are not tried.
        const std::size_t colon = line.find(':', key + kUnitKey.size());
        if (colon == std::string_view::npos) {
            return std::nullopt;
        }
        std::string_view value = line.substr(colon + 1);
        const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
        while (!value.empty() && blank(value.front())) {
            value.remove_prefix(1);
        }
        // Blanks and commas are stripped in any mixture, so "Pa", followed by a CR still ends in
        // its closing quote.
        while (!value.empty() && (blank(value.back()) || value.back() == ',')) {
            value.remove_suffix(1);
        }
        // The length test keeps a lone quote from serving as both the opening and the closing one.
        if (value.size() < 2 || value.front() != '"' || value.back() != '"') {
            return std::nullopt;
        }
        const std::string_view unit = value.substr(1, value.size() - 2);
        // An inner quote also appears when a second quoted member shares the line, because the
        // outer quotes then belong to different texts.
        if (unit.size() > 32 || unit.find_first_of("\"\\") != std::string_view::npos) {
            return std::nullopt;
        }
        // Unsigned, because bytes from 0x80 up, as in UTF-8 symbols, would be negative in a signed
        // char and fail the control character test.
        for (unsigned char c : unit) {
            if (c < 0x20 || c == 0x7f) {
                return std::nullopt;
            }
        }
        return std::string(unit);
    }
    return std::nullopt;
}

} // namespace flowlens
