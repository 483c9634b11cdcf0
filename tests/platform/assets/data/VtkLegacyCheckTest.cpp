// The check of legacy VTK files before VTK reads them: the files VTK's own writers produce pass
// (ASCII and binary, file versions 4.2 and 5.1, every kind of section pack meets), and a section
// whose data is not in the file is refused before VTK's reader allocates for it.
#include "platform/assets/data/VtkLegacyCheck.h"
#include "tests/platform/assets/data/VtkTestDatasets.h"
#include "tests/support/ScratchFolder.h"

#include <vtkPolyDataWriter.h>
#include <vtkRectilinearGridWriter.h>
#include <vtkStructuredPointsWriter.h>
#include <vtkUnstructuredGridWriter.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace flowlens::data {
namespace {

namespace fs = std::filesystem;

// Opened in binary mode so that no byte of a binary data section is translated on the way in. A
// file that cannot be opened gives an empty string rather than an error, so callers first assert
// that the write worked.
std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Looks at the string's own bytes without copying them, so the text has to live until the check
// returns.
Status checkText(const std::string& text) {
    return checkVtkLegacy(std::as_bytes(std::span(text.data(), text.size())));
}

// GoogleTest builds a new fixture object for each test, so each starts with its own ScratchFolder.
// m_dir is initialised from m_scratch, and members are initialised in the order they are declared,
// so m_scratch has to stay first.
class VtkLegacyCheckTest : public ::testing::Test {
protected:
    test::ScratchFolder m_scratch{"flowlens-legacy-check"};
    const fs::path& m_dir = m_scratch.path();
};

TEST_F(VtkLegacyCheckTest, FilesVtkWritesPassAndTheirDataIsWalked) {
    // Each kind's own writer: the generic one does not pass the file version on.
    const struct {
        // The lambdas below capture nothing, so they convert to these plain function pointers.
        // Data set and writer are made anew for each combination, so no setting of one run carries
        // over to the next.
        const char* name;
        vtkSmartPointer<vtkDataSet> (*make)();
        vtkSmartPointer<vtkDataWriter> (*writer)();
    } kinds[] = {
        {"unstructured",
         [] { return vtkSmartPointer<vtkDataSet>(testing::testUnstructuredGrid()); },
         [] {
             return vtkSmartPointer<vtkDataWriter>(
                 vtkSmartPointer<vtkUnstructuredGridWriter>::New());
         }},
        {"poly", [] { return vtkSmartPointer<vtkDataSet>(testing::testPolyData()); },
         [] { return vtkSmartPointer<vtkDataWriter>(vtkSmartPointer<vtkPolyDataWriter>::New()); }},
        {"image", [] { return vtkSmartPointer<vtkDataSet>(testing::testImage()); },
         [] {
             return vtkSmartPointer<vtkDataWriter>(
                 vtkSmartPointer<vtkStructuredPointsWriter>::New());
         }},
        {"rectilinear", [] { return vtkSmartPointer<vtkDataSet>(testing::testRectilinearGrid()); },
         [] {
             return vtkSmartPointer<vtkDataWriter>(
                 vtkSmartPointer<vtkRectilinearGridWriter>::New());
         }},
    };
    for (const auto& kind : kinds) {
        for (const bool binary : {false, true}) {
            // The writer takes the version as one number, 42 for 4.2 and 51 for 5.1. The header
            // text is searched for it after the write, so a writer that ignored the setting fails
            // here instead of testing one version twice.
            for (const int version : {42, 51}) {
                SCOPED_TRACE(std::string(kind.name) + (binary ? " binary " : " ascii ") +
                             std::to_string(version));
                const fs::path file = m_dir / "data.vtk";
                const auto writer = kind.writer();
                writer->SetInputDataObject(kind.make());
                writer->SetFileName(file.c_str());
                writer->SetFileVersion(version);
                binary ? writer->SetFileTypeToBinary() : writer->SetFileTypeToASCII();
                ASSERT_EQ(writer->Write(), 1);
                const std::string text = readText(file);
                ASSERT_NE(text.find(version == 42 ? "Version 4.2" : "Version 5.1"),
                          std::string::npos);
                const auto whole = checkText(text);
                // The message after << is evaluated only when the expectation fails, so error() is
                // not asked of a result that passed.
                EXPECT_TRUE(whole) << whole.error();
                // Cut short in the last section's data (a field array's): the walk has come that
                // far.
                const auto cut = checkText(text.substr(0, text.size() - 9));
                // The shortened text is a temporary that is gone by now, while the error is read
                // below, so the message must not point into the checked bytes. The word searched
                // for occurs both in the message for too few bytes and in the one for ASCII values
                // that run out.
                ASSERT_FALSE(cut);
                EXPECT_NE(cut.error().find(" declares "), std::string::npos) << cut.error();
            }
        }
    }
}

// The expected messages spell out the arithmetic: 400000000 points x 3 components are 1200000000
// floats, x 4 bytes 4800000000. That is more than 32 bits hold, so the check has to multiply in a
// wider type.
TEST_F(VtkLegacyCheckTest, DeclarationsBeyondTheFileAreRefused) {
    // Stands for whatever data the file does have. Where it follows a declaration directly, the
    // message must report exactly these 1700 bytes as left.
    std::string block(1700, '\x01');
    const std::string head = "# vtk DataFile Version 3.0\nhostile\n";
    // Two cases need more than a look at the bytes left. In the ASCII one, spaces pad the end so
    // that two values could fit, and only counting finds that there is one. In the point data one,
    // POINTS 1 float is followed by its true 12 bytes (3 x 4), so the walk gets past it and fails
    // at VECTORS.
    const struct {
        const char* name;
        std::string text;
        const char* error; // "" for a file that passes
    } cases[] = {
        // VTK's reader allocated for the declaration until the system stopped it.
        {"POINTS 400000000 float in 1.8 KB",
         head + "BINARY\nDATASET POLYDATA\nPOINTS 400000000 float\n" + block,
         "POINTS declares 400000000 points, 1200000000 float values (4800000000 bytes), where "
         "1700 bytes of the file are left"},
        {"the same in ASCII", head + "ASCII\nDATASET POLYDATA\nPOINTS 400000000 float\n0 0 0\n",
         "POINTS declares 400000000 points, 1200000000 values, where 6 bytes of the file are left"},
        {"ASCII values that end early",
         head + "ASCII\nDATASET POLYDATA\nPOINTS 2 float\n0 0 0 1 1 1\nPOINT_DATA 2\n"
                "SCALARS p float 1\nLOOKUP_TABLE default\n5\n                    \n",
         "SCALARS \"p\" declares 2 values; the file ends after 1"},
        {"a field array beyond the file",
         head + "BINARY\nDATASET POLYDATA\nFIELD FieldData 1\nbig 4 100000000 double\n" + block,
         "FIELD \"FieldData\" array \"big\" declares 400000000 double values (3200000000 "
         "bytes), where 1700 bytes of the file are left"},
        {"point data over the file",
         head + "BINARY\nDATASET POLYDATA\nPOINTS 1 float\n" + std::string(12, '\0') +
             "\nPOINT_DATA 100000000\nVECTORS v float\n" + block,
         "VECTORS \"v\" declares 300000000 float values (1200000000 bytes), where 1700 bytes of "
         "the file are left"},
        {"an unknown section ends the walk",
         head + "ASCII\nDATASET POLYDATA\nSOMETHING 400000000\n", ""},
    };
    for (const auto& c : cases) {
        const auto checked = checkText(c.text);
        if (*c.error == '\0') {
            EXPECT_TRUE(checked) << c.name << ": " << checked.error();
        } else {
            // Ends the whole test at the first case that wrongly passes, since there is no error
            // to compare then. A wrong message is only an expectation, so the later cases still
            // run.
            ASSERT_FALSE(checked) << c.name;
            EXPECT_EQ(checked.error(), c.error) << c.name;
        }
    }
}

} // namespace
} // namespace flowlens::data
