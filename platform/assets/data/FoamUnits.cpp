/*
 * Turns a field's name into its dimensions, and dimensions into a unit text. The search walks the
 * case's time folders in order, reads the head of each candidate file and hands it to the parser,
 * stopping at the first one that parses; the decomposed case's first processor folder is tried
 * only after the case folder itself. Exponents travel as an array whose positions follow
 * kBaseSymbols, which parser and formatter both index. Failures of any kind come back as an empty
 * optional, so a caller can't tell a missing file from an unreadable entry.
 */
#include "platform/assets/data/FoamUnits.h"

#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <memory>
#include <system_error>
#include <utility>
#include <vector>

namespace flowlens::data {

namespace {

namespace fs = std::filesystem;

// The header and the dimensions stand at the top of a field file; the values follow.
constexpr std::size_t kHeadBytes = std::size_t{64} * 1024;

// The order is that of FoamDimensions: a symbol's position here is the index of its exponent.
constexpr std::array<std::string_view, 7> kBaseSymbols = {"kg", "m", "s", "K", "mol", "A", "cd"};

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

// The whole text must be one finite number: "0.5" and "1e-3" pass, while "0.orig" fails because
// parsing stops at the "o", and "nan" fails the finite test. The time folder search relies on this
// strictness to pass over names such as "constant".
std::optional<double> number(std::string_view text) {
    double value = 0.0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

std::vector<std::string_view> words(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && isBlank(text[i])) {
            ++i;
        }
        const std::size_t start = i;
        while (i < text.size() && !isBlank(text[i])) {
            ++i;
        }
        if (i > start) {
            out.push_back(text.substr(start, i - start));
        }
    }
    return out;
}

// "[m^2 s^-2]": base units, each with an optional exponent.
std::optional<FoamDimensions> namedDimensions(const std::vector<std::string_view>& units) {
    // Zeroed, so base units that aren't named keep exponent 0.
    FoamDimensions out{};
    for (const std::string_view unit : units) {
        const std::size_t caret = unit.find('^');
        // Without a caret, find gives npos and substr takes the whole word, leaving the exponent
        // at 1.
        const std::string_view symbol = unit.substr(0, caret);
        double exponent = 1.0;
        if (caret != std::string_view::npos) {
            const auto parsed = number(unit.substr(caret + 1));
            if (!parsed) {
                return std::nullopt;
            }
            exponent = *parsed;
        }
        const auto base = std::find(kBaseSymbols.begin(), kBaseSymbols.end(), symbol);
        if (base == kBaseSymbols.end()) {
            return std::nullopt;
        }
        // Added rather than assigned, so a repeated unit accumulates: "m m^2" gives 3 for m.
        out[static_cast<std::size_t>(base - kBaseSymbols.begin())] += exponent;
    }
    return out;
}

std::string superscript(double exponent) {
    static constexpr std::array<const char*, 10> kDigits = {"\u2070", "\u00b9", "\u00b2", "\u00b3",
                                                            "\u2074", "\u2075", "\u2076", "\u2077",
                                                            "\u2078", "\u2079"};
    if (exponent == 1.0) {
        return "";
    }
    if (exponent != std::floor(exponent) || std::abs(exponent) > 99.0) {
        char text[32];
        std::snprintf(text, sizeof text, "^%g", exponent);
        return text;
    }
    std::string out = exponent < 0.0 ? "\u207b" : "";
    const std::string digits = std::to_string(static_cast<long>(std::abs(exponent)));
    for (const char d : digits) {
        out += kDigits[static_cast<std::size_t>(d - '0')];
    }
    return out;
}

// The head of a file, inflated when it is gzip-compressed (OpenFOAM's writeCompression).
std::optional<std::string> readHead(const fs::path& file) {
    // zlib hands an uncompressed file through unchanged, so plain and .gz fields share this path.
    gzFile in = gzopen(file.c_str(), "rb");
    if (in == nullptr) {
        return std::nullopt;
    }
    std::string head(kHeadBytes, '\0');
    // A file shorter than the buffer gives a smaller count, to which the text is then cut; only a
    // negative result is an error.
    const int read = gzread(in, head.data(), static_cast<unsigned>(head.size()));
    gzclose(in);
    if (read < 0) {
        return std::nullopt;
    }
    head.resize(static_cast<std::size_t>(read));
    return head;
}

// The folders of `folder` named by a number (OpenFOAM's time folders), in numeric order.
std::vector<fs::path> timeFoldersOf(const fs::path& folder) {
    std::vector<std::pair<double, fs::path>> found;
    std::error_code error;
    // The error_code overloads keep this from throwing; a folder that can't be listed yields no
    // entries, and an error midway keeps those found so far.
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        // Kept apart from the loop's error, so that one entry that can't be examined is passed
        // over without ending the listing.
        std::error_code kind;
        if (!it->is_directory(kind)) {
            continue;
        }
        if (const auto time = number(it->path().filename().string())) {
            found.emplace_back(*time, it->path());
        }
    }
    // Pairs compare by number first, so "2" comes before "10", which sorting by name would
    // reverse.
    std::sort(found.begin(), found.end());
    std::vector<fs::path> out;
    out.reserve(found.size());
    for (auto& [time, path] : found) {
        out.push_back(std::move(path));
    }
    return out;
}

// A time folder whose file is missing, unreadable or without a usable entry doesn't end the
// search; the next time is tried. Within one folder the plain file goes before the .gz.
std::optional<FoamDimensions> dimensionsIn(const fs::path& folder, const std::string& field) {
    for (const fs::path& time : timeFoldersOf(folder)) {
        for (const fs::path& file : {time / field, time / (field + ".gz")}) {
            std::error_code error;
            if (!fs::is_regular_file(file, error)) {
                continue;
            }
            if (const auto head = readHead(file)) {
                if (auto dimensions = parseFoamDimensions(*head)) {
                    return dimensions;
                }
            }
        }
    }
    return std::nullopt;
}

} // namespace

// The first standalone keyword followed by a bracket decides: if its content can't be understood,
// the result is none and later occurrences aren't tried.
std::optional<FoamDimensions> parseFoamDimensions(std::string_view text) {
    static constexpr std::string_view kKey = "dimensions";
    for (std::size_t at = text.find(kKey); at != std::string_view::npos;
         at = text.find(kKey, at + 1)) {
        // The entry's keyword stands alone: at the start of a line or after blanks, and followed
        // by blanks and the bracket.
        if (at > 0 && !isBlank(text[at - 1])) {
            continue;
        }
        std::size_t i = at + kKey.size();
        while (i < text.size() && isBlank(text[i])) {
            ++i;
        }
        if (i >= text.size() || text[i] != '[') {
            continue;
        }
        // The closing bracket may be missing because the caller passes only the head of a file,
        // which can end inside the entry.
        const std::size_t close = text.find(']', i);
        if (close == std::string_view::npos) {
            return std::nullopt;
        }
        const std::vector<std::string_view> parts = words(text.substr(i + 1, close - i - 1));
        std::vector<double> numbers;
        for (const std::string_view part : parts) {
            if (const auto value = number(part)) {
                numbers.push_back(*value);
            }
        }
        // Every word has to be a number. Five numbers fill kg to mol and leave A and cd at 0, so
        // "[0 2 -2 0 0]" equals "[0 2 -2 0 0 0 0]".
        if (numbers.size() == parts.size() && (numbers.size() == 5 || numbers.size() == 7)) {
            FoamDimensions out{};
            std::copy(numbers.begin(), numbers.end(), out.begin());
            return out;
        }
        // Only words that are all non-numeric are read as units; a mixture, a wrong count of
        // numbers or an empty "[]" gives none.
        if (numbers.empty() && !parts.empty()) {
            return namedDimensions(parts);
        }
        return std::nullopt;
    }
    return std::nullopt;
}

std::string foamUnitText(const FoamDimensions& d) {
    struct Named {
        FoamDimensions dimensions;
        const char* text;
    };
    static const Named kNamed[] = {
        {{1, -1, -2, 0, 0, 0, 0}, "Pa"},
        {{1, 1, -2, 0, 0, 0, 0}, "N"},
        {{1, 2, -2, 0, 0, 0, 0}, "J"},
        {{1, 2, -3, 0, 0, 0, 0}, "W"},
        {{0, 1, -1, 0, 0, 0, 0}, "m/s"},
        {{0, 1, -2, 0, 0, 0, 0}, "m/s\u00b2"},
        {{0, 2, -1, 0, 0, 0, 0}, "m\u00b2/s"},
        {{0, 2, -2, 0, 0, 0, 0}, "m\u00b2/s\u00b2"},
        {{0, 2, -3, 0, 0, 0, 0}, "m\u00b2/s\u00b3"},
        {{0, 0, -1, 0, 0, 0, 0}, "1/s"},
        {{1, -3, 0, 0, 0, 0, 0}, "kg/m\u00b3"},
        {{1, -1, -1, 0, 0, 0, 0}, "Pa\u00b7s"},
    };
    // The match is exact in all seven exponents, so a fractional or additional one falls through
    // to the base units.
    for (const Named& named : kNamed) {
        if (named.dimensions == d) {
            return named.text;
        }
    }
    std::string above, below;
    for (std::size_t b = 0; b < kBaseSymbols.size(); ++b) {
        if (d[b] == 0.0) {
            continue;
        }
        std::string& side = d[b] > 0.0 ? above : below;
        if (!side.empty()) {
            side += "\u00b7";
        }
        side += std::string(kBaseSymbols[b]) + superscript(std::abs(d[b]));
    }
    // With all exponents 0 both sides are empty, and the result is the empty text.
    if (below.empty()) {
        return above;
    }
    // A lone denominator needs a 1 above it: exponent -1 for m alone gives "1/m".
    return (above.empty() ? "1" : above) + "/" + below;
}

std::optional<FoamDimensions> findFoamDimensions(const fs::path& caseFolder,
                                                 const std::string& field) {
    // The name becomes a single path component under a time folder; a slash or a dot name would
    // point somewhere else.
    if (field.empty() || field.find('/') != std::string::npos || field == "." || field == "..") {
        return std::nullopt;
    }
    if (auto found = dimensionsIn(caseFolder, field)) {
        return found;
    }
    return dimensionsIn(caseFolder / "processor0", field);
}

} // namespace flowlens::data
