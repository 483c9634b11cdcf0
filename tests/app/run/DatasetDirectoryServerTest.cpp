/*
 * Runs a `DatasetDirectoryServer` on a real loopback port and checks its raw HTTP answers. For
 * each test the fixture builds a fresh temporary tree, with a `datasets` folder served under
 * `/3d-tests/` and a web build under `/web/`, and starts the server on it. The tests then send
 * requests through `ask`, which opens a new connection each time, and compare status, header
 * fields and body. Files placed outside the served folders, and links leading to them, carry
 * recognisable contents, so a body that leaks one can be told from a plain refusal.
 */
#include "app/run/DatasetDirectoryServer.h"

#include "tests/app/run/RawHttpClient.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace flowlens {
namespace {

namespace fs = std::filesystem;
using test::RawConnection;
using test::RawResponse;

class DatasetDirectoryServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Process id and test name keep tests that run at the same time out of each other's tree.
        m_root = fs::temp_directory_path() /
                 ("flowlens-directory-" + std::to_string(::getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_root);
        fs::create_directories(m_root / "datasets" / "folder");
        fs::create_directories(m_root / "web");
        // Exactly 20 bytes: the size in the listing, the HEAD length and the ranges below all
        // count on it.
        write("datasets/cavity.glb", "0123456789abcdefghij");
        write("datasets/cavity.json", "{}");
        write("secret.txt", "not to be served");
        write("web/index.html", "<html>page</html>");
        write("web/flowlens.0123abcd.wasm", "program");
        // Plain text that differs from the uncompressed file, so the body alone shows which of the
        // two was sent.
        write("web/flowlens.0123abcd.wasm.gz", "compressed program");
        // Three links lead out of the served folder and `same_cavity.glb` stays inside. A relative
        // target is resolved from the link's own folder, so `../secret.txt` is the file directly
        // under `m_root`.
        fs::create_symlink("/etc/passwd", m_root / "datasets" / "passwd");
        fs::create_symlink("../secret.txt", m_root / "datasets" / "secret.txt");
        fs::create_symlink("/etc", m_root / "datasets" / "etc");
        fs::create_symlink("cavity.glb", m_root / "datasets" / "same_cavity.glb");
        ::mkfifo((m_root / "datasets" / "fifo").c_str(), 0600);

        m_server = std::make_unique<DatasetDirectoryServer>(m_root / "datasets");
        m_server->serveWebBuild(m_root / "web");
        // Port 0 lets the system pick a free port, which `ask` reads back from `port()`.
        const Status started = m_server->start(0);
        ASSERT_TRUE(started) << started.error();
    }
    void TearDown() override {
        // The server goes first, so it is no longer serving the tree when that is deleted.
        m_server.reset();
        fs::remove_all(m_root);
    }
    // The temporary stream closes at the end of the statement, so the bytes are in the file before
    // the next request. The parent folder must already exist.
    void write(const std::string& name, const std::string& bytes) {
        std::ofstream(m_root / name, std::ios::binary) << bytes;
    }

    // `fields` holds whole header lines, each with its own line end; the blank line ending the
    // header is added here. Passing it replaces the default, so callers must repeat `Host`.
    RawResponse ask(const std::string& target, const std::string& fields = "Host: 127.0.0.1\r\n",
                    const std::string& method = "GET") {
        RawConnection client(m_server->port());
        client.send(method + " " + target + " HTTP/1.1\r\n" + fields + "\r\n");
        // A HEAD answer states a length but has no body, so the reader must know not to wait for
        // one.
        auto response = client.read(method == "HEAD");
        EXPECT_TRUE(response) << target;
        // A failed read is recorded above, and the empty response lets loops go on to their next
        // target.
        return response ? *response : RawResponse{};
    }

    fs::path m_root;
    std::unique_ptr<DatasetDirectoryServer> m_server;
};

TEST_F(DatasetDirectoryServerTest, ListsAndServesOnlyTheFolderOwnRegularFiles) {
    const RawResponse listing = ask("/3d-tests/");
    EXPECT_EQ(listing.status, 200);
    EXPECT_EQ(listing.field("content-type"), "text/html;charset=UTF-8");
    EXPECT_EQ(listing.field("cache-control"), "no-cache");
    EXPECT_NE(listing.body.find("<title>Index of /3d-tests</title>"), std::string::npos);
    // The row the catalogue reads, as it always was.
    EXPECT_NE(
        listing.body.find(
            "<tr><td valign=\"top\"><img src=\"/icons/unknown.gif\" alt=\"[   ]\"></td><td><a "
            "href=\"cavity.glb\">cavity.glb</a></td><td align=\"right\">2026-12-01 12:00  "
            "</td><td align=\"right\">20 </td><td>&nbsp;</td></tr>\n"),
        std::string::npos);
    EXPECT_NE(listing.body.find(">same_cavity.glb<"), std::string::npos); // a link inside
    // Searched as link text, between `>` and `<`, so the same letters elsewhere on the page do not
    // count.
    for (const char* hidden : {"passwd", "secret.txt", "etc", "fifo", "folder"}) {
        EXPECT_EQ(listing.body.find(std::string(">") + hidden + "<"), std::string::npos) << hidden;
    }

    EXPECT_EQ(ask("/3d-tests/cavity.glb").body, "0123456789abcdefghij");
    EXPECT_EQ(ask("/3d-tests/same_cavity.glb").body, "0123456789abcdefghij");
    // The fifo has no writer, so simply opening it to read would block instead of giving a 404.
    for (const char* outside :
         {"/3d-tests/passwd", "/3d-tests/secret.txt", "/3d-tests/etc/passwd", "/3d-tests/fifo"}) {
        const RawResponse refused = ask(outside);
        EXPECT_EQ(refused.status, 404) << outside;
        EXPECT_EQ(refused.body.find("root:"), std::string::npos) << outside;
        EXPECT_EQ(refused.body.find("not to be served"), std::string::npos) << outside;
    }
}

TEST_F(DatasetDirectoryServerTest, NoAddressLeadsOutOfTheFolder) {
    // Dot segments come plain, percent-encoded in either case, and encoded twice: `%252e` decodes
    // once to `%2e` and becomes a dot only if decoded again. Others hold a backslash, a NUL, a
    // cut-off escape or a whole URL.
    const char* targets[] = {
        "/3d-tests/../secret.txt",
        "/3d-tests/../../../../etc/passwd",
        "/3d-tests/%2e%2e/secret.txt",
        "/3d-tests/%2E%2E%2Fsecret.txt",
        "/3d-tests/.%2e/secret.txt",
        "/3d-tests/..%2f..%2f..%2fetc%2fpasswd",
        "/3d-tests/%252e%252e/secret.txt",
        "/3d-tests/..\\secret.txt",
        "/3d-tests/./../secret.txt",
        "/3d-tests//../secret.txt",
        "/3d-tests/cavity.glb%00.json",
        "/3d-tests/%",
        "/web/../secret.txt",
        "/web/%2e%2e/datasets/cavity.glb",
        "/secret.txt",
        "//etc/passwd",
        "/etc/passwd",
        "http://127.0.0.1/../secret.txt",
        "http://127.0.0.1",
    };
    for (const char* target : targets) {
        const RawResponse refused = ask(target);
        EXPECT_TRUE(refused.status == 404 || refused.status == 400)
            << target << ": " << refused.status;
        EXPECT_EQ(refused.body.find("not to be served"), std::string::npos) << target;
        EXPECT_EQ(refused.body.find("root:"), std::string::npos) << target;
    }
    // The whole-URL form itself is accepted, and its port need not be the one listened on.
    EXPECT_EQ(ask("http://127.0.0.1:1/3d-tests/cavity.json").body, "{}");
}

// The server listens on 127.0.0.1 only; a request naming another host came through a name
// made to point here (DNS rebinding) and is refused.
TEST_F(DatasetDirectoryServerTest, AnswersOnlyRequestsForTheLoopbackNames) {
    struct Case {
        std::string host;
        int status;
    };
    // The name is compared whole and without regard to case, so a loopback name as a mere prefix
    // fails. A port may be any number, but `80x` is none, and `[::1` lacks its bracket.
    const Case cases[] = {
        {"127.0.0.1", 200},
        {"127.0.0.1:8080", 200},
        {"localhost:1", 200},
        {"LocalHost", 200},
        {"[::1]:8080", 200},
        {"evil.example", 421},
        {"evil.example:8080", 421},
        {"127.0.0.1.evil.example", 421},
        {"localhost.evil.example", 421},
        {"127.0.0.2", 421},
        {"localhost:80x", 421},
        {"[::1", 421},
        {"", 421},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ask("/3d-tests/cavity.json", "Host: " + c.host + "\r\n").status, c.status)
            << c.host;
    }
    // `Host` is the accepted default here, so the host inside the target is what gets this
    // refused.
    EXPECT_EQ(ask("http://evil.example/3d-tests/cavity.json").status, 421);
    // HTTP/1.0 needs no Host.
    RawConnection old(m_server->port());
    // Sent by hand because `ask` writes HTTP/1.1.
    old.send("GET /3d-tests/cavity.json HTTP/1.0\r\n\r\n");
    const auto answer = old.read();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->body, "{}");
}

TEST_F(DatasetDirectoryServerTest, MethodsRedirectsRangesAndTheListingValidator) {
    const RawResponse posted = ask("/3d-tests/cavity.glb", "Host: 127.0.0.1\r\n", "POST");
    EXPECT_EQ(posted.status, 405);
    EXPECT_EQ(posted.field("allow"), "GET, HEAD");

    const RawResponse moved = ask("/3d-tests?C=N");
    EXPECT_EQ(moved.status, 301);
    EXPECT_EQ(moved.field("location"), "/3d-tests/");
    EXPECT_EQ(ask("/web").field("location"), "/web/");
    // A redirect never starts with "//", which a browser reads as the address of another host.
    EXPECT_EQ(ask("//web").field("location"), "/web/");
    // Doubled slashes collapse, and the query stays behind the added slash.
    EXPECT_EQ(ask("//3d-tests//folder?a").field("location"), "/3d-tests/folder/?a");

    const RawResponse size = ask("/3d-tests/cavity.glb", "Host: 127.0.0.1\r\n", "HEAD");
    EXPECT_EQ(size.field("content-length"), "20");
    EXPECT_TRUE(size.body.empty());

    // An open range runs to the last byte: 10 to 19 of 20, ten bytes. Starting at 20 is already
    // past the end, hence the 416 below.
    const RawResponse part = ask("/3d-tests/cavity.glb", "Host: 127.0.0.1\r\nRange: bytes=10-\r\n");
    EXPECT_EQ(part.status, 206);
    EXPECT_EQ(part.field("content-range"), "bytes 10-19/20");
    EXPECT_EQ(part.body, "abcdefghij");
    EXPECT_EQ(ask("/3d-tests/cavity.glb", "Host: 127.0.0.1\r\nRange: bytes=20-\r\n").status, 416);

    const RawResponse listing = ask("/3d-tests/");
    const std::string tag = listing.field("etag");
    // The sorting query does not change the tag, so the listing counts as unchanged.
    EXPECT_EQ(ask("/3d-tests/?C=M;O=A", "Host: 127.0.0.1\r\nIf-None-Match: " + tag + "\r\n").status,
              304);
    // One more file changes the listing, so the old tag no longer matches and the page is sent in
    // full.
    write("datasets/new.glb", "new");
    EXPECT_EQ(ask("/3d-tests/", "Host: 127.0.0.1\r\nIf-None-Match: " + tag + "\r\n").status, 200);
}

TEST_F(DatasetDirectoryServerTest, TheWebBuildIsSentCompressedAndCachedByName) {
    const RawResponse page = ask("/web/?datasets=x");
    EXPECT_EQ(page.body, "<html>page</html>");
    EXPECT_EQ(page.field("cache-control"), "no-cache");
    EXPECT_EQ(page.field("content-type"), "text/html; charset=utf-8");

    // The `.gz` neighbour is sent because gzip is accepted, while the content type remains that of
    // the program.
    const RawResponse program =
        ask("/web/flowlens.0123abcd.wasm", "Host: 127.0.0.1\r\nAccept-Encoding: gzip, br\r\n");
    EXPECT_EQ(program.body, "compressed program");
    EXPECT_EQ(program.field("content-encoding"), "gzip");
    EXPECT_EQ(program.field("content-type"), "application/wasm");
    EXPECT_EQ(program.field("vary"), "Accept-Encoding");
    EXPECT_EQ(program.field("cache-control"), "public, max-age=31536000, immutable");
    // Without `Accept-Encoding` the uncompressed file is sent.
    EXPECT_EQ(ask("/web/flowlens.0123abcd.wasm").body, "program");

    // The datasets are never sent as kept for a year, whatever their names.
    write("datasets/run.0123abcd.glb", "bundle");
    // The name has the same pattern as the program cached above, so only the folder makes the
    // difference.
    EXPECT_EQ(ask("/3d-tests/run.0123abcd.glb").field("cache-control"), "no-cache");
}

} // namespace
} // namespace flowlens
