// The fetch-based HTTP backend against a fake page: what it asks the page for, the states a
// request goes through until the page settles it, and the file of a download, which reaches its
// target (and the store's mirror) only whole and successful.
#include "platform/backends/web/WebHttp.h"
#include "tests/support/FakeWebJs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace flowlens::web {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps the bytes as they are stored. A file that cannot be opened gives an empty
// string, so comparing with non-empty text also fails when the file is absent.
std::string contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Gives each test its own folder, a fake page and a backend wired to a store in that folder.
// Members are destroyed in reverse order: `page` is declared first so that it outlives the store
// and the backend, and `store` comes before `http`, which is given a raw pointer to it.
class WebHttpTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_root = fs::temp_directory_path() /
                 ("flowlens-webhttp-" +
                  std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // The seed and test name can repeat from one run to the next, so whatever an aborted run
        // left under the same name is cleared first. Only "data" is then created: a test that
        // needs a folder below it relies on the backend to make it.
        fs::remove_all(m_root);
        fs::create_directories(m_root / "data");
        store = std::make_unique<WebStore>((m_root / "data").string());
        HttpSettings settings;
        settings.connectTimeoutSeconds = 10;
        settings.stallTimeoutSeconds = 30;
        http = std::make_unique<WebHttp>(settings, store.get());
    }
    void TearDown() override {
        // The backend goes before the folder it writes to; left to the fixture's destructor, it
        // would outlive the files.
        http.reset();
        fs::remove_all(m_root);
    }
    fs::path data() const { return m_root / "data"; }

    FakeWebJs page;
    std::unique_ptr<WebStore> store;
    std::unique_ptr<WebHttp> http;

private:
    fs::path m_root;
};

TEST_F(WebHttpTest, ARequestIntoMemoryIsInProgressUntilThePageSettlesIt) {
    HttpLimits limits;
    limits.maxBodyBytes = 4096;
    limits.bodyName = "the dataset list";
    limits.totalTimeoutSeconds = 20;
    auto request = http->getAsync("https://h/3d-tests/", limits);
    const FakeWebJs::Fetch& fetch = page.fetches.at(page.lastFetch());
    EXPECT_EQ(fetch.url, "https://h/3d-tests/");
    EXPECT_FALSE(fetch.head);
    EXPECT_EQ(fetch.tempPath, "") << "into memory";
    // Seconds reach the page as milliseconds. The connect and stall limits come from the service's
    // settings (10 s gives 10000, 30 s gives 30000), the total limit from this request's own
    // limits (20 s gives 20000).
    EXPECT_EQ(fetch.connectMs, 10000.0);
    EXPECT_EQ(fetch.totalMs, 20000.0);
    EXPECT_EQ(fetch.stallMs, 30000.0);
    EXPECT_EQ(fetch.capBytes, 4096.0) << "the caller's cap, below the service's";
    // The message for an oversized body is put together when the request starts, from
    // `maxBodyBytes` and `bodyName`, and handed to the page along with the cap.
    EXPECT_EQ(fetch.capText, "The server sent more than 4096 bytes for the dataset list");

    EXPECT_FALSE(request->isDone());
    EXPECT_EQ(request->result(), HttpResult::InProgress);
    EXPECT_EQ(request->text(), "");
    page.fetches.at(page.lastFetch()).received = 12;
    page.fetches.at(page.lastFetch()).expected = 40;
    EXPECT_EQ(request->bytesReceived(), 12u) << "the page's progress while it runs";
    EXPECT_EQ(request->bytesExpected(), 40u);

    page.settle(page.lastFetch(), HttpResult::Success, 200, "<html>listing</html>");
    ASSERT_TRUE(request->isDone());
    EXPECT_EQ(request->result(), HttpResult::Success);
    EXPECT_EQ(request->status(), 200);
    EXPECT_EQ(request->text(), "<html>listing</html>");
    // The 20 bytes are 6 for the opening tag, 7 for "listing" and 7 for the closing tag.
    EXPECT_EQ(request->bytes()->size(), 20u);
    // The id is kept so that the fake's entry can still be looked up once the request is gone:
    // destroying the request releases the page's side of it.
    const int id = page.lastFetch();
    request.reset();
    EXPECT_TRUE(page.fetches.at(id).released);
}

TEST_F(WebHttpTest, ABlockingRequestWaitsForThePageAndReadsItsHeaderFields) {
    // A blocking call returns only once its fetch is settled, so the test cannot settle it
    // afterwards. The hook does it from inside the wait and has to be set before the call.
    page.onWait = [&](int id) {
        page.settle(id, HttpResult::Success, 200, "", "",
                    "content-length: 1234\ncontent-type: application/octet-stream\n");
    };
    const HttpResponse response = http->head("https://h/3d-tests/cavity");
    EXPECT_TRUE(page.fetches.at(page.lastFetch()).head);
    EXPECT_EQ(response.result, HttpResult::Success);
    EXPECT_EQ(response.status, 200);
    // The page hands over the header fields as one text with a "name: value" line for each; two
    // lines make two pairs, and the space after the colon is not part of the value.
    ASSERT_EQ(response.headers.size(), 2u);
    EXPECT_EQ(response.headers[0].first, "content-length");
    EXPECT_EQ(response.headers[0].second, "1234");
    EXPECT_TRUE(page.fetches.at(page.lastFetch()).released);

    page.onWait = [&](int id) {
        page.settle(id, HttpResult::ProtocolError, 404, "not here", "HTTP/1.1 404 Not Found");
    };
    const HttpResponse missing = http->get("https://h/3d-tests/gone.json");
    // An HTTP error still delivers its status and body, so a caller can read what the server said;
    // the status line becomes the error text.
    EXPECT_EQ(missing.result, HttpResult::ProtocolError);
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.errorText, "HTTP/1.1 404 Not Found");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(missing.body.data()), missing.body.size()),
              "not here");
}

TEST_F(WebHttpTest, ADownloadReachesItsTargetAndTheStoreOnlyWholeAndSuccessful) {
    // Neither the target's folder nor the temporary one exists yet, so the download succeeds only
    // if the backend creates both.
    const fs::path target = data() / "assetbundles" / "cavity.glb";
    const fs::path temp = data() / "downloads-in-progress";
    auto ok = http->getToFile("https://h/3d-tests/cavity", target, temp);
    const std::string okTemp = page.fetches.at(page.lastFetch()).tempPath;
    ASSERT_NE(okTemp, "");
    EXPECT_EQ(fs::path(okTemp).parent_path(), temp);
    EXPECT_FALSE(ok->isDone());
    EXPECT_FALSE(fs::exists(target));
    page.settle(page.lastFetch(), HttpResult::Success, 200, "the bundle's bytes");
    ASSERT_TRUE(ok->isDone());
    EXPECT_EQ(ok->result(), HttpResult::Success);
    EXPECT_EQ(contents(target), "the bundle's bytes");
    EXPECT_FALSE(fs::exists(okTemp)) << "moved, not copied";
    // The temporary file also lies inside the data folder, yet only the target's path is mirrored,
    // and just once.
    EXPECT_EQ(page.persisted, std::vector<std::string>{target.string()});

    // A failed download removes its temporary file and leaves the stored one as it was.
    auto failed = http->getToFile("https://h/3d-tests/cavity", target, temp);
    // The same URL and target as before: a distinct temporary name keeps two downloads of one file
    // from writing over each other.
    const std::string failedTemp = page.fetches.at(page.lastFetch()).tempPath;
    EXPECT_NE(failedTemp, okTemp) << "a new temporary name";
    page.settle(page.lastFetch(), HttpResult::ConnectionError, 0, "half a bund",
                "Operation too slow. Less than 1 bytes/sec transferred the last 30 seconds");
    ASSERT_TRUE(failed->isDone());
    EXPECT_EQ(failed->result(), HttpResult::ConnectionError);
    EXPECT_EQ(contents(target), "the bundle's bytes");
    EXPECT_FALSE(fs::exists(failedTemp));
    // Still the one entry from the first download: the failure mirrored nothing.
    EXPECT_EQ(page.persisted.size(), 1u);

    // Cancelled: the page aborts the fetch; destroyed while running: released, file gone.
    auto cancelled = http->getToFile("https://h/3d-tests/other", data() / "b.glb", temp);
    // The test writes the partial file itself; without it, the check that the file is gone would
    // pass with nothing to remove.
    std::ofstream(page.fetches.at(page.lastFetch()).tempPath) << "part";
    cancelled->cancel();
    EXPECT_TRUE(page.fetches.at(page.lastFetch()).cancelled);
    // The page never settles this fetch: cancelling alone gives the request its final result and
    // error text.
    EXPECT_EQ(cancelled->result(), HttpResult::ConnectionError);
    EXPECT_EQ(cancelled->errorText(), "The request was cancelled");
    EXPECT_FALSE(fs::exists(page.fetches.at(page.lastFetch()).tempPath));
    EXPECT_FALSE(fs::exists(data() / "b.glb"));

    auto dropped = http->getToFile("https://h/3d-tests/other", data() / "b.glb", temp);
    const int droppedId = page.lastFetch();
    std::ofstream(page.fetches.at(droppedId).tempPath) << "part";
    // Destroyed without a cancel, the request has to release the fetch and remove its partial file
    // by itself.
    dropped.reset();
    EXPECT_TRUE(page.fetches.at(droppedId).released);
    EXPECT_FALSE(fs::exists(page.fetches.at(droppedId).tempPath));
}

TEST_F(WebHttpTest, ADownloadThatCannotBeMovedIntoPlaceFailsAndLeavesNothing) {
    // The target's folder is a file: the move fails after a successful fetch.
    std::ofstream(data() / "assetbundles") << "not a folder";
    const fs::path target = data() / "assetbundles" / "cavity.glb";
    auto request = http->getToFile("https://h/3d-tests/cavity", target, data() / "tmp");
    // The temporary folder lies beside the blocked path, so the fetch itself can succeed and only
    // the move is left to fail.
    const std::string temp = page.fetches.at(page.lastFetch()).tempPath;
    page.settle(page.lastFetch(), HttpResult::Success, 200, "bytes");
    ASSERT_TRUE(request->isDone());
    // The page reported success with status 200; the failed move overrides that, so a caller never
    // takes a missing file for a finished download.
    EXPECT_EQ(request->result(), HttpResult::DataProcessingError);
    EXPECT_NE(request->errorText().find("Cannot move the download into " + target.string()),
              std::string::npos)
        << request->errorText();
    EXPECT_FALSE(fs::exists(temp));
    EXPECT_TRUE(page.persisted.empty());
}

TEST_F(WebHttpTest, TheTemporaryFolderThatCannotBeMadeFailsTheRequestAtOnce) {
    std::ofstream(data() / "blocked") << "a file";
    // "blocked" is a regular file, so no folder can be created beneath it. The request comes back
    // already done, with the error set and without the page being asked.
    auto request = http->getToFile("https://h/x", data() / "x.glb", data() / "blocked" / "tmp");
    ASSERT_TRUE(request->isDone());
    EXPECT_EQ(request->result(), HttpResult::DataProcessingError);
    EXPECT_NE(request->errorText().find("Cannot create the folder"), std::string::npos);
    EXPECT_TRUE(page.fetches.empty()) << "no fetch started";
}

} // namespace
} // namespace flowlens::web
