// The check of VTK XML files before VTK reads them: every form VTK's own writers produce passes
// (and is really read: a piece that declares one point less fails), and what VTK's reader would
// crash on or read wrong without a word is refused with what is wrong.
#include "platform/assets/data/VtkXmlCheck.h"
#include "tests/platform/assets/data/VtkTestDatasets.h"
#include "tests/support/ScratchFolder.h"

#include <vtkMultiBlockDataSet.h>
#include <vtkNew.h>
#include <vtkXMLImageDataWriter.h>
#include <vtkXMLMultiBlockDataWriter.h>
#include <vtkXMLPolyDataWriter.h>
#include <vtkXMLRectilinearGridWriter.h>
#include <vtkXMLStructuredGridWriter.h>
#include <vtkXMLUnstructuredGridWriter.h>
#include <vtkXMLWriter.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>

namespace flowlens::data {
namespace {

namespace fs = std::filesystem;

std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Checks markup held in memory, where the tests otherwise pass a path. On success the result
// carries facts about the file, such as the names of the files it refers to.
Result<VtkXmlFacts> checkText(const std::string& text) {
    return checkVtkXml(std::as_bytes(std::span(text.data(), text.size())));
}

// As members are initialised in declaration order, m_scratch has to stay above m_dir, which is
// taken from it.
class VtkXmlCheckTest : public ::testing::Test {
protected:
    test::ScratchFolder m_scratch{"flowlens-xml-check"};
    const fs::path& m_dir = m_scratch.path();
};

// Writes each kind of data set in each form and checks it twice: as written, and with a point
// count lowered by one. The second check is what proves that the arrays were measured, since a
// check that skipped a form would pass both.
TEST_F(VtkXmlCheckTest, EveryFormVtkWritesPassesAndIsReallyRead) {
    struct Kind {
        const char* extension;
        // A std::function rather than a function pointer, because each lambda returns a smart
        // pointer to its own writer class, which is converted to the base class on the call.
        std::function<vtkSmartPointer<vtkXMLWriter>()> writer;
        const char* sizeAttribute; // what the piece declares its points by
    };
    const std::vector<Kind> kinds = {
        {".vtu",
         [] {
             auto w = vtkSmartPointer<vtkXMLUnstructuredGridWriter>::New();
             w->SetInputData(testing::testUnstructuredGrid());
             return w;
         },
         "NumberOfPoints"},
        {".vtp",
         [] {
             auto w = vtkSmartPointer<vtkXMLPolyDataWriter>::New();
             w->SetInputData(testing::testPolyData());
             return w;
         },
         "NumberOfPoints"},
        {".vti",
         [] {
             auto w = vtkSmartPointer<vtkXMLImageDataWriter>::New();
             w->SetInputData(testing::testImage());
             return w;
         },
         "Extent"},
        {".vtr",
         [] {
             auto w = vtkSmartPointer<vtkXMLRectilinearGridWriter>::New();
             w->SetInputData(testing::testRectilinearGrid());
             return w;
         },
         "Extent"},
        {".vts",
         [] {
             auto w = vtkSmartPointer<vtkXMLStructuredGridWriter>::New();
             w->SetInputData(testing::testStructuredGrid());
             return w;
         },
         "Extent"},
    };
    // The settings that change how array data lies in the file. encodeAppended matters for the
    // appended mode alone, where it chooses base64 over raw bytes; header64 is the width of the
    // sizes stored ahead of the data.
    struct Form {
        const char* name;
        int mode;
        bool compressed;
        bool encodeAppended;
        bool header64;
        bool bigEndian;
    };
    // A selection, not every combination. Each setting is switched on at least once, and
    // compression, wide headers and big-endian order each meet both the inline binary and the
    // appended layout.
    const std::vector<Form> forms = {
        {"ascii", vtkXMLWriter::Ascii, false, false, false, false},
        {"binary", vtkXMLWriter::Binary, false, false, false, false},
        {"binary compressed", vtkXMLWriter::Binary, true, false, false, false},
        {"binary UInt64 big-endian", vtkXMLWriter::Binary, false, false, true, true},
        {"appended raw", vtkXMLWriter::Appended, false, false, false, false},
        {"appended raw compressed UInt64", vtkXMLWriter::Appended, true, false, true, false},
        {"appended base64", vtkXMLWriter::Appended, false, true, false, false},
        {"appended base64 compressed big-endian", vtkXMLWriter::Appended, true, true, false, true},
    };
    for (const Kind& kind : kinds) {
        for (const Form& form : forms) {
            SCOPED_TRACE(std::string(kind.extension) + ", " + form.name);
            const fs::path file = m_dir / (std::string("data") + kind.extension);
            auto writer = kind.writer();
            writer->SetFileName(file.c_str());
            writer->SetDataMode(form.mode);
            writer->SetEncodeAppendedData(form.encodeAppended);
            // Every setting is given explicitly in both directions, so the form does not depend on
            // the writer's defaults.
            if (form.compressed) {
                writer->SetCompressorTypeToZLib();
            } else {
                writer->SetCompressorTypeToNone();
            }
            form.header64 ? writer->SetHeaderTypeToUInt64() : writer->SetHeaderTypeToUInt32();
            form.bigEndian ? writer->SetByteOrderToBigEndian()
                           : writer->SetByteOrderToLittleEndian();
            ASSERT_EQ(writer->Write(), 1);
            const auto checked = checkVtkXml(file);
            EXPECT_TRUE(checked) << checked.error();
            // The same file whose piece declares one point less along the way.
            std::string text = readText(file);
            std::smatch match;
            const bool extent = std::string(kind.sizeAttribute) == "Extent";
            // Structured pieces declare no point count, so the upper end of the x range is lowered
            // instead. For the image, 0 3 1 2 0 1 becomes 0 2 1 2 0 1, which is 12 points where
            // the arrays hold 16. The pattern needs an x range that starts at 0, as those of the
            // test sets do.
            const std::regex first(extent ? "(<Piece Extent=\"0 )([0-9]+)"
                                          : "(NumberOfPoints=\")([0-9]+)");
            // Prints just the start of the text on failure, as the rest may be raw binary data.
            ASSERT_TRUE(std::regex_search(text, match, first)) << text.substr(0, 400);
            // Has to be read before the replacement below, because the match refers to positions
            // inside text and is of no use once text has changed.
            const int n = std::stoi(match[2].str());
            text.replace(static_cast<std::size_t>(match.position(2)), match[2].length(),
                         std::to_string(n - 1));
            const auto lying = checkText(text);
            ASSERT_FALSE(lying);
            // Being refused is not enough: the error must be the one about the piece's size, not
            // one about markup the edit might have broken.
            EXPECT_NE(lying.error().find("its piece declares"), std::string::npos) << lying.error();
        }
    }
}

TEST_F(VtkXmlCheckTest, AMultiblockGivesTheFilesItNames) {
    vtkNew<vtkMultiBlockDataSet> blocks;
    blocks->SetBlock(0, testing::testUnstructuredGrid());
    blocks->SetBlock(1, testing::testPolyData());
    vtkNew<vtkXMLMultiBlockDataWriter> writer;
    writer->SetInputData(blocks);
    writer->SetFileName((m_dir / "blocks.vtm").c_str());
    ASSERT_EQ(writer->Write(), 1);
    const auto facts = checkVtkXml(m_dir / "blocks.vtm");
    ASSERT_TRUE(facts) << facts.error();
    // Asserted before the loop, as an empty list would let the loop pass without checking
    // anything.
    ASSERT_EQ(facts.value().files.size(), 2u);
    for (const std::string& member : facts.value().files) {
        // The names are relative to the .vtm file's folder, so they are joined to m_dir before
        // use.
        EXPECT_TRUE(fs::is_regular_file(m_dir / member)) << member;
        EXPECT_TRUE(checkVtkXml(m_dir / member)) << member;
    }
    // Character references are resolved as VTK's parser resolves them.
    const auto named = checkText(R"(<VTKFile type="vtkMultiBlockDataSet"><vtkMultiBlockDataSet>)"
                                 R"(<DataSet index="0" file="&#46;&#x2E;/outside/o.vtp"/>)"
                                 R"(<DataSet index="1" file="a&amp;b.vtp"/>)"
                                 R"(</vtkMultiBlockDataSet></VTKFile>)");
    // Both references stand for a full stop (decimal 46 is hexadecimal 2E), so the first name
    // begins with two of them. The check reports a name that leads out of the folder and does not
    // refuse it, so whoever opens the files has to decide about that.
    ASSERT_TRUE(named) << named.error();
    EXPECT_EQ(named.value().files, (std::vector<std::string>{"../outside/o.vtp", "a&b.vtp"}));
}

TEST_F(VtkXmlCheckTest, WhatVtkWouldCrashOnOrReadWrongIsRefused) {
    // Puts a point count and array markup, both given as text, into one PolyData piece, so that a
    // case can also pass a count that is no number.
    const auto piece = [](const std::string& points, const std::string& arrays) {
        return "<?xml version=\"1.0\"?>\n<VTKFile type=\"PolyData\" version=\"0.1\" "
               "byte_order=\"LittleEndian\"><PolyData><Piece NumberOfPoints=\"" +
               points + "\" NumberOfVerts=\"0\">" + arrays + "</Piece></PolyData>";
    };
    std::string hundred;
    // Gives the values 0 to 99, so an array holding them has 100 values whatever its piece
    // declares.
    for (int i = 0; i < 100; ++i) {
        hundred += std::to_string(i) + " ";
    }
    // Appended raw data of two Float32 values, its header saying 8 bytes (or as given).
    const auto appended = [](std::uint32_t declared, const std::string& offset) {
        // Four bytes for the size header, filled by memcpy in the host's byte order, which has to
        // be little-endian to agree with the markup. The string is built by length, so its zero
        // bytes are kept when the parts are joined.
        std::string data(4, '\0');
        std::memcpy(data.data(), &declared, 4);
        data += std::string(8, '\x01');
        // Offsets count from the byte after the underscore, so offset 0 is the size header itself.
        // Two points with one Float32 each make the 8 bytes that a matching header declares.
        return "<VTKFile type=\"PolyData\" byte_order=\"LittleEndian\"><PolyData><Piece "
               "NumberOfPoints=\"2\"><PointData><DataArray type=\"Float32\" Name=\"p\" "
               "format=\"appended\" offset=\"" +
               offset + "\"/></PointData></Piece></PolyData><AppendedData encoding=\"raw\">\n_" +
               data + "\n</AppendedData></VTKFile>";
    };
    // `levels` elements, each in the one before.
    const auto nested = [](int levels) {
        std::string s;
        // The elements are never closed. The case with 256 levels still passes, which fixes two
        // rules: the limit itself is allowed, with the root counted as the first level, and an
        // unfinished document is no error of this check.
        for (int i = 0; i < levels; ++i) {
            s += i == 0 ? "<VTKFile>" : "<a>";
        }
        return s;
    };
    // The cases hold the size rule from both sides: 100 values are too many for 10 points of 1
    // component and too few for 100 points of 3. The message names the array when it has a Name,
    // as "p" does, and otherwise gives its section alone, as for Points. An expected pass matters
    // as much as an error, since it marks what the check leaves to VTK.
    const struct {
        const char* name;
        std::string text;
        const char* error; // "" for a file that passes
    } cases[] = {
        // 150,000 levels overflowed the stack in VTK's parser (100,000 gave a clean error).
        {"nested 150,000 deep", nested(150000),
         "its elements are nested more than 256 deep (a VTK file has a handful of levels)"},
        {"nested 256 deep", nested(256), ""},
        {"NumberOfPoints=10 over 100 values",
         piece("10", "<PointData><DataArray type=\"Float32\" Name=\"p\" format=\"ascii\">" +
                         hundred + "</DataArray></PointData>"),
         "the PointData DataArray \"p\" holds 100 values, not the 10 its piece declares (10 "
         "points x 1 component)"},
        {"3 components over 100 points",
         piece("100", "<Points><DataArray type=\"Float32\" NumberOfComponents=\"3\" "
                      "format=\"ascii\">" +
                          hundred + "</DataArray></Points>"),
         "the Points DataArray holds 100 values, not the 300 its piece declares (100 points x 3 "
         "components)"},
        {"a count that is none", piece("-3", ""),
         "a Piece has NumberOfPoints=\"-3\", which is no count"},
        {"appended, as declared", appended(8, "0"), ""},
        {"appended at offset -100", appended(8, "-100"),
         "the PointData DataArray \"p\" has the offset -100, before the start of the appended "
         "data"},
        {"appended beyond the file", appended(8, "100000"),
         "the PointData DataArray \"p\" has the offset 100000, beyond the end of the file's "
         "appended data"},
        {"appended header of another size", appended(12, "0"),
         "the PointData DataArray \"p\" holds 12 bytes of data, not the 8 its piece declares (2 "
         "points x 1 component of 4 bytes)"},
        {"broken markup is left to VTK", "<VTKFile type=\"UnstructuredGrid\"><Piece", ""},
        // A second root inside an array changed the header's size under it (found by
        // fuzz_vtk_checks: a read past the header's bytes).
        {"another root inside a binary array",
         "<VTKFile header_type=\"UInt32\"><PolyData><Piece NumberOfPoints=\"1\"><PointData>"
         "<DataArray type=\"Float32\" Name=\"p\" format=\"binary\"><VTKFile "
         "header_type=\"UInt64\"/>BAAAAAAAgD8=</DataArray></PointData></Piece></PolyData>"
         "</VTKFile>",
         ""},
    };
    for (const auto& c : cases) {
        const auto checked = checkText(c.text);
        if (*c.error == '\0') {
            EXPECT_TRUE(checked) << c.name << ": " << checked.error();
        } else {
            ASSERT_FALSE(checked) << c.name;
            // Compares the whole message, so a change to its wording, its numbers or its singular
            // and plural forms has to be made here too.
            EXPECT_EQ(checked.error(), c.error) << c.name;
        }
    }
}

} // namespace
} // namespace flowlens::data
