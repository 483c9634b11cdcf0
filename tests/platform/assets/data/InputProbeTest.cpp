// Which importer reads an input: by its extension (any case), or for a folder or a file whose
// extension names none, by its first bytes or layout (InputProbe). Picking never loads the VTK
// input module, so these run in a build without VTK too.
#include "platform/assets/data/InputProbe.h"
#include "platform/assets/data/SimulationInput.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <unistd.h>

namespace flowlens::data {
namespace {

namespace fs = std::filesystem;

class InputProbeTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = fs::temp_directory_path() /
                ("flowlens-probe-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
    }
    void TearDown() override { fs::remove_all(m_dir); }

    fs::path write(const std::string& name, const std::string& bytes) {
        const fs::path path = m_dir / name;
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    fs::path m_dir;
};

TEST_F(InputProbeTest, FirstBytesTellTheFormat) {
    const struct {
        const char* bytes;
        ProbedInput expected;
    } cases[] = {
        {"ply\nformat ascii 1.0\n", ProbedInput::Ply},
        {"ply\r\nformat ascii 1.0\r\n", ProbedInput::Ply},
        {"plyx\nformat ascii 1.0\n", ProbedInput::Unknown},
        {" ply\n", ProbedInput::Unknown},
        {"# vtk DataFile Version 3.0\nname\nASCII\n", ProbedInput::VtkLegacy},
        {"<VTKFile type=\"UnstructuredGrid\" version=\"1.0\">", ProbedInput::VtkXml},
        // A byte-order mark, the declaration and a comment before the root; single quotes.
        {"\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<!-- by a solver -->\n"
         "<VTKFile version='0.1' type='PolyData'>",
         ProbedInput::VtkXml},
        {"<?xml version=\"1.0\"?><VTKFile type=\"Collection\">", ProbedInput::VtkCollection},
        {"<VTKFile type=\"vtkMultiBlockDataSet\">", ProbedInput::VtkMultiblock},
        // Another root, a root whose name only starts alike, a root without a type, a comment
        // that never ends.
        {"<?xml version=\"1.0\"?><svg type=\"PolyData\">", ProbedInput::Unknown},
        {"<VTKFileX type=\"PolyData\">", ProbedInput::Unknown},
        {"<VTKFile version=\"1.0\">", ProbedInput::Unknown},
        {"<!-- <VTKFile type=\"PolyData\">", ProbedInput::Unknown},
        // An attribute whose name ends in "type" is not the type.
        {"<VTKFile subtype=\"PolyData\">", ProbedInput::Unknown},
        {"", ProbedInput::Unknown},
        {"\x89PNG\r\n\x1a\n", ProbedInput::Unknown},
    };
    int i = 0;
    for (const auto& c : cases) {
        EXPECT_EQ(probeInput(write("case" + std::to_string(i++), c.bytes)), c.expected)
            << "\"" << c.bytes << "\"";
    }
}

TEST_F(InputProbeTest, FoldersAreOpenFoamCasesByTheirControlDict) {
    write("case/system/controlDict", "FoamFile {}\n");
    fs::create_directories(m_dir / "plain");
    EXPECT_EQ(probeInput(m_dir / "case"), ProbedInput::OpenFoamCase);
    EXPECT_EQ(probeInput(m_dir / "plain"), ProbedInput::Unknown);
    EXPECT_EQ(probeInput(m_dir / "missing"), ProbedInput::Unknown);
}

TEST_F(InputProbeTest, ImporterByExtensionThenByProbe) {
    const std::string ply = "ply\nformat ascii 1.0\nelement vertex 0\nend_header\n";
    const std::string legacy = "# vtk DataFile Version 3.0\nx\nASCII\n";
    write("case/system/controlDict", "FoamFile {}\n");
    const struct {
        fs::path input;
        const char* importer;
    } cases[] = {
        {write("a.ply", ply), "PLY"},
        {write("b.PLY", ply), "PLY"},
        {write("step0001", ply), "PLY"},
        {write("c.vtu", "anything"), "VTK"},
        {write("d.Vtk", "anything"), "VTK"},
        {write("e.series", "{}"), "VTK"},
        {write("f.foam", ""), "VTK"},
        {write("legacy.dat", legacy), "VTK"},
        {write("steps", "<VTKFile type=\"Collection\">"), "VTK"},
        {m_dir / "case", "VTK"},
        // The extension wins over the bytes.
        {write("g.ply", legacy), "PLY"},
    };
    for (const auto& c : cases) {
        auto importer = SimulationInput::importerFor(c.input);
        ASSERT_TRUE(importer) << c.input << ": " << importer.error();
        EXPECT_EQ(importer.value()->name(), c.importer) << c.input;
    }
}

TEST_F(InputProbeTest, WhatNoImporterReadsIsNamedWithTheKindsThereAre) {
    fs::create_directories(m_dir / "plain");
    const struct {
        fs::path input;
        const char* says;
    } cases[] = {
        {write("notes.txt", "hello"), "is not a kind pack reads (.ply, .vtu"},
        {write("noext", "hello"), "is not a kind pack reads"},
        {m_dir / "plain", "is not an input pack reads (an OpenFOAM case folder has "
                          "system/controlDict)"},
        {m_dir / "missing.ply", "does not exist or is not a file"},
    };
    for (const auto& c : cases) {
        auto importer = SimulationInput::importerFor(c.input);
        ASSERT_FALSE(importer) << c.input;
        EXPECT_NE(importer.error().find(c.says), std::string::npos) << importer.error();
        EXPECT_NE(importer.error().find(c.input.string()), std::string::npos) << importer.error();
    }
}

} // namespace
} // namespace flowlens::data
