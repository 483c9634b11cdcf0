/*
 * Runs SystemBrowser::open() against shell scripts in a temporary folder and judges it by what
 * those scripts append to a record file. open() returns while its child may still be running, so
 * the tests poll the record for finished blocks before comparing it. They check that an address
 * reaches the launcher as one untouched argument, that refused addresses and a missing launcher
 * come back as errors, and that no ended child stays behind as a zombie.
 */
#include "platform/backends/system/SystemBrowser.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

namespace flowlens {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A stand-in for xdg-open: a script that appends its arguments, each in brackets on its own
// line, to a record file, one block per run that ends with "end".
class SystemBrowserTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp fills in the six X characters in place, so it needs a writable buffer, and
        // m_root can take the name only afterwards.
        std::string pattern = (fs::temp_directory_path() / "flowlens-browser-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_root = pattern;
        m_script = m_root + "/record-args";
        m_record = m_root + "/record.txt";
        // The temporary stream is destroyed at the end of the statement, which flushes and closes
        // the script before it is run. The script shifts away its first argument, the record path,
        // so the count covers only what SystemBrowser adds after the configured words.
        std::ofstream(m_script) << "#!/bin/sh\n"
                                   "out=\"$1\"; shift\n"
                                   "{ printf 'count %s\\n' \"$#\"\n"
                                   "  for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done\n"
                                   "  printf 'end\\n'; } >> \"$out\"\n";
        ::chmod(m_script.c_str(), 0755);
    }
    void TearDown() override { fs::remove_all(m_root); }

    SystemBrowser browser() const { return SystemBrowser({m_script, m_record}); }

    // The record once it holds `runs` blocks, or what it holds after ten seconds.
    std::string waitForRuns(int runs) const {
        std::string text;
        for (auto deadline = std::chrono::steady_clock::now() + 10s;
             std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(10ms)) {
            std::ifstream in(m_record);
            std::stringstream content;
            content << in.rdbuf();
            text = content.str();
            int ends = 0;
            // A block counts only once its last line is there, so a record caught in the middle of
            // a write leads to another round instead of an early return.
            for (std::size_t at = text.find("end\n"); at != std::string::npos;
                 at = text.find("end\n", at + 1))
                ++ends;
            if (ends >= runs)
                break;
        }
        return text;
    }

    std::string m_root;
    std::string m_script;
    std::string m_record;
};

TEST_F(SystemBrowserTest, OpensAWebAddressAsOneArgument) {
    SystemBrowser launcher = browser();
    BrowserResult result = launcher.open("https://example.org/datasets/index.html?x=1#top");
    EXPECT_TRUE(result.ok()) << result.error;
    EXPECT_EQ(waitForRuns(1), "count 1\n[https://example.org/datasets/index.html?x=1#top]\nend\n");
}

TEST_F(SystemBrowserTest, ShellMetacharactersArePassedVerbatim) {
    const std::string marker = m_root + "/pwned";
    // Addresses with spaces are refused, so ${IFS} takes the place of the blank a shell would
    // need. If a shell expanded the text, the backticks or the $(...) would run touch and create
    // the marker. The upper-case scheme shows that its case does not matter.
    const std::string url = "HTTPS://example.org/a;b&c|d`touch${IFS}" + marker + "`$(touch${IFS}" +
                            marker + ")'\"<>*?~!{x,y}\\";
    SystemBrowser launcher = browser();
    BrowserResult result = launcher.open(url);
    EXPECT_TRUE(result.ok()) << result.error;
    EXPECT_EQ(waitForRuns(1), "count 1\n[" + url + "]\nend\n");
    EXPECT_FALSE(fs::exists(marker));
}

TEST_F(SystemBrowserTest, RefusesEverythingButWebAddresses) {
    struct Case {
        std::string url;
        const char* refusal;
    };
    // The explicit length 22 in the last case covers the 20 characters up to the slash, the nul
    // and the x. Without it the string would end before the nul and be an ordinary address.
    const std::vector<Case> cases = {
        {"file:///etc/passwd", "Refused to open a non-web address: file:///etc/passwd"},
        {"javascript:alert(1)", "Refused to open a non-web address: javascript:alert(1)"},
        {"JavaScript:alert(document.cookie)", "Refused to open a non-web address: "},
        {"ftp://example.org/", "Refused to open a non-web address: "},
        {"mailto:someone@example.org", "Refused to open a non-web address: "},
        {"httpx://example.org", "Refused to open a non-web address: "},
        {"http:/example.org", "Refused to open a non-web address: "},
        {"", "Refused to open a non-web address: "},
        {"-https://example.org", "Refused to open a non-web address: "},
        {"https://", "Refused to open a web address without a host: "},
        {"http:///etc/passwd", "Refused to open a web address without a host: "},
        {"https://example.org/a b", "Refused to open an address with spaces or control "},
        {" https://example.org", "Refused to open an address with spaces or control "},
        {"https://example.org/\nfile:///etc/passwd",
         "Refused to open an address with spaces or control characters: "
         "https://example.org/\\x0afile:///etc/passwd"},
        {"https://example.org/\t", "Refused to open an address with spaces or control "},
        {std::string("https://example.org/\0x", 22), "Refused to open an address with spaces "},
    };
    SystemBrowser launcher = browser();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        BrowserResult result = launcher.open(c.url);
        EXPECT_FALSE(result.ok());
        // With start position 0, rfind can match only at the very beginning, so a result of 0
        // means that the message starts with the expected text.
        EXPECT_EQ(result.error.rfind(c.refusal, 0), 0u) << result.error;
        EXPECT_EQ(result.error.find('\n'), std::string::npos);
    }
    // Nothing was launched for them: the record holds only the run that follows.
    ASSERT_TRUE(launcher.open("http://example.org").ok());
    EXPECT_EQ(waitForRuns(1), "count 1\n[http://example.org]\nend\n");
}

TEST_F(SystemBrowserTest, MissingLauncherIsAnErrorNotACrash) {
    SystemBrowser launcher({m_root + "/no-such-launcher"});
    BrowserResult result = launcher.open("https://example.org");
    EXPECT_FALSE(result.ok());
    EXPECT_NE(result.error.find("no-such-launcher"), std::string::npos) << result.error;
}

TEST_F(SystemBrowserTest, DoesNotWaitAndLeavesNoZombie) {
    // A launcher that outlives open() by a while.
    std::ofstream(m_script) << "#!/bin/sh\nsleep 0.3\nprintf 'end\\n' >> \"$1\"\n";
    SystemBrowser launcher = browser();
    auto before = std::chrono::steady_clock::now();
    ASSERT_TRUE(launcher.open("https://example.org").ok());
    // The script sleeps for 300 ms, so an open() that waited for it could not return within 250
    // ms.
    EXPECT_LT(std::chrono::steady_clock::now() - before, 250ms);
    EXPECT_EQ(waitForRuns(1), "end\n");

    // Once the launcher has ended, no child of this process is left as a zombie.
    auto zombies = [] {
        int count = 0;
        for (const auto& entry : fs::directory_iterator("/proc")) {
            std::ifstream stat(entry.path() / "stat");
            std::string line;
            if (!std::getline(stat, line))
                continue;
            // The second field is the process name in parentheses, which may itself hold spaces or
            // parentheses, so parsing starts after the last one. "42 (sh) Z 7" leaves "Z 7": the
            // state, then the parent.
            std::istringstream fields(line.substr(line.rfind(')') + 2));
            char state = 0;
            long parent = 0;
            fields >> state >> parent;
            if (state == 'Z' && parent == ::getpid())
                ++count;
        }
        return count;
    };
    int left = zombies();
    // The script writes "end" shortly before it exits, so a first count may still meet it. Up to
    // 200 rounds of 10 ms give it two seconds to disappear.
    for (int i = 0; i < 200 && left > 0; ++i) {
        std::this_thread::sleep_for(10ms);
        left = zombies();
    }
    EXPECT_EQ(left, 0);
}

} // namespace
} // namespace flowlens
