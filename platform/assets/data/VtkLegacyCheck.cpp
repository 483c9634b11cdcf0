/*
 * Walks the sections of a legacy VTK file and compares the data each one declares with the bytes
 * that are left. LegacyWalk reads a header line, section() picks the layout by its keyword, and
 * data() checks the size and moves the cursor past the values, so each step relies on the one
 * before having ended exactly at its data's end. Counts from POINT_DATA, CELL_DATA and version 5
 * cell headers are kept for the sections after them. The walk ends in one of two ways: CheckError
 * refuses the file, while Stop or the end of the file accepts it.
 */
#include "platform/assets/data/VtkLegacyCheck.h"

#include "platform/assets/data/FileCursor.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace flowlens::data {

namespace {

// A header line longer than this is no legacy VTK header line: the walk stops there.
constexpr std::size_t kMaxLine = 4096;

// Carries a refusal out of the walk; checkVtkLegacy turns it into a failure. Stop, by contrast, is
// caught in run() and refuses nothing.
struct CheckError {
    std::string text;
};

// The walk met something it does not know: VTK's reader has the last word on the rest.
struct Stop {};

[[noreturn]] void fail(std::string text) {
    throw CheckError{std::move(text)};
}

// Takes an int so that the cursor's negative end value can be passed in: it is no blank, which
// ends the loops that skip blanks.
bool isSpace(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::vector<std::string> wordsOf(const std::string& line) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at < line.size()) {
        while (at < line.size() && isSpace(static_cast<unsigned char>(line[at]))) {
            ++at;
        }
        const std::size_t start = at;
        while (at < line.size() && !isSpace(static_cast<unsigned char>(line[at]))) {
            ++at;
        }
        if (at > start) {
            out.push_back(line.substr(start, at - start));
        }
    }
    return out;
}

// The whole word must be an unsigned number within 64 bits: "-3", "12a" and a missing word all end
// the walk without an error.
std::uint64_t count(const std::vector<std::string>& words, std::size_t index) {
    if (index >= words.size()) {
        throw Stop{};
    }
    std::uint64_t value = 0;
    const std::string& text = words[index];
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) {
        throw Stop{}; // not a count: VTK's reader refuses it
    }
    return value;
}

// A value type's size in the file: exact, or the least it can be (`exact` false: the walk
// cannot know where the data ends and stops after it).
struct TypeSize {
    std::uint64_t bytes = 0;
    bool exact = false;
    bool bits = false; // "bit": one bit a value
};

// Type names match in any case. "long" is listed with 4 bytes because it has 4 or 8 depending on
// the platform: the smaller size can still prove that data is missing.
std::optional<TypeSize> sizeOf(const std::string& type) {
    static const std::map<std::string, TypeSize> sizes = {
        {"unsigned_char", {1, true}},
        {"char", {1, true}},
        {"signed_char", {1, true}},
        {"unsigned_short", {2, true}},
        {"short", {2, true}},
        {"unsigned_int", {4, true}},
        {"int", {4, true}},
        {"float", {4, true}},
        {"double", {8, true}},
        {"vtktypeint64", {8, true}},
        {"vtktypeuint64", {8, true}},
        {"long", {4, false}},
        {"unsigned_long", {4, false}},
        {"vtkidtype", {4, false}},
        {"bit", {1, false, true}},
    };
    const auto found = sizes.find(lower(type));
    if (found == sizes.end()) {
        return std::nullopt;
    }
    return found->second;
}

class LegacyWalk {
public:
    explicit LegacyWalk(FileCursor& in) : m_in(in) {}

    void run() {
        std::string line = rawLine();
        if (lower(line).rfind("# vtk datafile version", 0) != 0) {
            return; // not a legacy file: VTK's reader says so
        }
        const auto version = wordsOf(line);
        if (!version.empty()) {
            // atoi stops at the dot, so "5.1" gives 5, which selects the cell layout in section().
            m_major = std::atoi(version.back().c_str());
        }
        rawLine(); // the title
        const auto format = wordsOf(rawLine());
        if (format.empty()) {
            return;
        }
        // Any other word than "binary" makes the walk read the data as ASCII.
        m_binary = lower(format[0]) == "binary";
        try {
            while (nextLine(line)) {
                section(wordsOf(line));
            }
        } catch (const Stop&) {
        }
    }

private:
    // The rest of the current line, without its end.
    std::string rawLine() {
        std::string out;
        for (int c = m_in.get(); c >= 0 && c != '\n'; c = m_in.get()) {
            // Characters past the limit are read but dropped: memory stays bounded when binary
            // bytes hold no line end, and the cursor still ends up behind the line.
            if (out.size() < kMaxLine) {
                out.push_back(static_cast<char>(c));
            }
        }
        if (!out.empty() && out.back() == '\r') {
            out.pop_back();
        }
        return out;
    }

    // The next line that is not blank; false at the end.
    bool nextLine(std::string& line) {
        while (isSpace(m_in.peek())) {
            m_in.get();
        }
        if (m_in.atEnd()) {
            return false;
        }
        line = rawLine();
        return true;
    }

    // The first word of the next line, which stays to be read; "" at the end.
    std::string peekWord() {
        while (isSpace(m_in.peek())) {
            m_in.get();
        }
        // 32 bytes are enough for the words asked about, "lookup_table" and "metadata". Only the
        // blanks before the word are consumed; the word itself is read at the offset without
        // moving the cursor.
        std::vector<std::byte> head(32);
        const std::size_t got = m_in.readAt(m_in.offset(), head);
        std::string word;
        for (std::size_t i = 0; i < got; ++i) {
            const int c = static_cast<int>(head[i]);
            if (isSpace(c)) {
                break;
            }
            word.push_back(static_cast<char>(c));
        }
        return lower(word);
    }

    std::uint64_t left() const { return m_in.size() - m_in.offset(); }

    // `values` values of `type` follow: they must be in the file. `unit`, when given, says what
    // the section declares in its own terms ("400000000 points").
    void data(const std::string& what, std::uint64_t values, const std::string& type,
              const std::string& unit = "") {
        const std::string declared =
            what + " declares " + (unit.empty() ? "" : unit + ", ") + std::to_string(values);
        const auto size = sizeOf(type);
        if (!size) {
            throw Stop{}; // strings and the like: no size to check
        }
        if (m_binary) {
            // 128 bits, since a 64-bit count times 8 bytes can exceed 64 bits. Bits are packed and
            // rounded up to whole bytes: 9 values take (9 + 7) / 8 = 2.
            const unsigned __int128 bytes =
                size->bits ? (static_cast<unsigned __int128>(values) + 7) / 8
                           : static_cast<unsigned __int128>(values) * size->bytes;
            if (bytes > left()) {
                fail(declared + " " + lower(type) + " values (" + toString(bytes) +
                     " bytes), where " + std::to_string(left()) + " bytes of the file are left");
            }
            // Even the least size fits, but where the data really ends is unknown, so the next
            // header cannot be found. Past this point the size is exact and at most left(), so
            // narrowing it to 64 bits loses nothing.
            if (!size->exact) {
                throw Stop{};
            }
            m_in.skip(static_cast<std::uint64_t>(bytes));
            return;
        }
        // ASCII: a value and a blank at the least.
        if (values > 0 && static_cast<unsigned __int128>(values) * 2 - 1 > left()) {
            fail(declared + " values, where " + std::to_string(left()) +
                 " bytes of the file are left");
        }
        // Values are counted as words whatever their type's size, so types of unsure size can be
        // walked to their end here, unlike in binary.
        for (std::uint64_t read = 0; read < values; ++read) {
            while (isSpace(m_in.peek())) {
                m_in.get();
            }
            if (m_in.atEnd()) {
                fail(declared + " values; the file ends after " + std::to_string(read));
            }
            while (m_in.peek() >= 0 && !isSpace(m_in.peek())) {
                m_in.get();
            }
        }
    }

    // std::to_string has no overload for 128-bit integers. Zero needs its own case, as the loop
    // would leave the text empty.
    static std::string toString(unsigned __int128 v) {
        if (v == 0) {
            return "0";
        }
        std::string out;
        while (v > 0) {
            out.insert(out.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
            v /= 10;
        }
        return out;
    }

    // Fails instead of wrapping: 6148914691236517206 points times 3 would wrap to 2 in 64 bits and
    // pass the size check.
    static std::uint64_t times(std::uint64_t a, std::uint64_t b) {
        const unsigned __int128 v = static_cast<unsigned __int128>(a) * b;
        if (v > UINT64_MAX) {
            fail("a section declares more than " + std::to_string(UINT64_MAX) + " values");
        }
        return static_cast<std::uint64_t>(v);
    }

    // METADATA: lines up to an empty one.
    void metadata() {
        for (;;) {
            if (m_in.atEnd()) {
                return;
            }
            // rawLine, not nextLine: nextLine skips blank lines and would miss the one that ends
            // the block.
            const std::string line = rawLine();
            if (wordsOf(line).empty()) {
                return;
            }
        }
    }

    // Handles one header line, already split into words, and the data behind it. A missing type is
    // passed on as "", which data() does not know, so the walk stops there.
    void section(const std::vector<std::string>& w) {
        if (w.empty()) {
            return;
        }
        const std::string key = lower(w[0]);
        const auto name = [&](std::size_t i) {
            return i < w.size() ? " \"" + w[i] + "\"" : std::string();
        };
        // These keywords carry their values on their own line, so no data follows to be skipped.
        if (key == "dataset" || key == "dimensions" || key == "spacing" || key == "aspect_ratio" ||
            key == "origin") {
            return;
        }
        if (key == "points") {
            // Three coordinates a point: "POINTS 8 float" declares 24 values, 96 bytes in binary.
            data("POINTS", times(count(w, 1), 3), w.size() > 2 ? w[2] : "",
                 std::to_string(count(w, 1)) + " points");
        } else if (key == "x_coordinates" || key == "y_coordinates" || key == "z_coordinates") {
            data(w[0], count(w, 1), w.size() > 2 ? w[2] : "");
        } else if (key == "vertices" || key == "lines" || key == "polygons" ||
                   key == "triangle_strips" || key == "cells") {
            if (m_major >= 5) {
                // Version 5: the OFFSETS and CONNECTIVITY that follow hold them.
                m_offsets = count(w, 1);
                m_connectivity = count(w, 2);
            } else {
                // Before version 5 the second number counts all integers of the list, each cell's
                // own point count included: one triangle, "3 0 1 2", is declared as 1 4.
                data(w[0], count(w, 2), "int");
            }
        } else if (key == "offsets") {
            data("OFFSETS", m_offsets, w.size() > 1 ? w[1] : "");
        } else if (key == "connectivity") {
            data("CONNECTIVITY", m_connectivity, w.size() > 1 ? w[1] : "");
        } else if (key == "cell_types") {
            data("CELL_TYPES", count(w, 1), "int");
        } else if (key == "point_data" || key == "cell_data") {
            // Holds for the attribute sections that follow, until the next POINT_DATA or CELL_DATA
            // replaces it.
            m_attributes = count(w, 1);
        } else if (key == "scalars") {
            const std::uint64_t components = w.size() > 3 ? count(w, 3) : 1;
            // The line after SCALARS that names its table is consumed here. Left to section(),
            // "LOOKUP_TABLE default" would be taken for a table with data of its own and, lacking
            // a count, stop the walk.
            if (peekWord() == "lookup_table") {
                std::string line;
                nextLine(line);
            } else if (m_binary) {
                // Without that line the binary values start at once, and peekWord may have skipped
                // leading bytes that look like blanks, so the start of the data is lost.
                throw Stop{};
            }
            data("SCALARS" + name(1), times(m_attributes, components), w.size() > 2 ? w[2] : "");
        } else if (key == "lookup_table") {
            // Four channels an entry: bytes in a binary file, decimal numbers in an ASCII one.
            data("LOOKUP_TABLE" + name(1), times(count(w, 2), 4),
                 m_binary ? "unsigned_char" : "float");
        } else if (key == "color_scalars") {
            data("COLOR_SCALARS" + name(1), times(m_attributes, count(w, 2)),
                 m_binary ? "unsigned_char" : "float");
        } else if (key == "vectors" || key == "normals") {
            data(w[0] + name(1), times(m_attributes, 3), w.size() > 2 ? w[2] : "");
        } else if (key == "texture_coordinates") {
            data("TEXTURE_COORDINATES" + name(1), times(m_attributes, count(w, 2)),
                 w.size() > 3 ? w[3] : "");
        } else if (key == "tensors" || key == "tensors6") {
            data(w[0] + name(1), times(m_attributes, key == "tensors" ? 9 : 6),
                 w.size() > 2 ? w[2] : "");
        } else if (key == "global_ids" || key == "pedigree_ids" || key == "edge_flags") {
            data(w[0] + name(1), m_attributes, w.size() > 2 ? w[2] : "");
        } else if (key == "field") {
            // Falls back to the keyword so that w[1] is not read past the end; a line that short
            // then stops in count().
            field(w[1 < w.size() ? 1 : 0], count(w, 2));
        } else if (key == "metadata") {
            metadata();
        } else {
            throw Stop{};
        }
    }

    void field(const std::string& fieldName, std::uint64_t arrays) {
        for (std::uint64_t i = 0; i < arrays; ++i) {
            std::string line;
            if (!nextLine(line)) {
                return;
            }
            const auto w = wordsOf(line);
            // Such an entry takes up one of the declared arrays but has no data behind it.
            if (w.empty() || w[0] == "NULL_ARRAY") {
                continue;
            }
            // An array's line reads name, components, tuples, type: "T 1 8 float" declares 8
            // values.
            data("FIELD \"" + fieldName + "\" array \"" + w[0] + "\"",
                 times(count(w, 1), count(w, 2)), w.size() > 3 ? w[3] : "");
            // A METADATA block here belongs to the array just read; if it stayed, the loop would
            // take its line for the next array.
            if (peekWord() == "metadata") {
                nextLine(line);
                metadata();
            }
        }
    }

    FileCursor& m_in;
    bool m_binary = false;
    int m_major = 0;
    // Tuples per attribute array; zero until a POINT_DATA or CELL_DATA line is met.
    std::uint64_t m_attributes = 0;
    // Set by a version 5 cell header and used by the OFFSETS and CONNECTIVITY sections after it,
    // so each cell list must be walked in file order.
    std::uint64_t m_offsets = 0;
    std::uint64_t m_connectivity = 0;
};

} // namespace

Status checkVtkLegacy(std::span<const std::byte> bytes) {
    FileCursor in(bytes);
    try {
        LegacyWalk(in).run();
    } catch (const CheckError& e) {
        return failure(e.text);
    }
    return Done{};
}

Status checkVtkLegacy(const std::filesystem::path& path) {
    // The opened cursor must outlive the walk, which keeps only a reference to it.
    const auto in = TRY(FileCursor::open(path));
    try {
        LegacyWalk(*in).run();
    } catch (const CheckError& e) {
        return failure(e.text);
    }
    return Done{};
}

} // namespace flowlens::data
