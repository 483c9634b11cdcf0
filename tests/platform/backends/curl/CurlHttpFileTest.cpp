// Downloads into a file: the body appears at the target complete or not at all, and no
// temporary file outlives a request.
#include "platform/backends/curl/AtomicFileWriter.h"
#include "platform/backends/curl/CurlHttp.h"
#include "tests/platform/backends/curl/HttpServerTest.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

namespace flowlens {
namespace {

using test::HttpServerTest;
using ::testing::HasSubstr;

// The two folders are siblings under m_scratch, so entries left in one are counted apart from
// those in the other. The accessors only build paths and create nothing.
class CurlHttpFileTest : public HttpServerTest {
protected:
    std::filesystem::path store() const { return m_scratch / "store"; }
    std::filesystem::path temp() const { return m_scratch / "temp"; }
};

TEST_F(CurlHttpFileTest, ASuccessfulDownloadIsRenamedOntoTheTarget) {
    CurlHttp http;
    const std::filesystem::path target = store() / "big.bin";
    std::shared_ptr<HttpRequest> request = http.getToFile(url("/big"), target, temp());
    ASSERT_TRUE(test::waitUntilDone(*request));
    EXPECT_EQ(request->result(), HttpResult::Success) << request->errorText();
    EXPECT_EQ(request->status(), 200);
    EXPECT_EQ(test::readFile(target), test::patternBytes(test::kBigSize));
    // The body went to the file, so the in-memory views stay empty; bytes() is still not null and
    // can be dereferenced.
    EXPECT_EQ(request->text(), "");
    EXPECT_TRUE(request->bytes()->empty());
    EXPECT_EQ(test::entryCount(temp()), 0u);
    // One entry means that the target is the only thing the download left in the store.
    EXPECT_EQ(test::entryCount(store()), 1u);

    const std::filesystem::path large = store() / "large.bin";
    request = http.getToFile(url("/large"), large, temp());
    ASSERT_TRUE(test::waitUntilDone(*request));
    EXPECT_EQ(request->result(), HttpResult::Success) << request->errorText();
    const std::string content = test::readFile(large);
    ASSERT_EQ(content.size(), test::kLargeSize);
    const std::string pattern = test::patternBytes(test::kBigSize);
    // The large body is the big pattern repeated, with the last copy possibly cut short. With a
    // pattern of 4 bytes and a content of 10, the steps at 0 and 4 compare 4 bytes and the step at
    // 8 compares 2. compare() clamps the content's range by itself, but the pattern's length has
    // to be cut with min, or a correct tail would count as different.
    for (std::size_t at = 0; at < content.size(); at += pattern.size()) {
        ASSERT_EQ(content.compare(at, pattern.size(), pattern, 0,
                                  std::min(pattern.size(), content.size() - at)),
                  0)
            << "at " << at;
    }
    EXPECT_EQ(test::entryCount(temp()), 0u);
}

TEST_F(CurlHttpFileTest, ASuccessfulDownloadReplacesAnExistingFile) {
    CurlHttp http;
    const std::filesystem::path target = store() / "hello.txt";
    // The old text has 36 characters and the new body 15, so writing over it in place without
    // truncating would leave 21 old characters at the end.
    test::writeFile(target, "an older, longer version of the file");
    // The download goes through a redirect, so the file must hold the body of the final answer.
    std::shared_ptr<HttpRequest> request = http.getToFile(url("/redirect/1"), target, temp());
    ASSERT_TRUE(test::waitUntilDone(*request));
    EXPECT_EQ(request->result(), HttpResult::Success) << request->errorText();
    EXPECT_EQ(test::readFile(target), "Hello, flowlens");
    EXPECT_EQ(test::entryCount(temp()), 0u);
}

// Runs each failure twice, without and with a file at the target, which makes eight downloads
// through one service. A status such as 404 counts as a ProtocolError, while a transfer that
// breaks off, stalls or never connects is a ConnectionError.
TEST_F(CurlHttpFileTest, AFailedDownloadLeavesNoFileAndKeepsAnExistingOne) {
    const std::string refused = "http://127.0.0.1:" + std::to_string(test::closedPort()) + "/x";
    struct Case {
        std::string name;
        std::string address;
        HttpResult result;
    };
    const std::vector<Case> cases = {
        {"CutOffHalfWay", url("/cut"), HttpResult::ConnectionError},
        {"NotFound", url("/error/404"), HttpResult::ProtocolError},
        {"Refused", refused, HttpResult::ConnectionError},
        {"Stalled", url("/stall-body"), HttpResult::ConnectionError},
    };
    HttpSettings settings;
    // The stalled case ends only when this limit runs out, so a short one keeps its two runs
    // quick.
    settings.stallTimeoutSeconds = 1;
    CurlHttp http(settings);
    for (const Case& failure : cases) {
        for (bool existing : {false, true}) {
            SCOPED_TRACE(failure.name + (existing ? ", existing target" : ", new target"));
            const std::filesystem::path target = store() / (failure.name + ".bin");
            // Clears the target so that the run without an existing file does start without one;
            // removing a missing file is not an error.
            std::filesystem::remove(target);
            if (existing) {
                test::writeFile(target, "the stored version");
            }
            std::shared_ptr<HttpRequest> request = http.getToFile(failure.address, target, temp());
            ASSERT_TRUE(test::waitUntilDone(*request));
            EXPECT_EQ(request->result(), failure.result) << request->errorText();
            EXPECT_FALSE(request->errorText().empty());
            if (existing) {
                EXPECT_EQ(test::readFile(target), "the stored version");
            } else {
                EXPECT_FALSE(std::filesystem::exists(target));
            }
            EXPECT_EQ(test::entryCount(temp()), 0u);
        }
    }
}

// Trouble with local files has a result of its own, apart from network errors, and the error text
// must name the path that caused it.
TEST_F(CurlHttpFileTest, AnUnwritableTargetIsADataProcessingError) {
    CurlHttp http;
    // The temporary folder's path is taken by a file, so it cannot be made.
    test::writeFile(m_scratch / "blocked", "a file, not a folder");
    std::shared_ptr<HttpRequest> request =
        http.getToFile(url("/hello"), store() / "hello.txt", m_scratch / "blocked");
    ASSERT_TRUE(test::waitUntilDone(*request));
    EXPECT_EQ(request->result(), HttpResult::DataProcessingError);
    EXPECT_THAT(request->errorText(), HasSubstr((m_scratch / "blocked").string()));
    EXPECT_FALSE(std::filesystem::exists(store() / "hello.txt"));
}

TEST_F(CurlHttpFileTest, ATargetThatIsAFolderFailsWithoutTouchingIt) {
    CurlHttp http;
    // The inner folder makes the target non-empty, so its survival shows that the contents were
    // not cleared to make room for the file.
    std::filesystem::create_directories(store() / "folder" / "inside");
    std::shared_ptr<HttpRequest> request =
        http.getToFile(url("/hello"), store() / "folder", temp());
    ASSERT_TRUE(test::waitUntilDone(*request));
    EXPECT_EQ(request->result(), HttpResult::DataProcessingError);
    EXPECT_THAT(request->errorText(), HasSubstr("folder"));
    EXPECT_TRUE(std::filesystem::is_directory(store() / "folder" / "inside"));
    EXPECT_EQ(test::entryCount(temp()), 0u);
}

// Uses the writer directly, without a server: first a writer that is abandoned, then one that
// commits to the same target. Neither "out" nor "tmp" is made here, so the writer has to create
// them.
TEST(AtomicFileWriterTest, NothingAppearsAtTheTargetUntilCommit) {
    // mkdtemp replaces the X's in place, so this must be a writable array, and the folder's path
    // is taken from it only after the call.
    char pattern[] = "/tmp/flowlens-writer-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::filesystem::path folder = pattern;
    const std::filesystem::path target = folder / "out" / "file.bin";
    {
        AtomicFileWriter writer;
        // An empty optional means success here, for open() as for commit().
        ASSERT_EQ(writer.open(target, folder / "tmp"), std::nullopt);
        ASSERT_TRUE(writer.write("abc", 3));
        EXPECT_TRUE(std::filesystem::exists(writer.tempPath()));
        EXPECT_FALSE(std::filesystem::exists(target));
        // Dropped without commit: the temporary file goes.
    }
    EXPECT_EQ(test::entryCount(folder / "tmp"), 0u);
    EXPECT_FALSE(std::filesystem::exists(target));

    AtomicFileWriter writer;
    ASSERT_EQ(writer.open(target, folder / "tmp"), std::nullopt);
    ASSERT_TRUE(writer.write("abc", 3));
    // Writes append in call order, so "abc" and "def" become "abcdef" at the target.
    ASSERT_TRUE(writer.write("def", 3));
    EXPECT_EQ(writer.commit(), std::nullopt);
    EXPECT_EQ(test::readFile(target), "abcdef");
    EXPECT_EQ(test::entryCount(folder / "tmp"), 0u);
    // After commit the writer takes no more data and says so by returning false.
    EXPECT_FALSE(writer.write("g", 1));
    std::filesystem::remove_all(folder);
}

// The temporary files recognised here are regular files named "download-", six letters or digits,
// then ".part". The folder is filled with one such file and seven near misses, each wrong in name
// or in kind.
TEST(HttpTempFolderTest, EmptyingRemovesOnlyItsOwnFilesAndFollowsNoLink) {
    char pattern[] = "/tmp/flowlens-tempfolder-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::filesystem::path root = pattern;
    const std::filesystem::path folder = root / "downloads-in-progress";
    const std::filesystem::path elsewhere = root / "elsewhere";
    test::writeFile(folder / "download-Ab12yZ.part", "left by a killed process");
    test::writeFile(elsewhere / "download-zzzzzz.part", "not ours to remove");
    test::writeFile(elsewhere / "keep.txt", "a file of the user's");
    // Names and kinds that are not a download's temporary file stay.
    for (const char* name :
         {"download-1.part", "download-Ab12yZ.partial", "notes.txt", "download-Ab12y!.part"}) {
        test::writeFile(folder / name, "x");
    }
    // "nested", "linkto" and "folder" have six letters each, so these three names do match, and
    // only being a folder or a link keeps them in place.
    test::writeFile(folder / "download-nested.part" / "file", "x");
    std::filesystem::create_symlink(elsewhere / "download-zzzzzz.part",
                                    folder / "download-linkto.part");
    std::filesystem::create_directory_symlink(elsewhere, folder / "download-folder.part");

    // The trailing slash must make no difference for a real folder.
    EXPECT_EQ(Http::emptyTempFolder(folder.string() + "/"), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(folder / "download-Ab12yZ.part"));
    // Eight entries less the one removed: four odd names, one folder and two links.
    EXPECT_EQ(test::entryCount(folder), 7u);
    EXPECT_EQ(test::readFile(elsewhere / "download-zzzzzz.part"), "not ours to remove");
    EXPECT_EQ(test::readFile(elsewhere / "keep.txt"), "a file of the user's");

    // A temporary folder that is a link to elsewhere is not looked into.
    std::filesystem::remove_all(folder);
    // The link takes the path the real folder had. Behind it lies a file with a matching name,
    // which would be deleted if the link were followed.
    std::filesystem::create_directory_symlink(elsewhere, folder);
    EXPECT_EQ(Http::emptyTempFolder(folder),
              folder.string() + " is a symbolic link; nothing in it was removed");
    EXPECT_EQ(test::entryCount(elsewhere), 2u);

    // A folder that does not exist has nothing to empty, so this is a success.
    EXPECT_EQ(Http::emptyTempFolder(root / "missing"), std::nullopt);
    std::filesystem::remove_all(root);
}

} // namespace
} // namespace flowlens
