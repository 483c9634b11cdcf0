// The program as a user starts it, with odd files and folders: `flowlens run --script FILE`
// ends with the script and says how it went, whatever the file holds (run under a display,
// xvfb-run as the GL tests are, it takes the window path); `flowlens demo --web DIR` refuses a
// folder that is no web build before it solves the samples; `flowlens calibrate` never writes
// over its video.
#include "tests/cli/ProgramRun.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

namespace fs = std::filesystem;

using Outcome = flowlens::test::ProgramOutcome;
using flowlens::test::runProgram;

TEST(ProgramInputTest, AnEmptyScriptRunsAndAnUnreadableOneOrAnUnwritableLogIsAnError) {
    const fs::path dir =
        fs::temp_directory_path() / ("flowlens-run-script-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::ofstream(dir / "empty.flowlens").flush();
    const std::string program = std::string(FLOWLENS_PROGRAM) + " run --offline --data-dir '" +
                                (dir / "data").string() + "' --script ";
    // An empty script opened the interactive window, which nothing closed (exit 124 from the
    // timeout).
    const Outcome empty =
        runProgram("timeout 120 " + program + "'" + (dir / "empty.flowlens").string() + "'");
    EXPECT_EQ(empty.status, 0) << empty.output;
    EXPECT_NE(empty.output.find("ok: 0 commands"), std::string::npos) << empty.output;
    // A log that cannot be written was left out without a word, exit 0.
    const Outcome noLog =
        runProgram("timeout 120 " + program + "'" + (dir / "empty.flowlens").string() +
                   "' --log '" + (dir / "none" / "run.log").string() + "'");
    EXPECT_EQ(noLog.status, 2) << noLog.output;
    EXPECT_NE(noLog.output.find("flowlens run: --log " + (dir / "none" / "run.log").string() +
                                ": cannot write the log (No such file or directory)"),
              std::string::npos)
        << noLog.output;
    // A file whose read fails ran as an empty script: "ok: 0 commands", exit 0.
    const Outcome unreadable = runProgram("timeout 120 " + program + "/proc/self/mem");
    EXPECT_EQ(unreadable.status, 2) << unreadable.output;
    EXPECT_NE(unreadable.output.find("flowlens run: cannot read the script /proc/self/mem"),
              std::string::npos)
        << unreadable.output;
    fs::remove_all(dir);
}

TEST(ProgramInputTest, DemoWebRefusesAFolderThatIsNoWebBuildAtOnce) {
    const fs::path dir =
        fs::temp_directory_path() / ("flowlens-demo-web-" + std::to_string(::getpid()));
    fs::create_directories(dir / "web");
    std::ofstream(dir / "web" / "index.html") << "<html></html>";
    const std::string demo =
        std::string(FLOWLENS_PROGRAM) + " demo --output '" + (dir / "out").string() + "' --web ";
    // Served as a web build (its page missing), or refused only after the samples were solved.
    for (const fs::path& web : {dir / "web", dir / "none"}) {
        const Outcome o = runProgram("timeout 60 " + demo + "'" + web.string() + "' </dev/null");
        EXPECT_EQ(o.status, 2) << o.output;
        EXPECT_NE(o.output.find("demo: --web " + web.string() + " is not a web build (it has no "),
                  std::string::npos)
            << o.output;
        EXPECT_FALSE(fs::exists(dir / "out" / "datasets")) << web;
    }
    fs::remove_all(dir);
}

TEST(ProgramInputTest, CalibrateNeverWritesOverItsVideoAndReadsTheWholeBoardSize) {
    const fs::path dir =
        fs::temp_directory_path() / ("flowlens-calibrate-out-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path video = dir / "board.avi";
    std::ofstream(video) << "the user's video";
    // The same file by another name too.
    const Outcome o = runProgram("cd '" + dir.string() + "' && timeout 60 " + FLOWLENS_PROGRAM +
                                 " calibrate --camera board.avi --out ./board.avi");
    EXPECT_EQ(o.status, 2) << o.output;
    EXPECT_NE(o.output.find("calibrate: --out ./board.avi is the --camera video"),
              std::string::npos)
        << o.output;
    // A board size with more after it was read as its first two numbers.
    for (const char* board : {"9x6x5", "9x6abc", "9x6 "}) {
        const Outcome b = runProgram("cd '" + dir.string() + "' && timeout 60 " + FLOWLENS_PROGRAM +
                                     " calibrate --camera board.avi --board '" + board + "'");
        EXPECT_EQ(b.status, 2) << board << ": " << b.output;
        EXPECT_NE(b.output.find("--board takes COLUMNSxROWS inner corners"), std::string::npos)
            << b.output;
    }
    std::ifstream in(video);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()),
              "the user's video");
    fs::remove_all(dir);
}

} // namespace
