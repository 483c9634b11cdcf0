// The real program and its VTK input module: `flowlens pack` finds the module relative to itself
// and loads it only for VTK and OpenFOAM inputs; without the module, those inputs get a clear
// error and PLY input still packs. The program itself never links VTK.
#include "tests/cli/ProgramRun.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

using Outcome = flowlens::test::ProgramOutcome;
using flowlens::test::runProgram;
using flowlens::test::shellQuoted;

// Both tests use the same folder name when they run in one process, since it holds only the
// process id. SetUp therefore clears the folder before filling it, so nothing left by an earlier
// run can satisfy a check.
class PackInputModuleTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = fs::temp_directory_path() / ("flowlens-pack-module-" + std::to_string(::getpid()));
        fs::remove_all(m_dir);
        fs::create_directories(m_dir / "bin");
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before a program reads it.
        std::ofstream(m_dir / "points.ply") << "ply\nformat ascii 1.0\nelement vertex 2\n"
                                               "property float x\nproperty float y\n"
                                               "property float z\nend_header\n0 0 0\n1 2 3\n";
    }
    void TearDown() override { fs::remove_all(m_dir); }

    const fs::path m_program = FLOWLENS_PROGRAM;
    // Resolved against the working directory, so the tests must start where tests/fixtures is
    // reachable.
    const fs::path m_foamCase = fs::absolute("tests/fixtures/openfoam/one_cell");
    fs::path m_dir;
};

TEST_F(PackInputModuleTest, TheProgramLoadsTheModuleBesideItForVtkInputOnly) {
    if (!FLOWLENS_WITH_VTK) {
        GTEST_SKIP() << "configured without VTK: there is no module";
    }
    // ldd lists the libraries bound at program start, indirect ones included, but not those opened
    // later with dlopen.
    const Outcome links = runProgram("ldd " + shellQuoted(m_program));
    // Without this, a failed ldd would name no library and the two searches below would pass on
    // nothing.
    ASSERT_EQ(links.status, 0) << links.output;
    EXPECT_EQ(links.output.find("libvtk"), std::string::npos) << links.output;
    EXPECT_EQ(links.output.find("libmpi"), std::string::npos) << links.output;

    const Outcome listing =
        runProgram(shellQuoted(m_program) + " pack --list " + shellQuoted(m_foamCase));
    ASSERT_EQ(listing.status, 0) << listing.output;
    EXPECT_NE(listing.output.find("3 time step(s)"), std::string::npos) << listing.output;
    EXPECT_NE(listing.output.find("regions (--region): internalMesh patch/walls"),
              std::string::npos)
        << listing.output;
}

// Needs no skip: the copied program has no module beside it, whichever way the build was
// configured.
TEST_F(PackInputModuleTest, WithoutTheModuleVtkInputIsAClearErrorAndPlyStillPacks) {
    // The program alone in a folder of its own: no lib/flowlens/ beside it.
    const fs::path alone = m_dir / "bin" / "flowlens";
    // copy_file keeps the permission bits, so the copy can be executed.
    fs::copy_file(m_program, alone);

    const Outcome vtk = runProgram(shellQuoted(alone) + " pack --list " + shellQuoted(m_foamCase));
    // A killed program gives -1 and passes here too; the message checks below tell a refusal from
    // a crash.
    EXPECT_NE(vtk.status, 0);
    EXPECT_NE(vtk.output.find("flowlens was built without VTK input"), std::string::npos)
        << vtk.output;
    EXPECT_NE(vtk.output.find("only .ply inputs can be packed"), std::string::npos) << vtk.output;

    const Outcome plyList =
        runProgram(shellQuoted(alone) + " pack --list " + shellQuoted(m_dir / "points.ply"));
    ASSERT_EQ(plyList.status, 0) << plyList.output;
    EXPECT_NE(plyList.output.find("step 0: 2 points"), std::string::npos) << plyList.output;

    // SetUp makes no "out" folder, so pack has to create it.
    const Outcome pack =
        runProgram(shellQuoted(alone) + " pack --name points.glb --out " +
                   shellQuoted(m_dir / "out") + " " + shellQuoted(m_dir / "points.ply"));
    ASSERT_EQ(pack.status, 0) << pack.output;
    EXPECT_TRUE(fs::is_regular_file(m_dir / "out" / "points.glb")) << pack.output;
}

} // namespace
