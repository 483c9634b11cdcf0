/*
 * Turns PLY bytes or files into StepPoints, vertex property lists or the range of one scalar.
 * parseHeader describes the body's layout, planVertex matches the request against it, and then one
 * of two paths reads the values: readStreamed takes binary files of fixed-size records a block at
 * a time, and parseBody takes a whole file in memory. The streamed path answers nothing for files
 * it does not suit, and readFile then falls back to parseBody. Helpers report bad input by
 * throwing ParseError through fail(), and the PlyReader functions turn it into a failure that
 * names the file.
 */
#include "platform/assets/data/PlyReader.h"

#include "platform/assets/gltf/ByteBuffer.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <optional>
#include <sstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace flowlens::data {

namespace {

// A list length as the file wrote it: whole counts without decimals, "-1" and "1e+10" as read.
std::string formatCount(double count) {
    std::ostringstream out;
    // The default precision of 6 would print a length of 1234567 as 1.23457e+06; with 17 digits it
    // comes out whole.
    out.precision(17);
    out << count;
    return out.str();
}

// Binary files of fixed-size records are read in blocks of about this size.
constexpr std::size_t kReadBlock = std::size_t(256) << 10;

// The text names the fault without the file, since the code that throws works on bytes alone; the
// catch blocks in parse, vertexProperties and readFile put the file name in front. FixedFile::open
// swallows it instead, because the whole-file parse meets the same header and reports it.
struct ParseError {
    std::string text;
};

[[noreturn]] void fail(std::string text) {
    throw ParseError{std::move(text)};
}

enum class Format { Ascii, BinaryLittle, BinaryBig };

enum class Type { Int8, UInt8, Int16, UInt16, Int32, UInt32, Float32, Float64 };

// Takes the C-like and the sized names alike, so "uchar" and "uint8" give the same Type. The match
// is exact, case included; an unknown name gives nothing, and parseHeader then refuses the line.
std::optional<Type> parseType(const std::string& name) {
    if (name == "char" || name == "int8") {
        return Type::Int8;
    }
    if (name == "uchar" || name == "uint8") {
        return Type::UInt8;
    }
    if (name == "short" || name == "int16") {
        return Type::Int16;
    }
    if (name == "ushort" || name == "uint16") {
        return Type::UInt16;
    }
    if (name == "int" || name == "int32") {
        return Type::Int32;
    }
    if (name == "uint" || name == "uint32") {
        return Type::UInt32;
    }
    if (name == "float" || name == "float32") {
        return Type::Float32;
    }
    if (name == "double" || name == "float64") {
        return Type::Float64;
    }
    return std::nullopt;
}

std::size_t typeSize(Type type) {
    switch (type) {
    case Type::Int8:
    case Type::UInt8:
        return 1;
    case Type::Int16:
    case Type::UInt16:
        return 2;
    case Type::Int32:
    case Type::UInt32:
    case Type::Float32:
        return 4;
    case Type::Float64:
        return 8;
    }
    return 1;
}

bool isInteger(Type type) {
    return type != Type::Float32 && type != Type::Float64;
}

// For a list, type is that of the items and countType that of the length in front of them. For a
// plain property countType has no meaning and stays UInt8.
struct Property {
    std::string name;
    Type type = Type::Float32;
    bool isList = false;
    Type countType = Type::UInt8;
};

struct Element {
    std::string name;
    std::uint64_t count = 0;
    std::vector<Property> properties;
};

// The header, up to and including the "end_header" line.
struct Header {
    Format format = Format::Ascii;
    std::vector<Element> elements;
    // First byte after the newline that ends the end_header line. It is never beyond the bytes
    // parseHeader was given, which the subtractions in BodyCursor and FixedFile::open rely on.
    std::size_t bodyOffset = 0;
};

std::vector<std::string> words(const std::string& line) {
    std::vector<std::string> out;
    std::istringstream in(line);
    std::string w;
    while (in >> w) {
        out.push_back(w);
    }
    return out;
}

// Walks the header line by line with the running position in `at`, and adds each property to the
// element line last seen, so the order in the vectors is the order in the body. The first line
// that breaks the form throws. Bytes after the header are not looked at, so callers may pass a
// whole file or just its head.
Header parseHeader(std::span<const std::byte> bytes) {
    constexpr std::size_t kMaxHeader = 1 << 16;
    const char* text = reinterpret_cast<const char*>(bytes.data());
    const std::size_t limit = std::min(bytes.size(), kMaxHeader);
    if (bytes.empty()) {
        fail("the file is empty");
    }
    Header header;
    std::size_t at = 0;
    bool first = true, haveFormat = false;
    while (true) {
        const char* end = at < limit
                              ? static_cast<const char*>(std::memchr(text + at, '\n', limit - at))
                              : nullptr;
        if (!end) {
            fail(bytes.size() > kMaxHeader ? "the header has no end_header line in its first 64 KiB"
                                           : "the header has no end_header line");
        }
        std::string line(text + at, end);
        at = static_cast<std::size_t>(end - text) + 1;
        // Files with CRLF line ends leave a carriage return here. words() would drop it as
        // whitespace, but the error messages quote the line itself.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        const auto w = words(line);
        if (first) {
            if (w.size() != 1 || w[0] != "ply") {
                fail("the file does not start with the line \"ply\"");
            }
            first = false;
            continue;
        }
        if (w.empty() || w[0] == "comment" || w[0] == "obj_info") {
            continue;
        }
        if (w[0] == "format") {
            if (w.size() != 3 || w[2] != "1.0") {
                fail("the format line \"" + line + "\" is not \"format <kind> 1.0\"");
            }
            if (w[1] == "ascii") {
                header.format = Format::Ascii;
            } else if (w[1] == "binary_little_endian") {
                header.format = Format::BinaryLittle;
            } else if (w[1] == "binary_big_endian") {
                header.format = Format::BinaryBig;
            } else {
                fail("unknown PLY format \"" + w[1] + "\"");
            }
            haveFormat = true;
        } else if (w[0] == "element") {
            std::uint64_t count = 0;
            // from_chars stops at the first character it cannot use and would take "12abc" as 12.
            // Writing the count back and comparing refuses that, and leading zeros too: "007"
            // reads as 7, and "7" is not "007". A count too large for 64 bits fails in from_chars
            // itself.
            if (w.size() != 3 ||
                std::from_chars(w[2].data(), w[2].data() + w[2].size(), count).ec != std::errc() ||
                std::to_string(count) != w[2]) {
                fail("the element line \"" + line + "\" is not \"element <name> <count>\"");
            }
            header.elements.push_back({w[1], count, {}});
        } else if (w[0] == "property") {
            if (header.elements.empty()) {
                fail("the property line \"" + line + "\" comes before any element line");
            }
            Property p;
            if (w.size() == 5 && w[1] == "list") {
                auto countType = parseType(w[2]);
                auto itemType = parseType(w[3]);
                if (!countType || !itemType || !isInteger(*countType)) {
                    fail("the list property line \"" + line + "\" has unknown or unusable types");
                }
                p = {w[4], *itemType, true, *countType};
            } else if (w.size() == 3) {
                auto type = parseType(w[1]);
                if (!type) {
                    fail("the property line \"" + line + "\" has the unknown type \"" + w[1] +
                         "\"");
                }
                p = {w[2], *type, false, Type::UInt8};
            } else {
                fail("the property line \"" + line + "\" is not \"property <type> <name>\"");
            }
            header.elements.back().properties.push_back(p);
        } else if (w[0] == "end_header") {
            header.bodyOffset = at;
            break;
        } else {
            fail("the header line \"" + line + "\" is not a PLY header line");
        }
    }
    if (!haveFormat) {
        fail("the header has no format line");
    }
    return header;
}

// Reads one binary value from an address of any alignment: the bytes are copied to a local buffer,
// reversed there if asked, and copied into a variable of the type. With swap on a little-endian
// machine, the UInt16 bytes 01 02 become 02 01 and give 258. The caller must have checked that
// typeSize(type) bytes are there.
double swapAndLoad(const std::byte* p, Type type, bool swap) {
    std::byte raw[8];
    const std::size_t n = typeSize(type);
    std::memcpy(raw, p, n);
    if (swap) {
        std::reverse(raw, raw + n);
    }
    switch (type) {
    case Type::Int8: {
        std::int8_t v;
        std::memcpy(&v, raw, 1);
        return v;
    }
    case Type::UInt8: {
        std::uint8_t v;
        std::memcpy(&v, raw, 1);
        return v;
    }
    case Type::Int16: {
        std::int16_t v;
        std::memcpy(&v, raw, 2);
        return v;
    }
    case Type::UInt16: {
        std::uint16_t v;
        std::memcpy(&v, raw, 2);
        return v;
    }
    case Type::Int32: {
        std::int32_t v;
        std::memcpy(&v, raw, 4);
        return v;
    }
    case Type::UInt32: {
        std::uint32_t v;
        std::memcpy(&v, raw, 4);
        return v;
    }
    case Type::Float32: {
        float v;
        std::memcpy(&v, raw, 4);
        return v;
    }
    case Type::Float64: {
        double v;
        std::memcpy(&v, raw, 8);
        return v;
    }
    }
    return 0.0;
}

// Where a value stands, turned into text only for an error message.
struct Where {
    const std::string* element = nullptr;
    std::uint64_t record = 0;
    const std::string* property = nullptr;

    std::string text() const {
        return *element + " " + std::to_string(record) + ", property \"" + *property + "\"";
    }
};

// Reads the body one value at a time, in either encoding, and says where a short file ends.
class BodyCursor {
public:
    BodyCursor(std::span<const std::byte> bytes, std::size_t offset, Format format)
        : m_bytes(bytes), m_at(offset), m_format(format) {}

    double next(Type type, const Where& where) {
        if (m_format == Format::Ascii) {
            return nextText(type, where);
        }
        const std::size_t n = typeSize(type);
        if (m_bytes.size() - m_at < n) {
            fail("the body ends early, in " + where.text());
        }
        // The last argument is true when file and machine differ in byte order. On a little-endian
        // machine a big-endian file gives true == true and is swapped; a little-endian file gives
        // false == true and is not.
        const double v = swapAndLoad(m_bytes.data() + m_at, type,
                                     (m_format == Format::BinaryBig) ==
                                         (std::endian::native == std::endian::little));
        m_at += n;
        return v;
    }

    std::size_t remaining() const { return m_bytes.size() - m_at; }
    // Binary bodies: the next byte, and a jump over bytes the caller has read itself.
    const std::byte* here() const { return m_bytes.data() + m_at; }
    void skip(std::size_t n) { m_at += n; }

private:
    // Takes the next run of characters without whitespace. Line ends count as whitespace like
    // blanks do, so records need not match lines: a vertex may be spread over two lines, or two
    // may share one.
    double nextText(Type type, const Where& where) {
        const char* text = reinterpret_cast<const char*>(m_bytes.data());
        const std::size_t size = m_bytes.size();
        while (m_at < size && std::isspace(static_cast<unsigned char>(text[m_at]))) {
            ++m_at;
        }
        if (m_at == size) {
            fail("the body ends early, in " + where.text());
        }
        std::size_t end = m_at;
        while (end < size && !std::isspace(static_cast<unsigned char>(text[end]))) {
            ++end;
        }
        double value = 0.0;
        const char* first = text + m_at;
        // from_chars does not take a leading '+'.
        if (*first == '+' && end - m_at > 1) {
            ++first;
        }
        const auto result = std::from_chars(first, text + end, value);
        // The whole word must be used up: "1.5abc" parses as 1.5 but stops before the end and is
        // refused. "nan" and "inf" do parse, and the finite checks on positions, scalars and
        // fields are what stop them.
        if (result.ec != std::errc() || result.ptr != text + end) {
            fail("\"" + std::string(text + m_at, end - m_at) + "\" in " + where.text() +
                 " is not a number");
        }
        // The test is on the value and not the spelling, so an int property takes "3.0" and "1e3"
        // but not "3.5". A NaN fails it as well, since it equals nothing.
        if (isInteger(type) && value != std::floor(value)) {
            fail("\"" + std::string(text + m_at, end - m_at) + "\" in " + where.text() +
                 " is not an integer");
        }
        m_at = end;
        return value;
    }

    std::span<const std::byte> m_bytes;
    std::size_t m_at;
    Format m_format;
};

// Gives the first non-list property of that name, as an index that also fits parseBody's record
// and the offsets in FixedVertices. Lists are skipped, so the indices in a VertexPlan refer to
// single values; a list called "x" counts as no x.
std::optional<std::size_t> findProperty(const Element& e, const std::string& name) {
    for (std::size_t i = 0; i < e.properties.size(); ++i) {
        if (e.properties[i].name == name && !e.properties[i].isList) {
            return i;
        }
    }
    return std::nullopt;
}

std::string propertyList(const Element& e) {
    std::string out;
    for (const Property& p : e.properties) {
        out += (out.empty() ? "" : ", ") + p.name;
    }
    return out.empty() ? "none" : out;
}

// The fewest bytes one record of the element can take: each value at least its size in
// binary, at least one character and a separator in ASCII (lists count their length only).
std::size_t minimumRecordSize(const Element& e, Format format) {
    std::size_t size = 0;
    for (const Property& p : e.properties) {
        if (format == Format::Ascii) {
            size += 2;
        } else {
            size += typeSize(p.isList ? p.countType : p.type);
        }
    }
    return std::max<std::size_t>(size, format == Format::Ascii ? 1 : 0);
}

// Divides integer channels by the largest value of their type, so a uchar 51 gives 0.2 and 255
// gives 1. Floats pass as they are and may lie outside 0..1, so both callers clamp the result.
// Other integer types do not get here, because planVertex refuses them when colours are to be
// read.
float colorChannel(double v, Type type) {
    switch (type) {
    case Type::UInt8:
        return static_cast<float>(v / 255.0);
    case Type::UInt16:
        return static_cast<float>(v / 65535.0);
    default:
        return static_cast<float>(v);
    }
}

// The vertex element and where its wanted properties are, checked against the request.
struct VertexPlan {
    // Points into Header::elements, so the header must outlive the plan and its vector must not
    // change meanwhile.
    const Element* vertex = nullptr;
    // x, y and z are set in any plan planVertex returns; scalar is empty when the request names
    // none. The colour indices may be set only in part, so readColors has to be true before they
    // are used.
    std::optional<std::size_t> x, y, z, scalar, red, green, blue;
    bool readColors = false;
    // The properties of PlyRequest::fields, in that order.
    std::vector<std::size_t> fields;
};

// Turns the names in the request into indices once, so the readers need no look-up by name for a
// record. A missing x, y, z, scalar or field throws, and the message lists the properties the
// element does have.
VertexPlan planVertex(const Header& header, const PlyRequest& request) {
    const Element* vertex = nullptr;
    // No break at the first match: of two elements called "vertex" the last one counts.
    // vertexPropertiesOf, FixedFile::open and quickScalarRange choose the same way, and they must
    // agree or the offsets and the plan would belong to different elements.
    for (const Element& e : header.elements) {
        if (e.name == "vertex") {
            vertex = &e;
        }
    }
    if (!vertex) {
        fail("the file has no \"vertex\" element");
    }
    const auto x = findProperty(*vertex, "x"), y = findProperty(*vertex, "y"),
               z = findProperty(*vertex, "z");
    if (!x || !y || !z) {
        fail("the vertex element lacks x, y or z (it has: " + propertyList(*vertex) + ")");
    }
    std::optional<std::size_t> scalar;
    if (!request.scalarProperty.empty()) {
        scalar = findProperty(*vertex, request.scalarProperty);
        if (!scalar) {
            fail("the vertex element has no property \"" + request.scalarProperty +
                 "\" (it has: " + propertyList(*vertex) + ")");
        }
    }
    std::vector<std::size_t> fields;
    // One index for each name, in request order and with repeats kept, since the readers pair
    // plan.fields[f] with request.fields[f] and points.fields[f].
    for (const std::string& name : request.fields) {
        const auto found = findProperty(*vertex, name);
        if (!found) {
            fail("the vertex element has no property \"" + name +
                 "\" (it has: " + propertyList(*vertex) + ")");
        }
        fields.push_back(*found);
    }
    auto red = findProperty(*vertex, "red"), green = findProperty(*vertex, "green"),
         blue = findProperty(*vertex, "blue");
    // The three are replaced together, so red and green are never combined with diffuse_blue.
    if (!(red && green && blue)) {
        // Scanners and some exporters name them after the material's diffuse colour.
        red = findProperty(*vertex, "diffuse_red");
        green = findProperty(*vertex, "diffuse_green");
        blue = findProperty(*vertex, "diffuse_blue");
    }
    const bool hasColors = red && green && blue;
    if (request.colors == PointColors::Required && !hasColors) {
        fail("the vertex element has no red, green and blue (or diffuse_red, diffuse_green and "
             "diffuse_blue) properties (it has: " +
             propertyList(*vertex) + ")");
    }
    // Missing colours are an error only when Required. With Ignore they stay unread even if
    // present, and their types are then not checked either.
    const bool readColors = hasColors && request.colors != PointColors::Ignore;
    if (readColors) {
        for (auto index : {*red, *green, *blue}) {
            const Type t = vertex->properties[index].type;
            if (t != Type::UInt8 && t != Type::UInt16 && t != Type::Float32 && t != Type::Float64) {
                fail("the colour property \"" + vertex->properties[index].name +
                     "\" must be uchar, ushort, float or double");
            }
        }
    }
    // Aggregate initialisation goes by position, and the indices from x to blue share one type, so
    // a change of member order in VertexPlan would still compile and mix them up.
    return {vertex, x, y, z, scalar, red, green, blue, readColors, std::move(fields)};
}

// Binary vertices of fixed-size records (no lists): the wanted properties read at their
// offsets, a block of records at a time.
class FixedVertices {
public:
    // The plan and the request are held by reference and must outlive this object. The vertex
    // element must have no lists: the sizes added up below would count a list as one item, and the
    // offsets after it would be wrong.
    FixedVertices(const VertexPlan& plan, Format format, const PlyRequest& request)
        : m_plan(plan), m_request(request),
          m_swap((format == Format::BinaryBig) == (std::endian::native == std::endian::little)) {
        for (const Property& p : plan.vertex->properties) {
            // A property's offset is the size of those before it. Float x, y, z followed by uchar
            // red, green, blue gives the offsets 0, 4, 8, 12, 13, 14 and a record of 15 bytes,
            // with no padding.
            m_offsets.push_back(m_recordSize);
            m_recordSize += typeSize(p.type);
        }
        // Little-endian floats, the common case, are copied as they are; other types go
        // through a double, which holds each of them exactly.
        const auto isFloat = [&](std::size_t k) {
            return !m_swap && plan.vertex->properties[k].type == Type::Float32;
        };
        m_floatXyz = isFloat(*plan.x) && isFloat(*plan.y) && isFloat(*plan.z);
        m_floatScalar = plan.scalar && isFloat(*plan.scalar);
    }

    std::size_t recordSize() const { return m_recordSize; }

    // Sizes the arrays for `n` points, keeping the memory they hold (every element is written
    // by read(), so none is cleared); those not asked for are emptied.
    void reserve(std::size_t n, StepPoints& points) const {
        // read() stores by index, so the arrays need their final size before it starts. Nothing
        // resizes them afterwards, which lets separate blocks be filled from several threads.
        points.positions.resize(n);
        if (m_plan.scalar) {
            points.scalar.resize(n);
        } else {
            points.scalar.clear();
        }
        if (m_plan.readColors) {
            points.colors.resize(n);
        } else {
            points.colors.clear();
        }
        points.fields.resize(m_plan.fields.size());
        for (std::vector<float>& field : points.fields) {
            field.resize(n);
        }
    }

    // Records first .. first + count - 1, at `base`, into `points` (reserve()d).
    void read(const std::byte* base, std::size_t first, std::size_t count,
              StepPoints& points) const {
        // `base` points at record `first`, not at the first vertex of the file: r counts from 0
        // inside the block, while first + r is the place in `points` and the number in error
        // messages.
        const Element& element = *m_plan.vertex;
        const auto value = [&](std::size_t r, std::size_t k) {
            const std::byte* at = base + r * m_recordSize + m_offsets[k];
            const Type type = element.properties[k].type;
            if (type == Type::Float32 && !m_swap) {
                float f;
                std::memcpy(&f, at, 4);
                return static_cast<double>(f);
            }
            return swapAndLoad(at, type, m_swap);
        };
        // isFloat32 must come from m_floatXyz or m_floatScalar. It skips the look at type and byte
        // order, and would misread the bytes of another type.
        const auto single = [&](std::size_t r, std::size_t k, bool isFloat32) {
            if (isFloat32) {
                float f;
                std::memcpy(&f, base + r * m_recordSize + m_offsets[k], 4);
                return f;
            }
            return static_cast<float>(value(r, k));
        };
        const VertexPlan& p = m_plan;
        for (std::size_t r = 0; r < count; ++r) {
            const glm::vec3 position(single(r, *p.x, m_floatXyz), single(r, *p.y, m_floatXyz),
                                     single(r, *p.z, m_floatXyz));
            // The sum is a cheap first test: an infinity or NaN in a component makes it infinite
            // or NaN, even infinity plus minus infinity. Finite values can overflow it too, as
            // three components of 3e38 do, so the components are then looked at one by one before
            // the vertex is refused.
            if (!std::isfinite(position.x + position.y + position.z) &&
                !(std::isfinite(position.x) && std::isfinite(position.y) &&
                  std::isfinite(position.z))) {
                fail("vertex " + std::to_string(first + r) + " has a position that is not finite");
            }
            points.positions[first + r] = position;
            if (p.scalar) {
                // The check comes after the narrowing to float, so a double of 1e39, finite in the
                // file, has become infinity here and is refused.
                const float v = single(r, *p.scalar, m_floatScalar);
                if (!std::isfinite(v)) {
                    fail("vertex " + std::to_string(first + r) + " has a \"" +
                         m_request.scalarProperty + "\" that is not a finite 32-bit number");
                }
                points.scalar[first + r] = v;
            }
            for (std::size_t f = 0; f < p.fields.size(); ++f) {
                const float v = static_cast<float>(value(r, p.fields[f]));
                if (!std::isfinite(v)) {
                    fail("vertex " + std::to_string(first + r) + " has a \"" + m_request.fields[f] +
                         "\" that is not a finite 32-bit number");
                }
                points.fields[f][first + r] = v;
            }
            if (p.readColors) {
                points.colors[first + r] = (glm::clamp(
                    glm::vec3(colorChannel(value(r, *p.red), element.properties[*p.red].type),
                              colorChannel(value(r, *p.green), element.properties[*p.green].type),
                              colorChannel(value(r, *p.blue), element.properties[*p.blue].type)),
                    glm::vec3(0.0f), glm::vec3(1.0f)));
            }
        }
    }

private:
    const VertexPlan& m_plan;
    const PlyRequest& m_request;
    bool m_swap;
    std::size_t m_recordSize = 0;
    std::vector<std::size_t> m_offsets;
    bool m_floatXyz = false, m_floatScalar = false;
};

// Reads a whole file held in memory, in any of the three formats. The body stores its elements in
// header order with no marks between them, so those before the vertices are read through to reach
// them. Those after are read as well, so a file cut short in its faces is an error although its
// points are complete.
StepPoints parseBody(std::span<const std::byte> bytes, const PlyRequest& request) {
    const Header header = parseHeader(bytes);
    const VertexPlan plan = planVertex(header, request);
    const Element* vertex = plan.vertex;
    // Plain references, not a structured binding: lambdas below use them.
    const auto &x = plan.x, &y = plan.y, &z = plan.z, &scalar = plan.scalar, &red = plan.red,
               &green = plan.green, &blue = plan.blue;
    const bool readColors = plan.readColors;

    StepPoints points;
    BodyCursor cursor(bytes, header.bodyOffset, header.format);
    std::vector<double> record;
    // One vertex from the values in `record`.
    const auto addVertex = [&](std::uint64_t r) {
        const glm::vec3 position(static_cast<float>(record[*x]), static_cast<float>(record[*y]),
                                 static_cast<float>(record[*z]));
        if (!std::isfinite(position.x) || !std::isfinite(position.y) ||
            !std::isfinite(position.z)) {
            fail("vertex " + std::to_string(r) + " has a position that is not finite");
        }
        points.positions.push_back(position);
        if (readColors) {
            points.colors.push_back(
                glm::clamp(glm::vec3(colorChannel(record[*red], vertex->properties[*red].type),
                                     colorChannel(record[*green], vertex->properties[*green].type),
                                     colorChannel(record[*blue], vertex->properties[*blue].type)),
                           glm::vec3(0.0f), glm::vec3(1.0f)));
        }
        if (scalar) {
            const float v = static_cast<float>(record[*scalar]);
            if (!std::isfinite(v)) {
                fail("vertex " + std::to_string(r) + " has a \"" + request.scalarProperty +
                     "\" that is not a finite 32-bit number");
            }
            points.scalar.push_back(v);
        }
        for (std::size_t f = 0; f < plan.fields.size(); ++f) {
            const float v = static_cast<float>(record[plan.fields[f]]);
            if (!std::isfinite(v)) {
                fail("vertex " + std::to_string(r) + " has a \"" + request.fields[f] +
                     "\" that is not a finite 32-bit number");
            }
            points.fields[f].push_back(v);
        }
    };

    for (const Element& element : header.elements) {
        // Compared by address and not by name, so an earlier element also called "vertex" is read
        // through without adding points.
        const bool isVertex = &element == vertex;
        const std::size_t minimum = minimumRecordSize(element, header.format);
        // Comes before the reserves below, so a count that the remaining bytes cannot hold is
        // refused before memory is asked for it. Dividing avoids the overflow that count * minimum
        // could have. With 120 bytes left and binary float x, y, z, a count of 10 passes and 11
        // does not.
        if (minimum > 0 && element.count > cursor.remaining() / minimum) {
            fail("the element \"" + element.name + "\" claims " + std::to_string(element.count) +
                 " records, more than the " + std::to_string(cursor.remaining()) +
                 " bytes left in the file can hold");
        }
        if (isVertex) {
            const std::size_t n = static_cast<std::size_t>(element.count);
            points.positions.reserve(n);
            if (readColors) {
                points.colors.reserve(n);
            }
            if (scalar) {
                points.scalar.reserve(n);
            }
            // Resized and not just reserved, because addVertex indexes points.fields[f] and pushes
            // to the vector it finds there.
            points.fields.resize(plan.fields.size());
            for (std::vector<float>& field : points.fields) {
                field.reserve(n);
            }
        }
        record.resize(element.properties.size());
        // Binary vertices of fixed-size records (no lists), all in the file: read the wanted
        // properties at their offsets instead of every value in turn.
        std::size_t recordSize = 0;
        std::vector<std::size_t> offsets;
        bool fixed = isVertex && header.format != Format::Ascii;
        for (const Property& p : element.properties) {
            fixed = fixed && !p.isList;
            offsets.push_back(recordSize);
            recordSize += typeSize(p.type);
        }
        if (fixed && recordSize > 0 && element.count <= cursor.remaining() / recordSize) {
            const FixedVertices fixedVertices(plan, header.format, request);
            const std::size_t n = static_cast<std::size_t>(element.count);
            fixedVertices.reserve(n, points);
            fixedVertices.read(cursor.here(), 0, n, points);
            // FixedVertices reads from a pointer and does not move the cursor. Without this jump
            // the next element would be read from the vertex bytes.
            cursor.skip(n * recordSize);
            continue;
        }
        for (std::uint64_t r = 0; r < element.count; ++r) {
            for (std::size_t k = 0; k < element.properties.size(); ++k) {
                const Property& p = element.properties[k];
                const Where where{&element.name, r, &p.name};
                if (p.isList) {
                    const double count = cursor.next(p.countType, where);
                    // Both checks come before the cast to an unsigned integer, which is not
                    // defined for a negative or far too large double. An item takes at least one
                    // byte, so a length beyond the bytes left cannot be true; with wider items
                    // next() still finds the early end.
                    if (count < 0) {
                        fail("the list length " + formatCount(count) + " in " + where.text() +
                             " is negative");
                    }
                    if (count > static_cast<double>(cursor.remaining())) {
                        fail("the list length " + formatCount(count) + " in " + where.text() +
                             " is more than the file holds");
                    }
                    for (std::uint64_t i = 0; i < static_cast<std::uint64_t>(count); ++i) {
                        cursor.next(p.type, where);
                    }
                    record[k] = 0.0;
                } else {
                    record[k] = cursor.next(p.type, where);
                }
            }
            if (!isVertex) {
                continue;
            }
            addVertex(r);
        }
    }
    // A vertex element with a count of 0 goes through the loop without an error, so it is caught
    // here.
    if (points.positions.empty()) {
        fail("the file has no vertices");
    }
    return points;
}

} // namespace

Result<StepPoints> PlyReader::parse(std::span<const std::byte> bytes, const PlyRequest& request,
                                    std::string_view name) {
    try {
        return parseBody(bytes, request);
    } catch (const ParseError& e) {
        return failure("PLY file \"" + std::string(name) + "\": " + e.text);
    } catch (const std::bad_alloc&) {
        return failure("PLY file \"" + std::string(name) + "\": not enough memory");
    }
}

namespace {

// The properties of the vertex element (the last one, as the parse takes).
std::vector<PlyProperty> vertexPropertiesOf(const Header& header) {
    const Element* vertex = nullptr;
    for (const Element& e : header.elements) {
        if (e.name == "vertex") {
            vertex = &e;
        }
    }
    if (!vertex) {
        fail("the file has no \"vertex\" element");
    }
    std::vector<PlyProperty> out;
    for (const Property& p : vertex->properties) {
        out.push_back({p.name, p.isList});
    }
    return out;
}

} // namespace

Result<std::vector<PlyProperty>> PlyReader::vertexProperties(std::span<const std::byte> bytes,
                                                             std::string_view name) {
    try {
        return vertexPropertiesOf(parseHeader(bytes));
    } catch (const ParseError& e) {
        return failure("PLY file \"" + std::string(name) + "\": " + e.text);
    } catch (const std::bad_alloc&) {
        return failure("PLY file \"" + std::string(name) + "\": not enough memory");
    }
}

Result<std::vector<PlyProperty>> PlyReader::vertexProperties(const std::filesystem::path& path) {
    // The header lies within the first 64 KiB (parseHeader's bound); one byte more tells a header
    // without its end line from a file that ends there.
    std::ifstream file(path, std::ios::binary);
    // On some systems a stream can open a directory, so the kind of file is checked as well.
    // Passing an error_code keeps is_regular_file from throwing.
    std::error_code kind;
    if (!file || !std::filesystem::is_regular_file(path, kind)) {
        return failure("PLY file \"" + path.string() + "\": cannot be opened as a file");
    }
    std::vector<std::byte> head((std::size_t(1) << 16) + 1);
    file.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
    // A file shorter than the buffer sets the stream's fail bit, but gcount still tells how much
    // was read. An empty file leaves an empty vector, which parseHeader reports as such.
    head.resize(static_cast<std::size_t>(file.gcount()));
    return vertexProperties(head, path.string());
}

namespace {

// Reads `length` bytes at `at` of `fd` into `out`; false on an error or an early end.
bool readAt(int fd, std::byte* out, std::size_t length, std::size_t at) {
    // pread may give fewer bytes than asked for, so the loop goes on from where it stopped. A
    // signal that comes before any data gives EINTR, and the read is tried again. A result of 0 is
    // the end of the file and counts as failure, since callers need all of `length`.
    std::size_t done = 0;
    while (done < length) {
        const ssize_t got = ::pread(fd, out + done, length - done, static_cast<off_t>(at + done));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(got);
    }
    return true;
}

// An open binary file whose elements all have fixed-size records, all inside the file: its
// header and where its vertex records start. Nothing for any other file (or one that cannot be
// read), which the whole-file parse then reads or names the fault of.
struct FixedFile {
    // Owned by this object and closed in the destructor, so the early returns in open() do not
    // leak it; -1 means not open.
    int fd = -1;
    Header header;
    std::size_t vertexAt = 0;

    FixedFile() = default;
    FixedFile(const FixedFile&) = delete;
    FixedFile& operator=(const FixedFile&) = delete;
    ~FixedFile() {
        if (fd >= 0) {
            ::close(fd);
        }
    }

    // Checks the sizes of all elements against the file before any record is read. A list in any
    // element gives nothing, even one after the vertices, so a mesh with its faces as lists is
    // left to the whole-file parse.
    static std::unique_ptr<FixedFile> open(const std::filesystem::path& path) {
        auto file = std::make_unique<FixedFile>();
        file->fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat info {};
        if (file->fd < 0 || ::fstat(file->fd, &info) != 0 || !S_ISREG(info.st_mode)) {
            return nullptr;
        }
        const auto size = static_cast<std::size_t>(info.st_size);
        std::vector<std::byte> head(std::min<std::size_t>(size, (1 << 16) + 1));
        if (!readAt(file->fd, head.data(), head.size(), 0)) {
            return nullptr;
        }
        try {
            file->header = parseHeader(head);
        } catch (const ParseError&) {
            return nullptr;
        }
        if (file->header.format == Format::Ascii) {
            return nullptr;
        }
        std::size_t at = file->header.bodyOffset;
        bool hasVertex = false;
        for (const Element& element : file->header.elements) {
            std::size_t recordSize = 0;
            for (const Property& p : element.properties) {
                if (p.isList) {
                    return nullptr;
                }
                recordSize += typeSize(p.type);
            }
            // `at` stays within size, as each element is checked before it is added, so size - at
            // cannot wrap. With size 1000, at 200 and 12-byte records, 800 / 12 allows 66 records.
            // The test for 0 guards the division and leaves elements without properties to the
            // whole-file parse.
            if (recordSize == 0 || element.count > (size - at) / recordSize) {
                return nullptr;
            }
            if (element.name == "vertex") {
                file->vertexAt = at;
                hasVertex = true;
            }
            at += static_cast<std::size_t>(element.count) * recordSize;
        }
        return hasVertex ? std::move(file) : nullptr;
    }
};

// A binary file whose elements all have fixed-size records, read a block at a time: besides
// the points, only the header and one block are in memory. Nothing when the file is not such a
// file, or is short, or cannot be read: the whole-file parse then reads it or says what is
// wrong. Errors it finds itself (a missing property, a value that is not finite) are the
// whole-file parse's own.
std::optional<StepPoints> readStreamed(const std::filesystem::path& path, const PlyRequest& request,
                                       const gltf::ParallelFor& parallel, StepPoints& recycled) {
    const auto file = FixedFile::open(path);
    if (!file) {
        return std::nullopt;
    }
    const Header& header = file->header;
    // A request that does not fit the header throws from here, and readFile reports it without
    // reading the file again.
    const VertexPlan plan = planVertex(header, request);
    const FixedVertices vertices(plan, header.format, request);
    const auto n = static_cast<std::size_t>(plan.vertex->count);
    if (n == 0) {
        fail("the file has no vertices");
    }
    // Taken over only after the checks above. Its old points may remain in the arrays until a
    // block overwrites them, so the result must not be used before all blocks are done.
    StepPoints points = std::move(recycled);
    vertices.reserve(n, points);
    // Each block read and parsed on its own (pread: no shared file offset), into its place; the
    // error of the lowest block that has one is the one a read from the start would meet.
    const std::size_t perBlock = std::max<std::size_t>(1, kReadBlock / vertices.recordSize());
    // Rounded up, so the last block may be shorter. With 15-byte records perBlock is 262144 / 15 =
    // 17476; 40000 vertices then need 3 blocks, the last with 40000 - 34952 = 5048 records. A
    // record larger than kReadBlock gets a block of its own.
    const std::size_t blocks = (n + perBlock - 1) / perBlock;
    // One char a block and not vector<bool>, whose packed bits would make blocks on different
    // threads write to the same byte.
    std::vector<char> unread(blocks, 0);
    gltf::forEachPiece(parallel, blocks, [&](std::size_t b) {
        const std::size_t r = b * perBlock;
        const std::size_t count = std::min(perBlock, n - r);
        std::vector<std::byte> block(count * vertices.recordSize());
        if (!readAt(file->fd, block.data(), block.size(),
                    file->vertexAt + r * vertices.recordSize())) {
            unread[b] = 1;
            return;
        }
        vertices.read(block.data(), r, count, points);
    });
    // One unread block drops the whole result with its partly filled arrays, and readFile turns to
    // the whole-file parse.
    for (std::size_t b = 0; b < blocks; ++b) {
        if (unread[b]) {
            return std::nullopt;
        }
    }
    return points;
}

} // namespace

// The streamed read has three outcomes: points are returned as they are, an empty optional leads
// on to the whole file, and a thrown ParseError is final, as a second read would meet the same
// fault. `parallel` and `recycled` serve the streamed read alone; the whole-file parse builds new
// arrays.
Result<StepPoints> PlyReader::readFile(const std::filesystem::path& path, const PlyRequest& request,
                                       const gltf::ParallelFor& parallel, StepPoints recycled) {
    try {
        if (auto streamed = readStreamed(path, request, parallel, recycled)) {
            return std::move(*streamed);
        }
    } catch (const ParseError& e) {
        return failure("PLY file \"" + path.string() + "\": " + e.text);
    } catch (const std::bad_alloc&) {
        return failure("PLY file \"" + path.string() + "\": not enough memory");
    }
    auto bytes = gltf::readWholeFile(path);
    if (!bytes) {
        return failure(bytes.error());
    }
    return parse(bytes.value()->span(), request, path.string());
}

namespace {

// The range of a binary file's scalar read in blocks, or nothing when the file is not a plain
// case (ASCII, lists before or in the vertices, a short or odd file, a value that is not
// finite): the full parse then gives the range or the error.
std::optional<std::array<float, 2>> quickScalarRange(const std::filesystem::path& path,
                                                     const std::string& name,
                                                     const gltf::ParallelFor& parallel) {
    const auto file = FixedFile::open(path);
    if (!file) {
        return std::nullopt;
    }
    const Element* vertex = nullptr;
    for (const Element& e : file->header.elements) {
        if (e.name == "vertex") {
            vertex = &e; // the last one, as the parse takes
        }
    }
    // vertex is not null here, because FixedFile::open gives a file only if it found such an
    // element. A missing property returns nothing, so that the full parse words the error.
    const auto k = findProperty(*vertex, name);
    if (!k || vertex->count == 0) {
        return std::nullopt;
    }
    std::size_t recordSize = 0, offset = 0;
    for (std::size_t i = 0; i < vertex->properties.size(); ++i) {
        // offset takes the size summed so far when i reaches k, before that property is added. For
        // float x, y, z and a double at index 3 it is 12, and recordSize ends at 20.
        offset = i == *k ? recordSize : offset;
        recordSize += typeSize(vertex->properties[i].type);
    }
    const Type type = vertex->properties[*k].type;
    const bool swap =
        (file->header.format == Format::BinaryBig) == (std::endian::native == std::endian::little);
    const auto n = static_cast<std::size_t>(vertex->count);
    // Each block read on its own (pread), its range found, the ranges joined.
    const std::size_t perBlock = std::max<std::size_t>(1, kReadBlock / recordSize);
    const std::size_t blocks = (n + perBlock - 1) / perBlock;
    // Infinity and minus infinity are the neutral start for min and max, so the first value read
    // replaces both.
    std::vector<std::array<float, 2>> ranges(
        blocks, {std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()});
    std::vector<char> plain(blocks, 1); // read, and every value finite
    gltf::forEachPiece(parallel, blocks, [&](std::size_t b) {
        const std::size_t r = b * perBlock;
        const std::size_t count = std::min(perBlock, n - r);
        std::vector<std::byte> block(count * recordSize);
        if (!readAt(file->fd, block.data(), block.size(), file->vertexAt + r * recordSize)) {
            plain[b] = 0;
            return;
        }
        float low = ranges[b][0], high = ranges[b][1];
        for (std::size_t i = 0; i < count; ++i) {
            const std::byte* value = block.data() + i * recordSize + offset;
            float v;
            if (type == Type::Float32 && !swap) {
                std::memcpy(&v, value, 4);
            } else {
                v = static_cast<float>(swapAndLoad(value, type, swap));
            }
            // One value that is not finite gives up the quick range, so that the full parse can
            // name the vertex.
            if (!std::isfinite(v)) {
                plain[b] = 0;
                return;
            }
            low = std::min(low, v);
            high = std::max(high, v);
        }
        ranges[b] = {low, high};
    });
    std::array<float, 2> range = {std::numeric_limits<float>::infinity(),
                                  -std::numeric_limits<float>::infinity()};
    for (std::size_t b = 0; b < blocks; ++b) {
        if (!plain[b]) {
            return std::nullopt;
        }
        range = {std::min(range[0], ranges[b][0]), std::max(range[1], ranges[b][1])};
    }
    // The count is above 0, so there is at least one block and each holds at least one record; the
    // starting infinities do not reach the caller.
    return range;
}

} // namespace

Result<std::array<float, 2>> PlyReader::scalarRange(const std::filesystem::path& path,
                                                    const std::string& name,
                                                    const gltf::ParallelFor& parallel) {
    if (auto quick = quickScalarRange(path, name, parallel)) {
        return *quick;
    }
    // The slow way: whole points are read, without colours, and the range is taken from the scalar
    // array. The message for a missing property or a value that is not finite comes from here.
    // This path also asks for finite positions, which the quick pass does not look at.
    PlyRequest request;
    request.scalarProperty = name;
    request.colors = PointColors::Ignore;
    auto points = readFile(path, request);
    if (!points) {
        return failure(points.error());
    }
    const auto [low, high] =
        std::minmax_element(points.value().scalar.begin(), points.value().scalar.end());
    return std::array<float, 2>{*low, *high};
}

} // namespace flowlens::data
