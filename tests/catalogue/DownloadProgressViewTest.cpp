// The download's progress in the status area: the words, and the bar and label while a bundle
// is transferred from a server that holds back the second half until the test lets it go.
#include "catalogue/DownloadProgressView.h"
#include "tests/catalogue/CatalogueFixture.h"

#include <atomic>
#include <condition_variable>

using namespace flowlens;
using namespace flowlens::test;

// An expected size of 0 means that the total is not known, and a negative rate that there is none
// yet; either part is then left out. A rate of 0 is a real one and is shown.
TEST(DownloadProgressView, Words) {
    struct Case {
        std::uint64_t received, expected;
        double rate;
        const char* decimal;
        const char* text;
    };
    const std::uint64_t mb = 1024 * 1024;
    // Sizes are in bytes with 1024 * 1024 to the megabyte: 32 * mb / 10 is 3355443 bytes and reads
    // as 3.2 MB. The decimal sign comes from the number format.
    const Case cases[] = {
        {32 * mb / 10, 132 * mb / 10, 41.0 * mb / 10, ".", "3.2 of 13.2 MB, 4.1 MB/s"},
        {32 * mb / 10, 0, 41.0 * mb / 10, ".", "3.2 MB, 4.1 MB/s"},
        {0, 5 * mb, -1.0, ".", "0.0 of 5.0 MB"},
        {mb / 2, mb, 0.0, ",", "0,5 of 1,0 MB, 0,0 MB/s"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(DownloadProgressView::describe(c.received, c.expected, c.rate,
                                                 NumberFormat::custom(c.decimal)),
                  c.text);
    }
}

namespace {
// A dataset directory with one bundle, "slow", whose second half waits for release().
class HeldBackServer {
public:
    // Returns only when the server accepts requests. The handlers keep a pointer to this object,
    // so it must stay where it is until the destructor has joined the thread.
    explicit HeldBackServer(std::string bundle) : m_bundle(std::move(bundle)) {
        m_server.Get("/3d-tests/", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("<a href=\"slow\">slow</a>\n", "text/html");
        });
        m_server.Get("/3d-tests/slow.json", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(kDescription, "application/json");
        });
        m_server.Get("/3d-tests/slow", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content_provider(
                m_bundle.size(), "application/octet-stream",
                [this](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                    // The provider is called again with the offset reached so far. For 1001 bytes
                    // the first call writes 500, and the next one, at offset 500, waits and then
                    // writes the remaining 501.
                    const std::size_t half = m_bundle.size() / 2;
                    if (offset < half) {
                        return sink.write(m_bundle.data(), half);
                    }
                    std::unique_lock lock(m_mutex);
                    // Testing the flags under the lock covers a release that comes before the wait
                    // as well as a spurious wakeup.
                    m_released.wait(lock, [this] { return m_go || m_stopping; });
                    return sink.write(m_bundle.data() + offset, m_bundle.size() - offset);
                });
        });
        // One request per connection, so no idle connection occupies a worker when the server is
        // to stop.
        m_server.set_keep_alive_max_count(1);
        // Binding before the thread starts makes the port known to directoryURL() as soon as the
        // constructor returns.
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        while (!m_server.is_running()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    // The order matters: a handler may still be waiting for the second half, and the thread ends
    // only after its handlers have. They are woken first, then the server is stopped and the
    // thread joined. This also ends a test that failed before calling release().
    ~HeldBackServer() {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_released.notify_all();
        m_server.stop();
        m_thread.join();
    }
    std::string directoryURL() const {
        return "http://127.0.0.1:" + std::to_string(m_port) + "/3d-tests/";
    }
    void release() {
        {
            std::lock_guard lock(m_mutex);
            m_go = true;
        }
        m_released.notify_all();
    }

private:
    std::string m_bundle;
    httplib::Server m_server;
    std::thread m_thread;
    int m_port = 0;
    // Guards the two flags below, which the test's thread sets and a server thread reads.
    std::mutex m_mutex;
    std::condition_variable m_released;
    bool m_go = false;
    bool m_stopping = false;
};
} // namespace

TEST_F(CatalogueFixture, TheStatusAreaShowsTheTransferWhileSavingAndViewingOnce) {
    const std::string bundle = datasetBundle(40);
    ASSERT_GT(bundle.size(), 1000u);
    for (const char* button : {"downloadYesButton", "downloadNoButton"}) {
        SCOPED_TRACE(button);
        // The first pass saves the bundle. Without clearing the store, the second would load it
        // from there and show no transfer.
        std::filesystem::remove_all(dataFolder() / "assetbundles");
        // A new server for each pass, since a released one never holds back again.
        HeldBackServer held(bundle);
        AppSettings app;
        app.directoryURL = held.directoryURL();
        // Registers the scenes anew so that the catalogue reads from this server instead of the
        // fixture's.
        registerScenes(*engine, app);
        enter();
        EXPECT_FALSE(active("downloadProgress"));
        select(1);
        // The size question: the prompt's text is its own, the progress not shown yet.
        EXPECT_FALSE(active("downloadProgress"));
        click(button);
        // Half of the bundle has come: the bar is half full and the label says how much.
        ASSERT_TRUE(runUntil([&] {
            // There may be no transfer object yet in the first frames after the click, so it is
            // tested before its count is read.
            return catalogue().downloader->transfer() &&
                   catalogue().downloader->transfer()->bytesReceived() >= bundle.size() / 2;
        }));
        // The view gets one more frame to show the count just reached. The other half is held
        // back, so the bar cannot move on while it is checked.
        engine->runFrame();
        EXPECT_TRUE(active("downloadProgress"));
        const std::string label = text("downloadProgressText");
        EXPECT_NE(label.find(" of "), std::string::npos) << label;
        EXPECT_NE(label.find(" MB"), std::string::npos) << label;
        const float fill = element<RectTransform>("ProgressFill").size.x;
        EXPECT_NEAR(fill, 450.0f, 10.0f);
        held.release();
        ASSERT_TRUE(runUntil([&] { return !catalogue().downloader->downloading; }));
        engine->runFrame();
        EXPECT_FALSE(active("downloadProgress"));
    }
}
