// PLY point files: the encodings and types pack accepts, and the ways a file can be broken.
#include "platform/assets/data/PlyReader.h"
#include "platform/assets/data/PlyWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>

#include <unistd.h>

namespace flowlens::data {
namespace {

std::vector<std::byte> bytesOf(const std::string& text) {
    std::vector<std::byte> out(text.size());
    if (!text.empty()) { // an empty vector's data() may be null, which memcpy may not take
        std::memcpy(out.data(), text.data(), text.size());
    }
    return out;
}

// Appends the bytes of value as they lie in memory and turns them round for big endian, which
// presumes a little-endian host: the 16-bit 60000 (0xEA60) lies as 60 EA and is appended as EA 60.
// Callers name T explicitly, because T alone decides how many bytes the file gets, whatever the
// type of the expression passed.
template <class T> void append(std::vector<std::byte>& out, T value, bool bigEndian = false) {
    std::byte raw[sizeof(T)];
    std::memcpy(raw, &value, sizeof(T));
    if (bigEndian) {
        std::reverse(raw, raw + sizeof(T));
    }
    out.insert(out.end(), raw, raw + sizeof(T));
}

// The name given here stands in for a path. The table of bad files looks for it in each message,
// so changing it means changing that check too.
Result<StepPoints> parse(const std::vector<std::byte>& bytes, PlyRequest request = {}) {
    return PlyReader::parse(bytes, request, "test.ply");
}

// Carriage returns before the line feeds must not end up in property names or values, a comment
// line must be passed over, and the face rows after the vertices must not be taken for points.
TEST(PlyReader, AsciiWithColoursCommentsAndAFaceElement) {
    const std::string text = "ply\r\n"
                             "format ascii 1.0\r\n"
                             "comment from a test\r\n"
                             "element vertex 2\r\n"
                             "property float x\r\nproperty float y\r\nproperty float z\r\n"
                             "property uchar red\r\nproperty uchar green\r\nproperty uchar blue\r\n"
                             "property double pressure\r\n"
                             "element face 1\r\n"
                             "property list uchar int vertex_indices\r\n"
                             "end_header\r\n"
                             "1.5 -2 3e1 255 0 51 0.25\r\n"
                             "+4 5 6 0 255 0 -7\r\n"
                             "3 0 1 1\r\n";
    // The scalar is the seventh number of a row, after position and colour, and the colours are
    // read although the request does not mention them.
    auto points = parse(bytesOf(text), {.scalarProperty = "pressure"});
    ASSERT_TRUE(points) << points.error();
    const StepPoints& p = points.value();
    ASSERT_EQ(p.positions.size(), 2u);
    EXPECT_EQ(p.positions[0], glm::vec3(1.5f, -2.0f, 30.0f));
    EXPECT_EQ(p.positions[1], glm::vec3(4.0f, 5.0f, 6.0f));
    ASSERT_EQ(p.colors.size(), 2u);
    // Integer colours are scaled by the largest value of their type: 51 / 255 is 0.2, which has no
    // exact float, hence the tolerance here and not for the 0 and 1 of the second vertex.
    EXPECT_FLOAT_EQ(p.colors[0].b, 0.2f);
    EXPECT_EQ(p.colors[1], glm::vec3(0, 1, 0));
    EXPECT_EQ(p.scalar, (std::vector<float>{0.25f, -7.0f}));
    // Seven are x, y, z, red, green, blue and pressure; the face's list belongs to another element
    // and does not count.
    const auto properties = PlyReader::vertexProperties(bytesOf(text), "test.ply");
    ASSERT_TRUE(properties) << properties.error();
    EXPECT_EQ(properties.value().size(), 7u);
}

// The same records in both byte orders must give the same points. Float colours are expected
// unscaled, unlike the uchar colours of the ASCII test.
TEST(PlyReader, BinaryBothEndiansAndAllNumericTypes) {
    for (const bool big : {false, true}) {
        const std::string header = std::string("ply\nformat ") +
                                   (big ? "binary_big_endian" : "binary_little_endian") +
                                   " 1.0\n"
                                   "element vertex 2\n"
                                   "property double x\nproperty int y\nproperty short z\n"
                                   "property float red\nproperty float green\nproperty float blue\n"
                                   "property ushort level\nproperty list uchar float extra\n"
                                   "end_header\n";
        std::vector<std::byte> bytes = bytesOf(header);
        // A record is 8 + 4 + 2 + 12 + 2 bytes of plain values and 9 of list, 37 in all. The order
        // and widths of these calls must follow the header's property lines, or each later value
        // is read from the wrong place.
        for (int i = 0; i < 2; ++i) {
            append<double>(bytes, 0.5 + i, big);
            // -100000 and -200000 need more than 16 bits, so an int read as a short would show,
            // and both are exact as floats.
            append<std::int32_t>(bytes, -100000 * (i + 1), big);
            append<std::int16_t>(bytes, static_cast<std::int16_t>(7 - i), big);
            append<float>(bytes, 0.25f, big);
            append<float>(bytes, 0.5f, big);
            append<float>(bytes, 1.0f, big);
            // 60000 lies above 32767: read as a signed short it would come out as -5536.
            append<std::uint16_t>(bytes, static_cast<std::uint16_t>(60000 + i), big);
            // The list's length, a single byte and so without a byte order. Two floats must follow
            // it; a reader that does not step over them starts the second record too early.
            append<std::uint8_t>(bytes, 2);
            append<float>(bytes, 9.0f, big);
            append<float>(bytes, 9.0f, big);
        }
        auto points = parse(bytes, {.scalarProperty = "level"});
        ASSERT_TRUE(points) << (big ? "big: " : "little: ") << points.error();
        // The second record holds 0.5 + 1, -100000 * 2 and 7 - 1, so this fails if the first
        // record's length was misjudged.
        EXPECT_EQ(points.value().positions[1], glm::vec3(1.5f, -200000.0f, 6.0f));
        EXPECT_EQ(points.value().colors[0], glm::vec3(0.25f, 0.5f, 1.0f));
        EXPECT_EQ(points.value().scalar, (std::vector<float>{60000.0f, 60001.0f}));
    }
}

// Ties the writer and the reader together: what writePly puts in a file must come back equal, with
// a named array found by its name.
TEST(PlyReader, WriterOutputReadsBack) {
    const auto path = std::filesystem::temp_directory_path() /
                      ("flowlens-ply-" + std::to_string(::getpid()) + ".ply");
    const std::vector<glm::vec3> points = {{1, 2, 3}, {-4, 5.5f, 6}};
    ASSERT_TRUE(writePly(path, points, {{"speed", {0.5f, 0.75f}}, {"vorticity", {-1.0f, 1.0f}}}));
    // Vorticity is the second array written, so a reader that simply took the first extra property
    // would return the speeds.
    auto read =
        PlyReader::readFile(path, {.scalarProperty = "vorticity", .colors = PointColors::Ignore});
    // Removed before the assertions, since a failed ASSERT leaves the test at once and would leave
    // the file behind. The read of a missing file further down needs it gone as well.
    std::filesystem::remove(path);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read.value().positions, points);
    EXPECT_EQ(read.value().scalar, (std::vector<float>{-1.0f, 1.0f}));
    EXPECT_TRUE(read.value().colors.empty());

    // One value for two points: the writer must refuse an array whose length differs from the
    // number of points.
    EXPECT_FALSE(writePly(path, points, {{"short", {1.0f}}}));
    // The file was removed above, so this read must fail, which also means the refused write has
    // left no readable file in its place.
    auto missing = PlyReader::readFile(path, {});
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().find(path.string()), std::string::npos);
}

TEST(PlyReader, AFileReadInBlocksReadsAsTheWholeFileParses) {
    // Binary files of fixed-size records are read from disk a block (256 KiB) at a time: a file
    // of several blocks, with an element before the vertices and one after, every type and both
    // byte orders, must give what the parse of the whole file gives, and a value that is not
    // finite in a later block must be named by its own vertex number.
    const auto path = std::filesystem::temp_directory_path() /
                      ("flowlens-ply-blocks-" + std::to_string(::getpid()) + ".ply");
    for (const bool big : {false, true}) {
        // A record is 8 + 4 + 2 + 6 + 4 + 1 = 25 bytes. 256 KiB is 262144 bytes, which 25 does not
        // divide, so a border at the full block would cut a record in two.
        const std::size_t n = 30'000; // 25 bytes a record: nearly three blocks
        const std::string header =
            std::string("ply\nformat ") + (big ? "binary_big_endian" : "binary_little_endian") +
            " 1.0\nelement camera 2\nproperty double focal\n"
            "element vertex " +
            std::to_string(n) +
            "\nproperty double x\nproperty float y\nproperty short z\n"
            "property ushort red\nproperty ushort green\nproperty ushort blue\n"
            "property float speed\nproperty uchar flag\n"
            "element extra 1\nproperty int id\nend_header\n";
        std::vector<std::byte> bytes = bytesOf(header);
        // The two camera values put 16 bytes between the header and the first vertex; a reader
        // that took the vertices to start right after the header would read these as x.
        append<double>(bytes, 35.0, big);
        append<double>(bytes, 50.0, big);
        // The remainders keep each value within its type (2999 at most for the short) and make
        // neighbouring records differ, so a shift by one record shows. The sine puts the lowest
        // and highest speed somewhere inside the file and not at its ends.
        for (std::size_t i = 0; i < n; ++i) {
            append<double>(bytes, 0.001 * double(i), big);
            append<float>(bytes, -float(i % 977), big);
            append<std::int16_t>(bytes, static_cast<std::int16_t>(i % 3000), big);
            append<std::uint16_t>(bytes, static_cast<std::uint16_t>(i * 7 % 65536), big);
            append<std::uint16_t>(bytes, 65535, big);
            append<std::uint16_t>(bytes, 0, big);
            append<float>(bytes, std::sin(float(i)), big);
            append<std::uint8_t>(bytes, 1);
        }
        append<std::int32_t>(bytes, 9, big);
        const PlyRequest request{.scalarProperty = "speed"};
        // Closes the file before returning, so the bytes are on their way out of the buffer before
        // readFile opens the path. Opening with "wb" replaces the former content, which lets the
        // broken copy reuse the path.
        const auto write = [&](const std::vector<std::byte>& b) {
            std::FILE* file = std::fopen(path.c_str(), "wb");
            std::fwrite(b.data(), 1, b.size(), file);
            std::fclose(file);
        };
        write(bytes);
        auto whole = parse(bytes, request);
        auto blocks = PlyReader::readFile(path, request);
        ASSERT_TRUE(whole) << whole.error();
        ASSERT_TRUE(blocks) << blocks.error();
        // Exact equality is meant: both ways convert the same bytes, so a difference in the last
        // digit would mean two different conversions.
        EXPECT_EQ(blocks.value().positions, whole.value().positions) << big;
        EXPECT_EQ(blocks.value().colors, whole.value().colors) << big;
        EXPECT_EQ(blocks.value().scalar, whole.value().scalar) << big;
        // Checked against the formulas too, since two readers could agree on a wrong value. The
        // last vertex is 29999: x is 29.999, y is -(29999 % 977) = -689 and z is 29999 % 3000 =
        // 2999.
        EXPECT_EQ(
            blocks.value().positions[n - 1],
            glm::vec3(float(0.001 * double(n - 1)), -float((n - 1) % 977), float((n - 1) % 3000)));
        // The range is found from the file without the points being returned, and must equal the
        // lowest and highest of the parsed speeds, not an approximation.
        auto range = PlyReader::scalarRange(path, "speed");
        ASSERT_TRUE(range) << range.error();
        const auto [low, high] =
            std::minmax_element(whole.value().scalar.begin(), whole.value().scalar.end());
        EXPECT_EQ(range.value(), (std::array<float, 2>{*low, *high}));

        // Vertex 25000's speed (in the third block) made NaN: both readers name it.
        const std::size_t at = header.size() + 16 + std::size_t(25000) * 25 + 20;
        // The offset skips the header, the 16 camera bytes, 25000 * 25 = 625000 bytes of records
        // and, inside the record, the 20 bytes of x, y, z and the colours before speed. It must be
        // kept in step with the property list above.
        std::vector<std::byte> broken = bytes;
        const float nan = std::numeric_limits<float>::quiet_NaN();
        std::vector<std::byte> value;
        // Written in the file's own byte order; the bytes of a NaN the wrong way round would
        // decode to some other number.
        append<float>(value, nan, big);
        std::copy(value.begin(), value.end(), broken.begin() + static_cast<std::ptrdiff_t>(at));
        write(broken);
        auto read = PlyReader::readFile(path, request);
        auto ranged = PlyReader::scalarRange(path, "speed");
        ASSERT_FALSE(read);
        ASSERT_FALSE(ranged);
        // The vertex number must count from the start of the element: one that began again with
        // each block would be smaller than 25000.
        for (const std::string& error : {read.error(), ranged.error()}) {
            EXPECT_NE(error.find("vertex 25000 has a \"speed\" that is not a finite"),
                      std::string::npos)
                << error;
            EXPECT_NE(error.find(path.string()), std::string::npos) << error;
        }
    }
    std::filesystem::remove(path);
}

// One fault per row, each met by a fragment of the message that names it, so a file refused for
// another reason fails the test as well.
TEST(PlyReader, BadFilesGiveClearErrors) {
    const std::string xyz = "property float x\nproperty float y\nproperty float z\n";
    // expected is a part of the message and not the whole of it; name serves only to tell in a
    // failure which row it was.
    struct Case {
        const char* name;
        std::string text;
        PlyRequest request;
        const char* expected;
    };
    // Rows are numbered from 0 in the messages: the truncated ASCII file breaks off in its second
    // row, which is vertex 1, after 4 and 5, so z is missing. In the truncated binary file 8 bytes
    // follow the header where one record of three floats needs 12. A zero in the header's count is
    // well formed, yet a file without vertices is refused.
    const std::vector<Case> cases = {
        // An empty file handed its bytes' null pointer to memchr (undefined behaviour).
        {"an empty file", "", {}, "the file is empty"},
        {"not ply", "plx\nformat ascii 1.0\n", {}, "\"ply\""},
        {"no end_header", "ply\nformat ascii 1.0\nelement vertex 1\n" + xyz, {}, "end_header"},
        {"unknown format",
         "ply\nformat binary_middle_endian 1.0\nend_header\n",
         {},
         "binary_middle_endian"},
        {"no format", "ply\nelement vertex 1\n" + xyz + "end_header\n1 2 3\n", {}, "no format"},
        {"bad count",
         "ply\nformat ascii 1.0\nelement vertex -3\n" + xyz + "end_header\n",
         {},
         "element <name> <count>"},
        {"unknown type",
         "ply\nformat ascii 1.0\nelement vertex 1\nproperty quad x\nend_header\n",
         {},
         "\"quad\""},
        // A negative list length was said to be "-1.000000 ... more than the file holds".
        {"negative list length",
         "ply\nformat ascii 1.0\nelement vertex 1\n" + xyz +
             "element face 1\nproperty list uchar int idx\nend_header\n1 2 3\n-1 0 0\n",
         {},
         "the list length -1 in face 0, property \"idx\" is negative"},
        {"list length beyond the file",
         "ply\nformat ascii 1.0\nelement vertex 1\n" + xyz +
             "element face 1\nproperty list uint int idx\nend_header\n1 2 3\n100 0 0\n",
         {},
         "the list length 100 in face 0, property \"idx\" is more than the file holds"},
        {"property before element",
         "ply\nformat ascii 1.0\nproperty float x\nend_header\n",
         {},
         "before any element"},
        {"strange line",
         "ply\nformat ascii 1.0\nvertices 3\nend_header\n",
         {},
         "not a PLY header line"},
        {"no vertex element",
         "ply\nformat ascii 1.0\nelement point 1\n" + xyz + "end_header\n1 2 3\n",
         {},
         "no \"vertex\""},
        {"no z",
         "ply\nformat ascii 1.0\nelement vertex 1\nproperty float x\nproperty float "
         "y\nend_header\n1 2\n",
         {},
         "lacks x, y or z (it has: x, y)"},
        {"missing scalar",
         "ply\nformat ascii 1.0\nelement vertex 1\n" + xyz + "end_header\n1 2 3\n",
         {.scalarProperty = "speed"},
         "no property \"speed\" (it has: x, y, z)"},
        {"missing colours",
         "ply\nformat ascii 1.0\nelement vertex 1\n" + xyz + "end_header\n1 2 3\n",
         {.colors = PointColors::Required},
         "no red, green and blue"},
        {"ascii truncated",
         "ply\nformat ascii 1.0\nelement vertex 2\n" + xyz + "end_header\n1 2 3\n4 5            \n",
         {},
         "ends early, in vertex 1, property \"z\""},
        {"ascii not a number",
         "ply\nformat ascii 1.0\nelement vertex 1\n" + xyz + "end_header\n1 two 3\n",
         {},
         "\"two\""},
        {"ascii fraction for int",
         "ply\nformat ascii 1.0\nelement vertex 1\nproperty int x\nproperty int y\nproperty int "
         "z\nend_header\n1 2.5 3\n",
         {},
         "not an integer"},
        {"count the file cannot hold",
         "ply\nformat binary_little_endian 1.0\nelement vertex 4000000000\n" + xyz + "end_header\n",
         {},
         "more than the 0 bytes"},
        {"binary truncated",
         "ply\nformat binary_little_endian 1.0\nelement vertex 1\n" + xyz + "end_header\n12345678",
         {},
         "claims 1 records"},
        {"not finite",
         "ply\nformat ascii 1.0\nelement vertex 1\n" + xyz + "end_header\n1 inf 3\n",
         {},
         "not finite"},
        {"empty",
         "ply\nformat ascii 1.0\nelement vertex 0\n" + xyz + "end_header\n",
         {},
         "no vertices"},
    };
    for (const Case& c : cases) {
        auto result = parse(bytesOf(c.text), c.request);
        ASSERT_FALSE(result) << c.name << " was accepted";
        EXPECT_NE(result.error().find(c.expected), std::string::npos)
            << c.name << ": " << result.error();
        // Checked for each row, because a user packing many files needs to be told which one is at
        // fault.
        EXPECT_NE(result.error().find("test.ply"), std::string::npos) << c.name;
    }
}

// The ASCII rows of the table cover lists written as text; here the length comes from four raw
// bytes, after a complete vertex.
TEST(PlyReader, BinaryListLengthBeyondTheFileIsRefused) {
    std::vector<std::byte> bytes =
        bytesOf("ply\nformat binary_little_endian 1.0\nelement vertex 1\n"
                "property float x\nproperty float y\nproperty float z\n"
                "element face 1\nproperty list uint int idx\nend_header\n");
    append<float>(bytes, 1.0f);
    append<float>(bytes, 2.0f);
    append<float>(bytes, 3.0f);
    // The length reads as 4294967295 and no item follows it. A size worked out in 32 bits would
    // wrap, as 4294967295 * 4 leaves 4294967292, so the length has to be held against the bytes
    // left without such a loss.
    append<std::uint32_t>(bytes, 0xFFFFFFFFu);
    auto result = parse(bytes);
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().find("list length"), std::string::npos) << result.error();
}

} // namespace
} // namespace flowlens::data
