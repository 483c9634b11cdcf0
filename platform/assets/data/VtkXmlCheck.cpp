/*
 * Walks the markup of a VTK XML file once, front to back, and checks that the data arrays hold as
 * much as their pieces declare, without decoding the values themselves. XmlScan::run sends each
 * tag to markup and other characters to text; started and ended turn tags into the current piece
 * and array, which the text then counts against. ASCII and inline binary arrays are judged when
 * their element closes, while appended ones are queued and judged after the markup, once the start
 * of the appended data is known. A mismatch leaves the scan as a CheckError, which checkVtkXml
 * turns into a failed Result. Arrays whose expected size cannot be worked out are left to VTK's
 * own reader.
 */
#include "platform/assets/data/VtkXmlCheck.h"

#include "platform/assets/data/FileCursor.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <sstream>

namespace flowlens::data {

namespace {

// Longer names and attribute values are cut to this (their tail cannot matter here).
constexpr std::size_t kMaxKept = std::size_t(64) << 10;

// Thrown by fail and caught in both checkVtkXml functions. It does not derive from std::exception,
// so a handler for that type would miss it.
struct CheckError {
    std::string text;
};

// Ends the whole scan from any depth, so the first mismatch found is the one reported.
[[noreturn]] void fail(std::string text) {
    throw CheckError{std::move(text)};
}

// The four characters XML counts as white space. It takes an int so that the negative end-of-input
// value of the cursor can be passed in and simply gives false.
bool isSpace(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Accepts a number only if nothing but space surrounds it: " 12 " gives 12, while "", "12abc" and
// a value beyond 64 bits give nullopt. Callers decide whether that is an error or a reason to skip
// the check.
std::optional<std::int64_t> parseInteger(std::string_view text) {
    while (!text.empty() && isSpace(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && isSpace(text.back())) {
        text.remove_suffix(1);
    }
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops quietly at the first character that is no digit, so the end pointer has to
    // be compared too.
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// The bytes of one value of a VTK XML data type; 0 for types not counted here (String, Bit).
std::uint64_t typeSize(const std::string& type) {
    // The largest size here is 8, and the overflow limit in startArray relies on that: a wider
    // type would need the limit lowered.
    static const std::map<std::string, std::uint64_t> sizes = {
        {"Int8", 1},   {"UInt8", 1}, {"Int16", 2},  {"UInt16", 2},  {"Int32", 4},
        {"UInt32", 4}, {"Int64", 8}, {"UInt64", 8}, {"Float32", 4}, {"Float64", 8}};
    const auto found = sizes.find(type);
    return found == sizes.end() ? 0 : found->second;
}

// Decodes base64 text as it comes, keeping the first `wanted` bytes.
class Base64Head {
public:
    explicit Base64Head(std::size_t wanted) : m_wanted(wanted) {}
    void feed(int c) {
        // Once enough bytes are kept, the rest of the text is ignored, so an array of any length
        // costs no more memory than its header.
        if (m_bytes.size() >= m_wanted || m_ended) {
            return;
        }
        int v = -1;
        if (c >= 'A' && c <= 'Z') {
            v = c - 'A';
        } else if (c >= 'a' && c <= 'z') {
            v = c - 'a' + 26;
        } else if (c >= '0' && c <= '9') {
            v = c - '0' + 52;
        } else if (c == '+') {
            v = 62;
        } else if (c == '/') {
            v = 63;
        } else if (c == '=') {
            m_ended = true; // the header's own padding ends it
            return;
        } else {
            return; // whitespace
        }
        // Each character adds 6 bits at the low end, and a byte is taken as soon as 8 are waiting.
        // For "TW" the values are 19 and 22: 19 * 64 + 22 = 1238 in 12 bits, and 1238 >> 4 = 77 is
        // the first byte, with 4 bits left over. Bits already used drift up and are masked or
        // shifted out.
        m_bits = (m_bits << 6) | static_cast<std::uint32_t>(v);
        m_count += 6;
        if (m_count >= 8) {
            m_count -= 8;
            m_bytes.push_back(static_cast<std::uint8_t>((m_bits >> m_count) & 0xFF));
        }
    }
    // False when the text ended, or was padded, before the wanted bytes came; the callers then
    // make no size comparison.
    bool complete() const { return m_bytes.size() >= m_wanted; }
    const std::vector<std::uint8_t>& bytes() const { return m_bytes; }

private:
    std::size_t m_wanted;
    std::vector<std::uint8_t> m_bytes;
    std::uint32_t m_bits = 0;
    int m_count = 0;
    bool m_ended = false;
};

// What a binary header says: the data's size when decoded (the sum of its blocks' when it is
// compressed) and the bytes it takes in the file after the header (0 when not known).
struct BinaryHeader {
    std::uint64_t size = 0;
    std::uint64_t stored = 0;
};

// Set from the attributes of the root element. The defaults are what holds when the root leaves an
// attribute out.
struct FileFormat {
    std::size_t headerInt = 4; // UInt32, or UInt64 (header_type="UInt64")
    bool bigEndian = false;
    bool compressed = false;
};

// Builds the number from its most significant byte down, whatever the machine's own byte order.
// The bytes 10 00 00 00 (hex) give 16 when little-endian and 268435456 when big-endian. The caller
// must provide headerInt bytes at p.
std::uint64_t readInt(const std::uint8_t* p, const FileFormat& format) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < format.headerInt; ++i) {
        const std::size_t at = format.bigEndian ? i : format.headerInt - 1 - i;
        v = (v << 8) | p[at];
    }
    return v;
}

// The ints at the start of a header that give the decoded size: [bytes] for plain data,
// [blocks, block size, last block's size] for compressed data.
std::size_t headInts(const FileFormat& format) {
    return format.compressed ? 3 : 1;
}

// `head` holds headInts(format) ints of the format (nothing is read of a shorter one).
std::uint64_t decodedSize(const std::vector<std::uint8_t>& head, const FileFormat& format) {
    if (head.size() < headInts(format) * format.headerInt) {
        return 0;
    }
    if (!format.compressed) {
        return readInt(head.data(), format);
    }
    const std::uint64_t blocks = readInt(head.data(), format);
    const std::uint64_t blockSize = readInt(head.data() + format.headerInt, format);
    const std::uint64_t last = readInt(head.data() + 2 * format.headerInt, format);
    // Without this, blocks - 1 would wrap round to a huge number; an empty compressed array has no
    // blocks.
    if (blocks == 0) {
        return 0;
    }
    // All blocks but the last are full, and a last size of 0 means that one is full as well. With
    // 3 blocks of 32768 and a last one of 100 the sum is 2 * 32768 + 100 = 65636. The product of
    // two 64-bit numbers needs the 128-bit type.
    const unsigned __int128 whole =
        static_cast<unsigned __int128>(blocks - 1) * blockSize + (last == 0 ? blockSize : last);
    // A sum too large is capped at UINT64_MAX, which no declared size can equal (startArray keeps
    // those to at most UINT64_MAX - 7), so compare still reports it.
    return whole > UINT64_MAX ? UINT64_MAX : static_cast<std::uint64_t>(whole);
}

// The elements that steer the checks. Everything else is Other, and a DataArray directly inside
// such an element is not checked.
enum class Kind { Piece, Points, PointData, CellData, Coordinates, DataArray, AppendedData, Other };

// The counts one Piece declares. An empty optional means the count is not known, which is
// different from 0: arrays depending on it are skipped, whereas with 0 they must be empty.
struct Piece {
    std::optional<std::uint64_t> points;
    std::optional<std::uint64_t> cells;
    std::array<std::optional<std::uint64_t>, 3> axisPoints; // along x, y, z (Extent)
};

// A data array whose size the piece tells: what it must hold, and what it was found to hold.
struct ArrayCheck {
    std::string what;         // "the PointData DataArray \"p\""
    std::uint64_t values = 0; // what the piece declares
    std::string declaredBy;   // "10 points x 1 component"
    std::uint64_t valueSize = 0;
    enum class Format { Ascii, Binary, Appended, Unknown } format = Format::Unknown;
    FileFormat file;          // how its header is written (the file's root tells)
    std::int64_t offset = 0;  // appended
    std::uint64_t tokens = 0; // ASCII
    bool inToken = false;
    std::optional<Base64Head> head; // binary
};

// One open element on the scanner's stack.
struct Element {
    std::string name;
    Kind kind = Kind::Other;
    std::size_t coordinates = 0; // Coordinates: the arrays seen so far
};

std::string plural(std::uint64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Holds the state of one pass over a cursor, which it keeps by reference and which must outlive
// it. The stack tells where the scan is, m_piece what the surrounding piece declares, and m_array
// which array the text now belongs to.
class XmlScan {
public:
    explicit XmlScan(FileCursor& in) : m_in(in) {}

    // To be called once per object: it uses up the cursor and moves the facts out.
    VtkXmlFacts run() {
        while (true) {
            const int c = m_in.get();
            if (c < 0) {
                break;
            }
            if (c != '<') {
                text(c);
                continue;
            }
            if (markup()) {
                break; // the appended data starts: no more markup
            }
        }
        // Has to wait until here, because arrays give their offsets in the markup but the data
        // they point into comes after it.
        checkAppended();
        return std::move(m_facts);
    }

private:
    void text(int c) {
        // Only the array's own text: elements inside it (an InformationKey with the range of a
        // vector's norm) hold values of their own.
        if (!m_array || m_stack.empty() || m_stack.back().kind != Kind::DataArray) {
            return;
        }
        ArrayCheck& a = *m_array;
        // Counts runs of characters between spaces without parsing them: "1.5 2\n3" is three
        // tokens. The state is kept in the array because the text arrives one character at a time.
        if (a.format == ArrayCheck::Format::Ascii) {
            if (isSpace(c)) {
                a.inToken = false;
            } else if (!a.inToken) {
                a.inToken = true;
                ++a.tokens;
            }
        } else if (a.format == ArrayCheck::Format::Binary && a.head) {
            a.head->feed(c);
        }
    }

    // Skips to just after `end`.
    void skipPast(std::string_view end) {
        std::size_t matched = 0;
        while (matched < end.size()) {
            const int c = m_in.get();
            if (c < 0) {
                return;
            }
            matched = c == end[matched] ? matched + 1 : (c == end[0] ? 1 : 0);
        }
    }

    bool lookingAt(std::string_view word) {
        // Consumes `word` if it comes next (only used for "--" and "[CDATA[", which a name
        // cannot start with).
        for (char w : word) {
            if (m_in.peek() != w) {
                return false;
            }
            m_in.get();
        }
        return true;
    }

    // Stops before the character that ends the name and leaves it for the caller. An overlong name
    // is still read to its end, though only its head is kept, so that the scan stays in step with
    // the markup. The result may be empty.
    std::string name() {
        std::string out;
        while (true) {
            const int c = m_in.peek();
            if (c < 0 || isSpace(c) || c == '>' || c == '/' || c == '=') {
                return out;
            }
            m_in.get();
            if (out.size() < kMaxKept) {
                out.push_back(static_cast<char>(c));
            }
        }
    }

    void skipSpaces() {
        while (isSpace(m_in.peek())) {
            m_in.get();
        }
    }

    // An attribute's value, its character references resolved as an XML parser resolves them.
    std::string value(int quote) {
        // References are collected apart from the value, so "a&lt;b" comes out as "a<b". One still
        // open at the closing quote is put back as it was written.
        std::string out;
        std::string reference;
        bool inReference = false;
        while (true) {
            const int c = m_in.get();
            if (c < 0 || c == quote) {
                if (inReference) {
                    out += "&" + reference;
                }
                return out;
            }
            if (inReference) {
                if (c == ';') {
                    out += resolve(reference);
                    inReference = false;
                    reference.clear();
                } else if (reference.size() < 16) {
                    reference.push_back(static_cast<char>(c));
                } else {
                    out += "&" + reference;
                    inReference = false;
                    reference.clear();
                    out.push_back(static_cast<char>(c));
                }
                continue;
            }
            if (c == '&') {
                inReference = true;
            } else if (out.size() < kMaxKept) {
                out.push_back(static_cast<char>(c));
            }
        }
    }

    // Gives the text for what stands between '&' and ';'. An unknown name, or a number that is
    // malformed, zero or beyond 0x10FFFF, is returned unchanged with its '&' and ';'.
    static std::string resolve(const std::string& reference) {
        static const std::map<std::string, std::string> named = {
            {"lt", "<"}, {"gt", ">"}, {"amp", "&"}, {"quot", "\""}, {"apos", "'"}};
        if (const auto found = named.find(reference); found != named.end()) {
            return found->second;
        }
        if (reference.size() > 1 && reference[0] == '#') {
            const bool hex = reference[1] == 'x' || reference[1] == 'X';
            std::uint32_t code = 0;
            const char* begin = reference.data() + (hex ? 2 : 1);
            const char* end = reference.data() + reference.size();
            const auto [stop, error] = std::from_chars(begin, end, code, hex ? 16 : 10);
            if (error == std::errc() && stop == end && code > 0 && code <= 0x10FFFF) {
                std::string utf8;
                // Encodes the code point as UTF-8 in one to four bytes. "#x3B1" is 0x3B1, below
                // 0x800, so it takes two: 0xC0 | 0x0E = 0xCE and 0x80 | 0x31 = 0xB1.
                if (code < 0x80) {
                    utf8.push_back(static_cast<char>(code));
                } else if (code < 0x800) {
                    utf8.push_back(static_cast<char>(0xC0 | (code >> 6)));
                    utf8.push_back(static_cast<char>(0x80 | (code & 0x3F)));
                } else if (code < 0x10000) {
                    utf8.push_back(static_cast<char>(0xE0 | (code >> 12)));
                    utf8.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
                    utf8.push_back(static_cast<char>(0x80 | (code & 0x3F)));
                } else {
                    utf8.push_back(static_cast<char>(0xF0 | (code >> 18)));
                    utf8.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
                    utf8.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
                    utf8.push_back(static_cast<char>(0x80 | (code & 0x3F)));
                }
                return utf8;
            }
        }
        return "&" + reference + ";";
    }

    // After a '<'. True when the appended data starts.
    bool markup() {
        const int c = m_in.peek();
        if (c == '?') {
            skipPast("?>");
            return false;
        }
        if (c == '!') {
            m_in.get();
            if (lookingAt("--")) {
                skipPast("-->");
            } else if (lookingAt("[CDATA[")) {
                std::size_t matched = 0;
                while (matched < 3) {
                    const int d = m_in.get();
                    if (d < 0) {
                        break;
                    }
                    text(d);
                    matched = d == "]]>"[matched] ? matched + 1 : (d == ']' ? 1 : 0);
                }
            } else {
                // A declaration (DOCTYPE), its internal subset in brackets.
                int depth = 0;
                for (int d = m_in.get(); d >= 0; d = m_in.get()) {
                    // The subset holds declarations with a '>' of their own, so only a '>' outside
                    // the brackets ends the whole.
                    depth += d == '[' ? 1 : d == ']' ? -1 : 0;
                    if (d == '>' && depth <= 0) {
                        break;
                    }
                }
            }
            return false;
        }
        if (c == '/') {
            m_in.get();
            // The name in a closing tag is read but not compared: close always ends the innermost
            // open element.
            name();
            skipPast(">");
            close();
            return false;
        }
        return open();
    }

    // Reads a start tag whole before acting on it, since the meaning of one attribute can depend
    // on another. Returns true only when it has stopped at the first byte of appended data.
    bool open() {
        Element element;
        element.name = name();
        std::map<std::string, std::string> attributes;
        bool selfClosing = false;
        while (true) {
            skipSpaces();
            // Consuming a character in every round guarantees that the loop moves on even through
            // broken markup.
            const int c = m_in.get();
            if (c < 0 || c == '>') {
                break;
            }
            if (c == '/') {
                // Only a '/' directly before the '>' closes the element; the next round then reads
                // that '>' and leaves the loop.
                selfClosing = m_in.peek() == '>';
                continue;
            }
            std::string key(1, static_cast<char>(c));
            key += name();
            skipSpaces();
            if (m_in.peek() != '=') {
                continue;
            }
            m_in.get();
            skipSpaces();
            const int quote = m_in.get();
            if (quote != '"' && quote != '\'') {
                continue;
            }
            // If an attribute is repeated, the last value wins.
            attributes[key] = value(quote);
        }
        // Must come before the element is pushed: startArray takes the top of the stack to be the
        // parent.
        started(element, attributes);
        if (selfClosing) {
            // A self-closing element never reaches the stack, so it is ended here. An ASCII
            // DataArray written that way has 0 tokens and passes only if 0 values are declared.
            ended(element);
            return false;
        }
        m_stack.push_back(std::move(element));
        // Bounds the memory that a file of endlessly opened elements can take.
        if (m_stack.size() > kMaxXmlDepth) {
            fail("its elements are nested more than " + std::to_string(kMaxXmlDepth) +
                 " deep (a VTK file has a handful of levels)");
        }
        if (m_stack.back().kind == Kind::AppendedData) {
            // The data starts after an underscore; from there on nothing is markup.
            skipSpaces();
            if (m_in.peek() == '_') {
                m_in.get();
                // Offsets of appended arrays count from the byte after the underscore.
                m_appendedStart = m_in.offset();
                return true;
            }
        }
        return false;
    }

    void close() {
        if (m_stack.empty()) {
            return; // broken markup: VTK's parser says what is wrong
        }
        ended(m_stack.back());
        m_stack.pop_back();
    }

    const Piece* piece() const { return m_piece ? &*m_piece : nullptr; }

    // Acts on a start tag: sets the element's kind, and the piece or array that later text and
    // tags are checked against.
    void started(Element& element, const std::map<std::string, std::string>& attributes) {
        const auto attribute = [&](const char* key) -> const std::string* {
            const auto found = attributes.find(key);
            return found == attributes.end() ? nullptr : &found->second;
        };
        // Recorded for any element carrying the attribute, in document order and with repeats
        // kept.
        if (const std::string* file = attribute("file")) {
            m_facts.files.push_back(*file);
        }
        const std::string& name = element.name;
        // Only the first VTKFile sets the format. It must be read before the arrays, because
        // startArray copies the format and sizes the binary header from it.
        if (name == "VTKFile" && !m_sawRoot) {
            m_sawRoot = true;
            if (const std::string* header = attribute("header_type")) {
                m_format.headerInt = *header == "UInt64" ? 8 : 4;
            }
            if (const std::string* order = attribute("byte_order")) {
                m_format.bigEndian = *order == "BigEndian";
            }
            if (const std::string* compressor = attribute("compressor")) {
                m_format.compressed = !compressor->empty();
            }
        } else if (name == "Piece") {
            element.kind = Kind::Piece;
            m_piece = pieceOf(attribute);
        } else if (name == "Points" || name == "PointData" || name == "CellData" ||
                   name == "Coordinates") {
            element.kind = name == "Points"      ? Kind::Points
                           : name == "PointData" ? Kind::PointData
                           : name == "CellData"  ? Kind::CellData
                                                 : Kind::Coordinates;
        } else if (name == "AppendedData") {
            element.kind = Kind::AppendedData;
            const std::string* encoding = attribute("encoding");
            m_base64 = encoding && *encoding == "base64";
        } else if (name == "DataArray") {
            element.kind = Kind::DataArray;
            startArray(attribute);
        }
    }

    // Gathers the point and cell counts from whichever attributes the piece uses. A count that is
    // present but negative or unreadable ends the scan, while an absent one stays empty.
    template <class Attribute> Piece pieceOf(const Attribute& attribute) {
        Piece p;
        const auto count = [&](const char* key) -> std::optional<std::uint64_t> {
            const std::string* text = attribute(key);
            if (!text) {
                return std::nullopt;
            }
            const auto v = parseInteger(*text);
            if (!v || *v < 0) {
                fail(std::string("a Piece has ") + key + "=\"" + *text + "\", which is no count");
            }
            return static_cast<std::uint64_t>(*v);
        };
        p.points = count("NumberOfPoints");
        p.cells = count("NumberOfCells");
        // PolyData splits its cells into four counts, and its CellData covers them all: 2 lines
        // and 12 polys make 14 cells. An explicit NumberOfCells takes precedence.
        std::uint64_t polyCells = 0;
        bool poly = false;
        for (const char* key :
             {"NumberOfVerts", "NumberOfLines", "NumberOfStrips", "NumberOfPolys"}) {
            if (const auto n = count(key)) {
                poly = true;
                polyCells += *n;
            }
        }
        if (poly && !p.cells) {
            p.cells = polyCells;
        }
        // Structured pieces give index ranges in place of counts. "0 10 0 5 0 0" has 11 * 6 * 1 =
        // 66 points and 10 * 5 * 1 = 50 cells.
        if (const std::string* extent = attribute("Extent")) {
            std::istringstream in(*extent);
            std::array<std::int64_t, 6> e{};
            bool read = true;
            for (auto& v : e) {
                read = read && static_cast<bool>(in >> v);
            }
            // Each axis from e[2a] to e[2a + 1]; cells between neighbouring points, one along
            // an axis of a single point.
            unsigned __int128 points = 1, cells = 1;
            for (std::size_t axis = 0; read && axis < 3; ++axis) {
                const std::int64_t lo = e[axis * 2], hi = e[axis * 2 + 1];
                // A range that runs backwards marks an empty piece, so its arrays must hold
                // nothing.
                if (hi < lo) {
                    points = cells = 0;
                    break;
                }
                // Keeps each axis to at most 2^40 points, so the product of three stays within
                // 2^120 and fits the 128-bit type. A wider extent is not an error here; it just
                // leaves the total counts underived.
                if (hi - lo >= (std::int64_t(1) << 40)) {
                    read = false;
                    break;
                }
                const auto n = static_cast<std::uint64_t>(hi - lo + 1);
                p.axisPoints[axis] = n;
                points *= n;
                cells *= n > 1 ? n - 1 : 1;
            }
            if (read && points <= (std::uint64_t(1) << 62)) {
                // Counts stated outright in the piece win over those derived from the extent.
                p.points = p.points.value_or(static_cast<std::uint64_t>(points));
                p.cells = p.cells.value_or(static_cast<std::uint64_t>(cells));
            }
        }
        return p;
    }

    // Works out how many values the array must hold, as tuples times components, and sets it up
    // for counting or queues it. Whenever a needed fact is missing it returns without setting
    // m_array, and the array then goes unchecked.
    template <class Attribute> void startArray(const Attribute& attribute) {
        if (m_stack.empty() || !piece()) {
            return;
        }
        // A reference, since the count of coordinate arrays is kept in the parent element across
        // calls.
        Element& parent = m_stack.back();
        std::optional<std::uint64_t> tuples;
        std::string unit = "points";
        std::string where;
        switch (parent.kind) {
        case Kind::Points:
            tuples = piece()->points;
            where = "Points";
            break;
        case Kind::PointData:
            tuples = piece()->points;
            where = "PointData";
            break;
        case Kind::CellData:
            tuples = piece()->cells;
            unit = "cells";
            where = "CellData";
            break;
        case Kind::Coordinates:
            // The arrays under Coordinates belong to x, y and z by their order, not by their
            // names. A fourth one has no axis, so tuples stays empty and it is not checked.
            if (parent.coordinates < 3) {
                tuples = piece()->axisPoints[parent.coordinates];
                unit = std::string("points along ") + "xyz"[parent.coordinates];
            }
            // Counted before the type is looked at, so that an x array of an unsupported type does
            // not shift y and z.
            ++parent.coordinates;
            where = "Coordinates";
            break;
        default:
            return;
        }
        const std::string* type = attribute("type");
        const std::uint64_t size = type ? typeSize(*type) : 0;
        std::uint64_t components = 1;
        if (const std::string* text = attribute("NumberOfComponents")) {
            const auto v = parseInteger(*text);
            if (!v || *v < 1 || *v > 1'000'000) {
                return; // VTK refuses it itself
            }
            components = static_cast<std::uint64_t>(*v);
        }
        if (!tuples || size == 0) {
            return;
        }
        ArrayCheck a;
        const std::string* arrayName = attribute("Name");
        a.what = "the " + where + " DataArray" + (arrayName ? " \"" + *arrayName + "\"" : "");
        const unsigned __int128 values = static_cast<unsigned __int128>(*tuples) * components;
        // With values limited to this, values times a size of up to 8 bytes still fits 64 bits,
        // which compare relies on when it prints the wanted size.
        if (values > UINT64_MAX / 8) {
            fail(a.what + " is declared with more values than any file holds");
        }
        a.values = static_cast<std::uint64_t>(values);
        a.valueSize = size;
        a.file = m_format;
        a.declaredBy = std::to_string(*tuples) + " " + unit + " x " +
                       plural(components, "component", "components");
        const std::string* format = attribute("format");
        // A DataArray without a format attribute is read as ASCII.
        if (!format || *format == "ascii") {
            a.format = ArrayCheck::Format::Ascii;
        } else if (*format == "binary") {
            a.format = ArrayCheck::Format::Binary;
            // Keeps just the header's leading ints: 4 bytes for plain UInt32, 24 for compressed
            // UInt64.
            a.head.emplace(headInts(a.file) * a.file.headerInt);
        } else if (*format == "appended") {
            a.format = ArrayCheck::Format::Appended;
            const std::string* offset = attribute("offset");
            const auto v = offset ? parseInteger(*offset) : std::nullopt;
            if (!v) {
                return; // no offset (a file cut short there, say): VTK's reader says so
            }
            if (*v < 0) {
                fail(a.what + " has the offset " + std::to_string(*v) +
                     ", before the start of the appended data");
            }
            a.offset = *v;
            // Queued instead of becoming m_array, so ended finds nothing to check when this
            // element closes.
            m_appended.push_back(std::move(a));
            return;
        } else {
            return;
        }
        m_array = std::move(a);
    }

    // Called for each closed element, before it leaves the stack. Clearing the piece here keeps
    // arrays between two pieces from being measured against the one just closed.
    void ended(const Element& element) {
        if (element.kind == Kind::Piece) {
            m_piece.reset();
        }
        if (element.kind != Kind::DataArray || !m_array) {
            return;
        }
        // Taken out and cleared before the checks, so that the next array starts from an empty
        // m_array.
        ArrayCheck a = std::move(*m_array);
        m_array.reset();
        if (a.format == ArrayCheck::Format::Ascii && a.tokens != a.values) {
            fail(a.what + " holds " + std::to_string(a.tokens) + " values, not the " +
                 std::to_string(a.values) + " its piece declares (" + a.declaredBy + ")");
        }
        // A header cut short gives no size to compare, so such an array passes this point
        // unjudged.
        if (a.format == ArrayCheck::Format::Binary && a.head && a.head->complete()) {
            compare(a, decodedSize(a.head->bytes(), a.file));
        }
    }

    // Both sides are decoded sizes in bytes, so compressed and plain data compare alike: 10 points
    // x 3 components of 4 bytes want 120. The sizes must match exactly; surplus data fails too.
    void compare(const ArrayCheck& a, std::uint64_t bytes) const {
        const unsigned __int128 wanted = static_cast<unsigned __int128>(a.values) * a.valueSize;
        if (bytes != wanted) {
            fail(a.what + " holds " + std::to_string(bytes) + " bytes of data, not the " +
                 std::to_string(static_cast<std::uint64_t>(wanted)) + " its piece declares (" +
                 a.declaredBy + " of " + plural(a.valueSize, "byte", "bytes") + ")");
        }
    }

    // The appended arrays' headers, read where their offsets point.
    void checkAppended() {
        if (m_appended.empty() || !m_appendedStart) {
            return; // no appended data: VTK's reader says so
        }
        const std::uint64_t start = *m_appendedStart;
        const std::size_t headBytes = headInts(m_format) * m_format.headerInt;
        for (const ArrayCheck& a : m_appended) {
            const std::uint64_t at = start + static_cast<std::uint64_t>(a.offset);
            // Base64 text takes 4 characters for 3 bytes (the offset counts characters).
            const std::size_t stored = m_base64 ? (headBytes + 2) / 3 * 4 : headBytes;
            std::vector<std::byte> raw(stored);
            // The offset is tested before the read. A header that cannot be read in full fails in
            // the same way as an offset past the end.
            if (a.offset > static_cast<std::int64_t>(m_in.size()) ||
                m_in.readAt(at, raw) != stored) {
                fail(a.what + " has the offset " + std::to_string(a.offset) +
                     ", beyond the end of the file's appended data");
            }
            std::vector<std::uint8_t> head(headBytes);
            if (m_base64) {
                Base64Head decoder(headBytes);
                for (const std::byte b : raw) {
                    decoder.feed(static_cast<int>(b));
                }
                if (!decoder.complete()) {
                    continue; // not base64 there: VTK's reader says what is wrong
                }
                // Replaces the zeroed buffer with exactly headBytes bytes, as the decoder stops at
                // the number it was asked for.
                head = decoder.bytes();
            } else {
                std::memcpy(head.data(), raw.data(), headBytes);
            }
            const std::uint64_t size = decodedSize(head, m_format);
            compare(a, size);
            // Only for raw, uncompressed data does the decoded size equal the bytes taken in the
            // file, so only there can it be held against what remains. The header was read in full
            // just above, so the subtraction does not go below zero.
            if (!m_base64 && !m_format.compressed && size > m_in.size() - at - headBytes) {
                fail(a.what + " declares " + std::to_string(size) +
                     " bytes of data, more than the file holds after its offset");
            }
        }
    }

    FileCursor& m_in;
    VtkXmlFacts m_facts;
    FileFormat m_format;
    bool m_sawRoot = false;
    bool m_base64 = false;
    // The open elements, outermost first. Self-closing ones are not entered.
    std::vector<Element> m_stack;
    // Set from a Piece start tag until an end of a Piece; empty outside.
    std::optional<Piece> m_piece;
    // The ASCII or binary array being read, if it is one that can be checked.
    std::optional<ArrayCheck> m_array;
    std::vector<ArrayCheck> m_appended;
    // Empty until an AppendedData element with its underscore has been met.
    std::optional<std::uint64_t> m_appendedStart;
};

} // namespace

// Scans a file already in memory; the bytes must stay valid during the call. Only a CheckError
// becomes a failure here, and other exceptions pass through.
Result<VtkXmlFacts> checkVtkXml(std::span<const std::byte> bytes) {
    FileCursor in(bytes);
    try {
        return XmlScan(in).run();
    } catch (const CheckError& e) {
        return failure(e.text);
    }
}

// Does the same for a file on disk, reading through a cursor opened on the path. The cursor lives
// until the function returns, as the scan holds a reference to it.
Result<VtkXmlFacts> checkVtkXml(const std::filesystem::path& path) {
    const auto in = TRY(FileCursor::open(path));
    try {
        return XmlScan(*in).run();
    } catch (const CheckError& e) {
        return failure(e.text);
    }
}

} // namespace flowlens::data
