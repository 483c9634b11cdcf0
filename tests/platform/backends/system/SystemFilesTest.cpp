/*
 * Exercises SystemFiles on real files below a temporary directory that is made for each fixture
 * test and removed after it. Plain functions prepare the state, one or more SystemFiles objects
 * act on it, and the checks look at the returned state and error text as well as at what is on
 * disk. The first group covers single operations: choosing the data folder, listing, reading,
 * deleting, moving and atomic writing. The later groups cover what may refuse a write: another
 * holder of the data folder, a store that is a symbolic link, and folder permissions. Those last
 * answers come from a forked child without root rights.
 */
#include "platform/backends/system/SystemFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include <dirent.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace flowlens {
namespace {

namespace fs = std::filesystem;

class SystemFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the six X's in place, so it needs this string's own writable buffer,
        // which holds the real folder name afterwards.
        std::string pattern = (fs::temp_directory_path() / "flowlens-files-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_root = pattern;
    }
    // remove_all deletes a symbolic link itself and does not follow it, so tests may leave links
    // behind, dangling ones included.
    void TearDown() override { fs::remove_all(m_root); }

    // Plain concatenation keeps trailing slashes and ".." as the test wrote them, which several
    // tests depend on.
    std::string path(const std::string& relative) const { return m_root + "/" + relative; }
    // Prepares a file without going through SystemFiles. The parent folder must exist already. The
    // temporary stream closes at the end of the statement, so the content is there for the next
    // call, and an existing file is replaced.
    void write(const std::string& relative, const std::string& content) const {
        std::ofstream(path(relative), std::ios::binary) << content;
    }

    std::string m_root;
};

TEST(SystemFilesDefaults, DataFolderFromTheEnvironment) {
    struct Case {
        const char* xdg;
        const char* home;
        const char* expected;
    };
    // A null, empty or relative first value falls back to ".local/share" below the home folder.
    // Trailing slashes on either input must not show up doubled in the result.
    const Case cases[] = {
        {"/data/xdg", "/home/u", "/data/xdg/flowlens"},
        {"/data/xdg//", "/home/u", "/data/xdg/flowlens"},
        {nullptr, "/home/u", "/home/u/.local/share/flowlens"},
        {"", "/home/u/", "/home/u/.local/share/flowlens"},
        {"relative/xdg", "/home/u", "/home/u/.local/share/flowlens"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(SystemFiles::defaultDataFolder(c.xdg, c.home), c.expected);
    }
    // Without HOME the user database still gives an absolute home folder.
    EXPECT_EQ(SystemFiles::defaultDataFolder(nullptr, nullptr).front(), '/');
}

TEST_F(SystemFilesTest, DataFolderHasNoTrailingSlashAndExists) {
    // Neither "data" nor "nested" exists yet, so the constructor has to create the whole chain.
    SystemFiles files(path("data/nested///"));
    EXPECT_EQ(files.persistentDataPath(), path("data/nested"));
    EXPECT_TRUE(fs::is_directory(files.persistentDataPath()));
}

TEST_F(SystemFilesTest, ListsRegularFilesWithFullPathsInFileSystemOrder) {
    SystemFiles files(m_root);
    // Creating "store/sub" also creates "store", which the writes below need.
    ASSERT_TRUE(files.createFolder(path("store/sub")).ok());
    for (const char* name : {"cavity", "flow.json", "b", "a", "heat & mass"})
        write(std::string("store/") + name, name);
    fs::create_symlink(path("store/cavity"), path("store/link-to-file"));
    fs::create_symlink(path("store/sub"), path("store/link-to-folder"));
    fs::create_symlink(path("store/nothing"), path("store/dangling"));

    // The order readdir gives, with the entries that are not regular files left out.
    std::vector<std::string> expected;
    // POSIX promises no order for readdir, so the expected list is read from the folder itself
    // instead of being written out. The folder must not change between this loop and the listings
    // below.
    DIR* dir = ::opendir(path("store").c_str());
    ASSERT_NE(dir, nullptr);
    while (const dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        // "link-to-file" is not skipped: a link counts as what it points to, here a regular file.
        if (name == "." || name == ".." || name == "sub" || name == "link-to-folder" ||
            name == "dangling")
            continue;
        expected.push_back(path("store/" + name));
    }
    ::closedir(dir);
    // Five written files and "link-to-file" make 6. The count keeps a faulty loop from comparing
    // two empty lists.
    ASSERT_EQ(expected.size(), 6u);

    // Both spellings must give the same paths, so a trailing slash on the folder must not lead to
    // "store//a".
    for (const std::string& folder : {path("store"), path("store/")}) {
        SCOPED_TRACE(folder);
        FolderListing listing = files.listFiles(folder);
        EXPECT_TRUE(listing.ok()) << listing.error;
        EXPECT_EQ(listing.paths, expected);
    }
}

TEST_F(SystemFilesTest, MissingAndUnlistableFolders) {
    SystemFiles files(m_root);
    // A missing folder has a state of its own without error text, which lets a caller tell
    // "nothing there yet" from a folder that could not be listed. That second case, below, has a
    // text naming the path.
    FolderListing missing = files.listFiles(path("no/such/folder"));
    EXPECT_EQ(missing.state, FolderState::Missing);
    EXPECT_FALSE(missing.ok());
    EXPECT_TRUE(missing.paths.empty());
    EXPECT_TRUE(missing.error.empty());

    write("plain", "x");
    FolderListing notAFolder = files.listFiles(path("plain"));
    EXPECT_EQ(notAFolder.state, FolderState::Failed);
    EXPECT_NE(notAFolder.error.find(path("plain")), std::string::npos) << notAFolder.error;
}

TEST_F(SystemFilesTest, ExistsMeansARegularFile) {
    SystemFiles files(m_root);
    write("file", "x");
    // The link is followed, so it counts as its target; a folder is no file even though something
    // exists at that path.
    fs::create_symlink(path("file"), path("link"));
    ASSERT_TRUE(files.createFolder(path("folder")).ok());
    EXPECT_TRUE(files.exists(path("file")));
    EXPECT_TRUE(files.exists(path("link")));
    EXPECT_FALSE(files.exists(path("folder")));
    EXPECT_FALSE(files.exists(path("missing")));
}

TEST_F(SystemFilesTest, DeleteFile) {
    SystemFiles files(m_root);
    write("file", "x");
    EXPECT_TRUE(files.deleteFile(path("file")).ok());
    EXPECT_FALSE(fs::exists(path("file")));
    EXPECT_TRUE(files.deleteFile(path("file")).ok()) << "a missing file is no error";

    ASSERT_TRUE(files.createFolder(path("folder")).ok());
    // The folder is empty, which is the case that matters: the C function remove() would delete an
    // empty folder without complaint.
    FileStatus folder = files.deleteFile(path("folder"));
    EXPECT_FALSE(folder.ok());
    EXPECT_NE(folder.error.find("folder"), std::string::npos) << folder.error;
    EXPECT_TRUE(fs::is_directory(path("folder")));

    // "folder" exists, so the ".." resolves and the first missing part is "x". A file whose parent
    // folder is missing counts as already deleted.
    FileStatus inMissingFolder = files.deleteFile(path("folder/../") + "x/y");
    EXPECT_TRUE(inMissingFolder.ok()) << inMissingFolder.error;
    write("plain", "x");
    // Here a parent is a regular file, which the system reports differently from a missing entry
    // (ENOTDIR, not ENOENT), and this one stays an error.
    FileStatus notAFolder = files.deleteFile(path("plain/child"));
    EXPECT_FALSE(notAFolder.ok());
    EXPECT_NE(notAFolder.error.find(path("plain/child")), std::string::npos) << notAFolder.error;
}

TEST_F(SystemFilesTest, ReadTextAtMostRefusesWhatIsOverTheCap) {
    SystemFiles files(m_root);
    const std::uint64_t cap = 1 << 20;
    struct Case {
        std::string file;
        std::uint64_t size;
        bool read;
    };
    // The cap is inclusive: 1048576 bytes are read, 1048577 are refused. A refused file gives an
    // empty text, not its first part, so a caller cannot take a cut file for a whole one.
    const std::vector<Case> cases = {
        {"empty", 0, true}, {"at-cap", cap, true}, {"one-over", cap + 1, false}};
    for (const Case& c : cases) {
        write(c.file, std::string(c.size, 'x'));
        const FileText text = files.readTextAtMost(path(c.file), cap);
        EXPECT_EQ(text.ok(), c.read) << c.file;
        EXPECT_EQ(text.text.size(), c.read ? c.size : 0) << c.file;
        if (!c.read) {
            // The message writes the cap of 1048576 bytes as "1 MB", while the cap of 1000 further
            // down stays in bytes.
            EXPECT_EQ(text.error, "Could not read " + path(c.file) + ": it holds more than 1 MB");
        }
    }
    // Without a size to look at beforehand (a device that never ends), the read stops at the cap.
    const FileText endless = files.readTextAtMost("/dev/zero", 1000);
    EXPECT_EQ(endless.error, "Could not read /dev/zero: it holds more than 1000 bytes");
    EXPECT_TRUE(endless.text.empty());
    // 0 is no cap.
    EXPECT_EQ(files.readTextAtMost(path("one-over"), 0).text.size(), cap + 1);
}

TEST_F(SystemFilesTest, ReadTextKeepsEveryByte) {
    SystemFiles files(m_root);
    // The explicit length is needed because the string would otherwise end at the embedded NUL.
    // The 33 bytes are the literal's 32 characters and its terminating NUL, so the file has 200033
    // bytes in all.
    const std::string content =
        std::string("line 1\r\nnul \0 byte, bad utf-8 \xff\xfe", 33) + std::string(200000, 'z');
    write("data", content);
    write("empty", "");
    FileText read = files.readText(path("data"));
    EXPECT_TRUE(read.ok()) << read.error;
    EXPECT_EQ(read.text, content);
    FileText empty = files.readText(path("empty"));
    EXPECT_TRUE(empty.ok());
    EXPECT_EQ(empty.text, "");

    // The two paths fail at different steps: a missing file cannot be opened, whereas Linux lets a
    // folder be opened for reading and fails the read itself. Both must end in an error that names
    // the path.
    for (const std::string& bad : {path("missing"), m_root}) {
        FileText failed = files.readText(bad);
        EXPECT_FALSE(failed.ok());
        EXPECT_NE(failed.error.find(bad), std::string::npos) << failed.error;
        EXPECT_TRUE(failed.text.empty());
    }
}

TEST_F(SystemFilesTest, CreateFolder) {
    SystemFiles files(m_root);
    EXPECT_TRUE(files.createFolder(path("a/b/c")).ok());
    EXPECT_TRUE(fs::is_directory(path("a/b/c")));
    EXPECT_TRUE(files.createFolder(path("a/b/c")).ok()) << "an existing folder is no error";
    write("plain", "x");
    // A regular file in the way is an error, both as the folder itself and as a parent of it. Only
    // an existing folder counts as success.
    EXPECT_FALSE(files.createFolder(path("plain")).ok());
    EXPECT_FALSE(files.createFolder(path("plain/below")).ok());
}

TEST_F(SystemFilesTest, WriteAtomicallyReplacesAndLeavesNoTempFile) {
    SystemFiles files(m_root);
    write("target", "old content");
    // "tmp/w" does not exist yet, so the call must also create the folder for its temp file.
    // Finding it empty afterwards shows that the temp file did not stay behind.
    FileStatus status = files.writeAtomically(path("target"), "new content", path("tmp/w"));
    EXPECT_TRUE(status.ok()) << status.error;
    EXPECT_EQ(files.readText(path("target")).text, "new content");
    EXPECT_TRUE(fs::is_empty(path("tmp/w")));
    // Temp files made with mkstemp are private to their owner (mode 0600). The stored file must
    // not keep such a mode, or other users could not read it.
    EXPECT_EQ(fs::status(path("target")).permissions() & fs::perms::others_read,
              fs::perms::others_read);

    // The destination's folder is missing: nothing is stored and the temp file is gone.
    FileStatus failed = files.writeAtomically(path("nowhere/target"), "x", path("tmp/w"));
    EXPECT_FALSE(failed.ok());
    EXPECT_NE(failed.error.find(path("nowhere/target")), std::string::npos) << failed.error;
    EXPECT_TRUE(fs::is_empty(path("tmp/w")));

    // The temp folder cannot be made: the target keeps its content.
    write("plain", "x");
    // "plain" is a regular file, so no folder can be made below it and the write has to fail
    // before it touches the target.
    EXPECT_FALSE(files.writeAtomically(path("target"), "lost", path("plain/tmp")).ok());
    EXPECT_EQ(files.readText(path("target")).text, "new content");
}

TEST_F(SystemFilesTest, ReadersNeverSeeAPartlyWrittenFile) {
    SystemFiles files(m_root);
    // Each text is one letter repeated over 1 MB, so a cut file or a mix of two writes equals
    // neither of them.
    const std::string as(1 << 20, 'a');
    const std::string bs(1 << 20, 'b');
    // Stored before the reader starts: a missing target would read as an empty text and be counted
    // as torn.
    ASSERT_TRUE(files.writeAtomically(path("target"), as, path("tmp")).ok());
    std::atomic<bool> done = false;
    std::atomic<int> torn = 0;
    std::thread reader([&] {
        // The thread uses an object of its own. As a second user of the folder it may not write,
        // but reading is all it does.
        SystemFiles readerFiles(m_root);
        while (!done) {
            std::string text = readerFiles.readText(path("target")).text;
            if (text != as && text != bs)
                ++torn;
        }
    });
    // The target starts with a's and i = 0 writes b's, so each of the 20 writes changes the
    // content.
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(files.writeAtomically(path("target"), i % 2 ? as : bs, path("tmp")).ok());
    // Must come before the join, since the reader loops until it sees the flag.
    done = true;
    reader.join();
    EXPECT_EQ(torn, 0);
}

TEST_F(SystemFilesTest, MoveFile) {
    SystemFiles files(m_root);
    write("from", "payload");
    write("to", "old");
    // An existing destination is replaced. The second move then has no source left, and its
    // failure must leave the destination as it was.
    EXPECT_TRUE(files.moveFile(path("from"), path("to")).ok());
    EXPECT_EQ(files.readText(path("to")).text, "payload");
    EXPECT_FALSE(files.exists(path("from")));
    FileStatus missing = files.moveFile(path("from"), path("to"));
    EXPECT_FALSE(missing.ok());
    EXPECT_NE(missing.error.find(path("from")), std::string::npos) << missing.error;
    EXPECT_EQ(files.readText(path("to")).text, "payload");
}

} // namespace
} // namespace flowlens

namespace flowlens {
namespace {

// Adds nothing to the fixture; it gives the tests on shared data folders a suite name of their
// own.
class SystemFilesLockTest : public SystemFilesTest {};

TEST_F(SystemFilesLockTest, ASecondUserOfTheDataFolderOnlyReadsIt) {
    // Held by pointer so that the test can end this holder midway, while the second one still
    // exists.
    auto first = std::make_unique<SystemFiles>(path("data"));
    EXPECT_TRUE(first->ownsDataFolder());
    ASSERT_TRUE(first->writeAtomically(path("data/a.json"), "first", path("data/tmp")).ok());

    // Both users are in one process, yet the second must be refused. A lock that belongs to the
    // process, as POSIX fcntl record locks do, would let it through.
    SystemFiles second(path("data"));
    EXPECT_FALSE(second.ownsDataFolder());
    const std::string reason = "Another flowlens is using the data folder " + path("data") +
                               ": this one saves and deletes nothing there";
    // Each changing operation gives the same reason, whatever it was asked to do, and the read
    // below shows that none of them touched the file.
    EXPECT_EQ(second.checkWritableFolder(path("data/assetbundles/")).error, reason);
    EXPECT_EQ(second.deleteFile(path("data/a.json")).error, reason);
    EXPECT_EQ(second.writeAtomically(path("data/a.json"), "second", path("data/tmp")).error,
              reason);
    EXPECT_EQ(second.moveFile(path("data/a.json"), path("data/b.json")).error, reason);
    EXPECT_EQ(second.readText(path("data/a.json")).text, "first"); // reading is fine
    EXPECT_TRUE(first->checkWritableFolder(path("data/assetbundles/")).ok());

    // The lock ends with its holder: the next one owns the folder.
    first.reset();
    // The second user is still alive here, so its failed attempt must not have left anything that
    // keeps the next one out.
    SystemFiles third(path("data"));
    EXPECT_TRUE(third.ownsDataFolder());
}

TEST_F(SystemFilesLockTest, AStoreThatIsALinkIsNeitherReadNorWrittenThrough) {
    // Must come before the link is made, because the constructor creates the "data" folder the
    // link goes into.
    SystemFiles files(path("data"));
    fs::create_directories(path("elsewhere"));
    fs::create_directory_symlink(path("elsewhere"), path("data/assetbundles"));
    const std::string link =
        path("data/assetbundles") + " is a symbolic link to " + path("elsewhere");
    // The question ends in a slash and the answer does not. With the slash, lstat would follow the
    // link and see a plain folder, so the slash has to go before the look.
    EXPECT_EQ(files.checkWritableFolder(path("data/assetbundles/")).error,
              link + "; flowlens saves and deletes datasets only in a folder of its own");
    EXPECT_EQ(files.checkOwnFolder(path("data/assetbundles/")).error,
              link + "; flowlens lists and loads datasets only from a folder of its own");
    // A missing folder and a real one are the app's own; a second user of the data folder may
    // still read it.
    SystemFiles second(path("data"));
    fs::create_directories(path("data/real"));
    // The first folder does not exist and the second is given without a slash; neither may count
    // against it.
    for (const char* folder : {"data/downloads-in-progress/", "data/real"}) {
        EXPECT_TRUE(files.checkWritableFolder(path(folder)).ok()) << folder;
        EXPECT_TRUE(files.checkOwnFolder(path(folder)).ok()) << folder;
        EXPECT_TRUE(second.checkOwnFolder(path(folder)).ok()) << folder;
    }
}

} // namespace
} // namespace flowlens

namespace flowlens {
namespace {

// The answers come from a child process because a process that has given up root cannot take it
// back, and the remaining tests and TearDown still need the rights they started with. The caller
// must not hold a SystemFiles on the same data folder: the child's would then be a second user and
// be refused for that reason.
class SystemFilesPermissionTest : public SystemFilesTest {
protected:
    // checkWritableFolder's answer for each of `folders` ("" when it may write there), as a user
    // who is not root sees it (root may write anywhere): from a child process that becomes
    // "nobody" when the test runs as root.
    std::vector<std::string> answersAsAUser(const std::string& dataFolder,
                                            const std::vector<std::string>& folders) const {
        int out[2];
        EXPECT_EQ(::pipe(out), 0);
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(out[0]);
            // The groups have to go before the user id, since after setuid the process may no
            // longer change them. If a step fails the child leaves with code 2 instead of
            // answering as root.
            if (::geteuid() == 0 &&
                (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)) {
                ::_exit(2);
            }
            std::string answers;
            {
                // The inner block destroys the object before _exit, which runs no destructors. It
                // also skips exit handlers and buffered output inherited from the test process.
                SystemFiles files(dataFolder);
                for (const std::string& folder : folders) {
                    // One line per folder: an empty error still adds its line end, so answers keep
                    // the positions of their folders.
                    answers += files.checkWritableFolder(folder).error + "\n";
                }
            }
            // A short write counts as a failure and ends in code 3, so cut answers are not taken
            // for complete ones.
            const bool sent = ::write(out[1], answers.data(), answers.size()) ==
                              static_cast<ssize_t>(answers.size());
            ::_exit(sent ? 0 : 3);
        }
        ::close(out[1]);
        std::string text;
        char buffer[4096];
        // read returns 0 once no write end is open. The parent therefore closes its own copy
        // first; otherwise this loop would wait forever after the child has gone.
        for (ssize_t got = 0; (got = ::read(out[0], buffer, sizeof buffer)) > 0;) {
            text.append(buffer, static_cast<std::size_t>(got));
        }
        ::close(out[0]);
        // Waiting comes after reading: a child blocked on a full pipe could not exit while the
        // parent waited for it.
        int status = 0;
        ::waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        std::vector<std::string> answers;
        // Splits at line ends and keeps empty lines: "\nA\n\nB\n" gives "", "A", "", "B".
        for (std::size_t start = 0, end = 0; (end = text.find('\n', start)) != std::string::npos;
             start = end + 1) {
            answers.push_back(text.substr(start, end - start));
        }
        return answers;
    }
};

// A store the app cannot write (its permissions, a read-only file system) is said so before a
// save begins: the save would otherwise download the dataset, replace what is shown, and then
// fail to store it.
TEST_F(SystemFilesPermissionTest, AFolderThatCannotBeWrittenIsSaidSoBeforeASave) {
    fs::create_directories(path("data/assetbundles"));
    fs::create_directories(path("data/writable"));
    fs::create_directories(path("locked"));
    // mkdtemp makes the folder accessible to its owner alone. The execute bits let the other user
    // pass through to the folders below without listing this one.
    fs::permissions(m_root, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    const auto open = fs::perms::all;
    const auto readOnly = fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                          fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec;
    // The modes are set explicitly because the umask trims what create_directories asks for.
    // "data" itself must be open as well, since the missing "downloads-in-progress" would be
    // created in it.
    fs::permissions(path("data"), open);
    fs::permissions(path("data/writable"), open);
    fs::permissions(path("data/assetbundles"), readOnly);
    fs::permissions(path("locked"), readOnly);

    const auto answers = answersAsAUser(
        path("data"), {path("data/writable/"), path("data/assetbundles/"),
                       path("data/downloads-in-progress/"), path("locked/missing/")});
    // Stops the test before the indexing below could run past a shorter list.
    ASSERT_EQ(answers.size(), 4u);
    EXPECT_EQ(answers[0], "");
    EXPECT_EQ(answers[1], path("data/assetbundles") +
                              " cannot be written (Permission denied); flowlens saves and deletes "
                              "nothing there");
    EXPECT_EQ(answers[2], "") << "missing, in a folder that can take it";
    // For a folder that does not exist, the answer depends on the existing folder above it, and
    // the message names that one: "locked", not "locked/missing".
    EXPECT_EQ(answers[3], path("locked") +
                              " cannot be written (Permission denied); flowlens saves and deletes "
                              "nothing there");
    // Given back before TearDown, because a user other than root cannot remove entries from a
    // folder without write permission.
    fs::permissions(path("data/assetbundles"), open);
    fs::permissions(path("locked"), open);
}

} // namespace
} // namespace flowlens
