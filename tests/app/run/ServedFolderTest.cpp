/*
 * Builds a small folder on disk for each test and puts hand-made request heads through
 * ServedFolder::respond(), with no socket in between. The checks look at the HttpReply itself: its
 * status, its header fields, and the open file with the offset and length to be sent, which
 * fileBytes() reads back. Several tests take an ETag or date from one reply and put it in the next
 * request, so the order of the calls matters. Some also rewrite a file between two calls to the
 * same ServedFolder, which shows that the answer follows what is on disk at the time of the
 * request.
 */
#include "app/run/ServedFolder.h"

#include "tests/app/run/Gunzip.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>

namespace flowlens {
namespace {

namespace fs = std::filesystem;

// The names go into the request exactly as given, and the tests write them in lower case. Being a
// map, `fields` cannot hold the same name twice and hands the fields over in name order. The
// target stays "/" whatever path is asked for, because respond() passes the path separately; a
// test that cares about the query sets the target itself.
HttpRequestHead get(std::map<std::string, std::string> fields = {}) {
    HttpRequestHead request;
    request.method = "GET";
    request.target = "/";
    for (auto& [name, value] : fields) {
        request.fields.push_back({name, value});
    }
    return request;
}

std::string field(const HttpReply& reply, const std::string& name) {
    for (const auto& [n, v] : reply.fields) {
        if (n == name) {
            return v;
        }
    }
    return "<none>";
}

// The bytes the reply would send from its file.
std::string fileBytes(const HttpReply& reply) {
    std::string bytes(reply.fileLength, '\0');
    // pread takes its own offset and leaves the descriptor's position alone, so the same reply can
    // be read more than once.
    const ssize_t got =
        ::pread(reply.file.get(), bytes.data(), bytes.size(), static_cast<off_t>(reply.fileOffset));
    // A short read shortens the string and a failed one (-1) empties it; otherwise the zero bytes
    // it was filled with would pass for content.
    bytes.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return bytes;
}

// Empty segments are dropped: "etc/passwd" gives {"etc", "passwd"}, "sub/" gives {"sub"} and "/"
// gives nothing. The trailing slash is lost here, which is why respond() passes it on as a
// separate flag.
std::vector<std::string> split(const std::string& path) {
    std::vector<std::string> segments;
    std::size_t start = 0;
    while (start < path.size()) {
        const std::size_t slash = path.find('/', start);
        const std::size_t end = slash == std::string::npos ? path.size() : slash;
        if (end > start) {
            segments.push_back(path.substr(start, end - start));
        }
        // After the last segment `end` is path.size(), so this goes one past the size and ends the
        // loop.
        start = end + 1;
    }
    return segments;
}

// Gives each test its own folder with regular files, links that stay inside, links that lead
// outside, an empty folder and a named pipe. A test adds its own files with write() and sets their
// times with age().
class ServedFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test's name keep tests that run at the same time in separate
        // processes out of each other's folder.
        m_root = fs::temp_directory_path() /
                 ("flowlens-served-" + std::to_string(::getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A run that died before TearDown may have left a folder of the same name, and its files
        // would show up in the listing or make the links below fail to be created.
        fs::remove_all(m_root);
        fs::create_directories(m_root / "sub");
        fs::create_directories(m_root / "empty");
        std::string hundred;
        // The byte at offset i is the letter i % 26, so a range can be checked by its content:
        // offset 10 is 'k' and offset 97 is 't' (97 - 78 = 19).
        for (int i = 0; i < 100; ++i) {
            hundred += static_cast<char>('a' + i % 26);
        }
        write("data.glb", hundred);
        write("sub/index.html", "<p>sub</p>");
        // A relative target is resolved from the folder holding the link, so this one stays inside
        // the root, while the two absolute ones below leave it.
        fs::create_symlink("data.glb", m_root / "inner.glb");
        fs::create_symlink("/etc/passwd", m_root / "passwd");
        fs::create_symlink("/etc", m_root / "etc");
        ::mkfifo((m_root / "fifo").c_str(), 0600);
    }
    void TearDown() override { fs::remove_all(m_root); }

    // Replaces the whole content of an existing file. The temporary stream is destroyed at the end
    // of the statement, so the bytes are written out before this returns.
    void write(const std::string& name, const std::string& bytes) {
        std::ofstream(m_root / name, std::ios::binary) << bytes;
    }
    // Sets a file's modification time `seconds` from now.
    void age(const std::string& name, int seconds) {
        // A negative number makes the file older. Setting the time outright spares the tests a
        // sleep to get two times that differ.
        fs::last_write_time(m_root / name,
                            fs::file_time_type::clock::now() + std::chrono::seconds(seconds));
    }

    // Gives the path in the two forms ServedFolder takes: segments with a trailing-slash flag, and
    // the full path under the "/d/" prefix. For "sub/" these are {"sub"}, true and "/d/sub/".
    HttpReply respond(const ServedFolder& folder, const std::string& path,
                      const HttpRequestHead& request = get()) {
        return folder.respond(request, split(path), !path.empty() && path.back() == '/',
                              "/d/" + path);
    }

    fs::path m_root;
};

TEST_F(ServedFolderTest, ServesOnlyRegularFilesInsideTheFolderAfterLinksAreResolved) {
    const ServedFolder folder(m_root, CacheRule::Revalidate);
    struct Case {
        const char* path;
        int status;
    };
    // Paths that lead outside get the same 404 as a missing file, so the status does not tell them
    // apart. A trailing slash asks for a folder: "data.glb/" fails although the file exists, and
    // "empty/" fails for want of an index.html.
    const Case cases[] = {
        {"data.glb", 200},    {"inner.glb", 200}, // a link to a file inside
        {"passwd", 404},                          // a link to a file outside
        {"etc/passwd", 404},                      // through a link to a folder outside
        {"fifo", 404}, // not a regular file (and the open does not wait for a writer)
        {"missing.glb", 404}, {"data.glb/", 404}, {"sub/", 200}, // a folder's index.html
        {"empty/", 404},      {"/", 404}, // the folder itself has no index.html
    };
    for (const Case& c : cases) {
        const HttpReply reply = respond(folder, c.path);
        EXPECT_EQ(reply.status, c.status) << c.path;
        if (c.status == 200) {
            EXPECT_TRUE(reply.file) << c.path;
        }
    }
    // A folder asked for without its slash is redirected, since a browser would otherwise resolve
    // the page's relative links against the parent folder. The slash goes before the query:
    // "/d/sub?x=1" becomes "/d/sub/?x=1".
    const HttpReply moved = respond(folder, "sub", [] {
        HttpRequestHead request = get();
        request.target = "/d/sub?x=1";
        return request;
    }());
    EXPECT_EQ(moved.status, 301);
    EXPECT_EQ(field(moved, "Location"), "/d/sub/?x=1");

    std::vector<std::string> listed;
    // The listing holds the two names that lead to data.glb. The links to the outside, the pipe
    // and the page in sub/ are left out, and the link inside shows its target's 100 bytes, not the
    // length of the link.
    for (const ServedFile& file : folder.files()) {
        listed.push_back(file.name);
        EXPECT_EQ(file.size, 100u) << file.name;
    }
    // Sorted so that the test does not depend on the order in which the folder is read.
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, (std::vector<std::string>{"data.glb", "inner.glb"}));
}

TEST_F(ServedFolderTest, ValidatorsAndConditionalRequests) {
    const ServedFolder folder(m_root, CacheRule::Revalidate);
    const HttpReply first = respond(folder, "data.glb");
    ASSERT_EQ(first.status, 200);
    const std::string tag = field(first, "ETag");
    const std::string modified = field(first, "Last-Modified");
    // A tag that opens with a quote is a strong one; a weak one would begin with W/. The If-Match
    // cases below need a strong tag to get their 200.
    EXPECT_EQ(tag.front(), '"');
    EXPECT_EQ(field(first, "Cache-Control"), "no-cache");
    EXPECT_EQ(field(first, "Accept-Ranges"), "bytes");
    EXPECT_EQ(field(first, "Content-Type"), "model/gltf-binary");
    EXPECT_EQ(first.contentLength(), 100u);
    EXPECT_EQ(fileBytes(first).substr(0, 3), "abc");
    // Any date before the file was written would do: the file has changed since then, so
    // If-Modified-Since sends it and If-Unmodified-Since refuses.
    const std::string earlier = "Sun, 06 Nov 1994 08:49:37 GMT";

    struct Case {
        std::map<std::string, std::string> fields;
        int status;
    };
    // Each row is one request for the unchanged file. If-None-Match takes a list and compares
    // weakly, so W/ before the right tag still gives 304. A date that cannot be parsed is ignored
    // and the file is sent.
    const Case cases[] = {
        {{{"if-none-match", tag}}, 304},
        {{{"if-none-match", "\"other\", W/" + tag}}, 304},
        {{{"if-none-match", "*"}}, 304},
        {{{"if-none-match", "\"other\""}}, 200},
        {{{"if-modified-since", modified}}, 304},
        {{{"if-modified-since", earlier}}, 200},
        {{{"if-modified-since", "not a date"}}, 200},
        // If-None-Match decides when both are there.
        {{{"if-none-match", "\"other\""}, {"if-modified-since", modified}}, 200},
        {{{"if-match", tag}}, 200},
        {{{"if-match", "\"other\""}}, 412},
        {{{"if-match", "W/" + tag}}, 412}, // If-Match compares strongly
        {{{"if-unmodified-since", earlier}}, 412},
        {{{"if-unmodified-since", modified}}, 200},
    };
    for (const Case& c : cases) {
        const HttpReply reply = respond(folder, "data.glb", get(c.fields));
        EXPECT_EQ(reply.status, c.status)
            << c.fields.begin()->first << ": " << c.fields.begin()->second;
        // The tag comes with every status in the table, including 304 and 412.
        EXPECT_EQ(field(reply, "ETag"), tag);
        if (c.status == 304) {
            EXPECT_FALSE(reply.file);
            EXPECT_EQ(reply.contentLength(), 0u);
        }
    }

    // Made again (another size, another time): another tag, and the old one no longer matches.
    write("data.glb", "changed");
    // Moves the time clear of the first version's, which may have been written within the same
    // second or clock tick.
    age("data.glb", 5);
    const HttpReply changed = respond(folder, "data.glb", get({{"if-none-match", tag}}));
    EXPECT_EQ(changed.status, 200);
    EXPECT_NE(field(changed, "ETag"), tag);
    EXPECT_EQ(fileBytes(changed), "changed");
}

TEST_F(ServedFolderTest, ByteRangesGuardedByIfRange) {
    const ServedFolder folder(m_root, CacheRule::Revalidate);
    const HttpReply whole = respond(folder, "data.glb");
    const std::string tag = field(whole, "ETag");
    const std::string modified = field(whole, "Last-Modified");

    // Both ends are included, so 10-19 is ten bytes, 'k' to 't'.
    const HttpReply part = respond(folder, "data.glb", get({{"range", "bytes=10-19"}}));
    EXPECT_EQ(part.status, 206);
    EXPECT_EQ(field(part, "Content-Range"), "bytes 10-19/100");
    EXPECT_EQ(field(part, "ETag"), tag);
    EXPECT_EQ(part.contentLength(), 10u);
    EXPECT_EQ(fileBytes(part), "klmnopqrst");

    // With no first position the number counts from the end: the last 3 of 100 bytes are 97 to 99.
    const HttpReply tail = respond(folder, "data.glb", get({{"range", "bytes=-3"}}));
    EXPECT_EQ(field(tail, "Content-Range"), "bytes 97-99/100");
    EXPECT_EQ(fileBytes(tail), "tuv");

    // Offset 100 is one past the last byte, so nothing can be sent. The 416 gives the size in
    // Content-Range, from which a client can tell that it already has everything.
    const HttpReply beyond = respond(folder, "data.glb", get({{"range", "bytes=100-"}}));
    EXPECT_EQ(beyond.status, 416);
    EXPECT_EQ(field(beyond, "Content-Range"), "bytes */100");
    EXPECT_FALSE(beyond.file);

    struct Case {
        std::string ifRange;
        int status;
    };
    // A validator that matches lets the range through (206); one that is different, weak or
    // unreadable makes the server ignore the range and send the whole file (200), not an error.
    const Case cases[] = {
        {tag, 206},
        {modified, 206},
        {"\"older\"", 200},
        {"W/" + tag, 200}, // a weak tag never guards a range
        {"Sun, 06 Nov 1994 08:49:37 GMT", 200},
        {"garbage", 200},
    };
    for (const Case& c : cases) {
        // One byte is asked for, so the length alone tells the two outcomes apart: 1 or 100.
        const HttpReply reply =
            respond(folder, "data.glb", get({{"range", "bytes=0-0"}, {"if-range", c.ifRange}}));
        EXPECT_EQ(reply.status, c.status) << c.ifRange;
        EXPECT_EQ(reply.contentLength(), c.status == 206 ? 1u : 100u) << c.ifRange;
    }
    // A changed file is sent whole to a client asking for the rest of the one it knew.
    write("data.glb", std::string(200, 'z'));
    age("data.glb", 5);
    // The range would be valid in the new 200 bytes, but joined to the first 50 bytes of the old
    // file it would make a corrupt copy. The old tag no longer matches, so all 200 bytes are sent.
    const HttpReply restart =
        respond(folder, "data.glb", get({{"range", "bytes=50-"}, {"if-range", tag}}));
    EXPECT_EQ(restart.status, 200);
    EXPECT_EQ(restart.contentLength(), 200u);
}

TEST_F(ServedFolderTest, PrecompressedSiblingsForClientsThatAcceptThem) {
    write("app.js", "plain script");
    write("app.js.gz", "gzip bytes");
    write("app.js.br", "brotli bytes");
    write("old.js", "plain, made again after its sibling");
    write("old.js.gz", "stale gzip bytes");
    // A sibling older than its file was made from earlier content. The siblings of app.js were
    // written after it and so count as current.
    age("old.js.gz", -60);
    const ServedFolder folder(m_root, CacheRule::Revalidate);
    struct Case {
        const char* accept;
        const char* range;
        const char* sent;
        const char* encoding;
    };
    // With equal preference brotli wins over gzip. A missing q counts as 1, so plain gzip beats
    // br;q=0.5, and q=0 refuses a form altogether.
    const Case cases[] = {
        {"gzip, deflate, br", nullptr, "brotli bytes", "br"},
        {"gzip", nullptr, "gzip bytes", "gzip"},
        {"br;q=0.5, gzip", nullptr, "gzip bytes", "gzip"},
        {"br;q=0, gzip;q=0", nullptr, "plain script", "<none>"},
        {nullptr, nullptr, "plain script", "<none>"},
        // A range is of the file's own bytes, whatever the client accepts.
        {"gzip, br", "bytes=0-4", "plain", "<none>"},
    };
    std::map<std::string, std::string> tags;
    for (const Case& c : cases) {
        std::map<std::string, std::string> fields;
        if (c.accept) {
            fields["accept-encoding"] = c.accept;
        }
        if (c.range) {
            fields["range"] = c.range;
        }
        const HttpReply reply = respond(folder, "app.js", get(fields));
        const std::string what = c.accept ? c.accept : "(none)";
        EXPECT_EQ(fileBytes(reply), c.sent) << what;
        EXPECT_EQ(field(reply, "Content-Encoding"), c.encoding) << what;
        // Expected even when the plain file is sent, because a cache must know that another
        // Accept-Encoding could have had another answer.
        EXPECT_EQ(field(reply, "Vary"), "Accept-Encoding") << what;
        EXPECT_EQ(field(reply, "Content-Type"), "text/javascript; charset=utf-8") << what;
        // Ranges are offered just for the file's own bytes, so a compressed reply does not
        // announce them.
        EXPECT_EQ(field(reply, "Accept-Ranges"),
                  c.encoding == std::string("<none>") ? "bytes" : "<none>")
            << what;
        tags[c.encoding] = field(reply, "ETag");
    }
    // Each form has a tag of its own, so a cache never takes one for another.
    EXPECT_EQ(tags.size(), 3u);
    EXPECT_NE(tags["br"], tags["gzip"]);
    EXPECT_NE(tags["gzip"], tags["<none>"]);
    const HttpReply cached = respond(
        folder, "app.js", get({{"accept-encoding", "gzip"}, {"if-none-match", tags["gzip"]}}));
    EXPECT_EQ(cached.status, 304);
    EXPECT_EQ(field(cached, "Vary"), "Accept-Encoding");

    // The outdated sibling counts as not there: the plain file is sent, and without a Vary field,
    // as there is no other form to choose.
    const HttpReply stale = respond(folder, "old.js", get({{"accept-encoding", "gzip"}}));
    EXPECT_EQ(fileBytes(stale), "plain, made again after its sibling");
    EXPECT_EQ(field(stale, "Vary"), "<none>");
}

// A dataset folder has no siblings: the forms made by the server go to a GET that accepts gzip,
// while a HEAD (the size query before a download) and a range get the file's own bytes and size.
TEST_F(ServedFolderTest, DatasetsCompressedOnTheWayButNeverForAHeadOrARange) {
    std::string bundle;
    // Fifty different lines repeated until there are at least 20000 bytes, so the text compresses
    // well.
    for (int i = 0; bundle.size() < 20000; ++i) {
        bundle += "point " + std::to_string(i % 50) + "\n";
    }
    write("cavity.glb", bundle);
    // Declared before the folder that is given its address, so it is destroyed after it.
    GzipForms forms;
    const ServedFolder folder(m_root, CacheRule::Revalidate, &forms);
    const HttpReply before = respond(folder, "cavity.glb", get({{"accept-encoding", "gzip"}}));
    EXPECT_EQ(fileBytes(before), bundle) << "a request never waits for the form";
    // Without this wait the compressed row below would depend on how far the work had got.
    forms.waitIdle();

    struct Case {
        const char* method;
        const char* accept;
        const char* range;
        bool compressed;
    };
    // The form made by the server is gzip, so a client that accepts just br gets the plain file.
    const Case cases[] = {
        {"GET", "gzip, deflate, br, zstd", nullptr, true},
        {"GET", "br", nullptr, false},
        {"GET", nullptr, nullptr, false},
        {"HEAD", "gzip, deflate, br, zstd", nullptr, false},
        {"GET", "gzip, deflate, br, zstd", "bytes=10-19", false},
    };
    std::map<bool, std::string> tags;
    for (const Case& c : cases) {
        HttpRequestHead request = get();
        request.method = c.method;
        if (c.accept) {
            request.fields.push_back({"accept-encoding", c.accept});
        }
        if (c.range) {
            request.fields.push_back({"range", c.range});
        }
        const HttpReply reply = respond(folder, "cavity.glb", request);
        const std::string what = std::string(c.method) + " " + (c.accept ? c.accept : "-") + " " +
                                 (c.range ? c.range : "-");
        EXPECT_EQ(field(reply, "Vary"), "Accept-Encoding") << what;
        if (c.compressed) {
            EXPECT_EQ(field(reply, "Content-Encoding"), "gzip") << what;
            // The form must be under a third of the file: for a little over 20000 bytes, less than
            // about 6670.
            EXPECT_LT(reply.fileLength * 3, bundle.size()) << what;
            EXPECT_EQ(gunzip(reply.file.get(), reply.fileLength), bundle) << what;
        } else if (c.range) {
            EXPECT_EQ(reply.status, 206) << what;
            EXPECT_EQ(fileBytes(reply), bundle.substr(10, 10)) << what;
        } else {
            EXPECT_EQ(field(reply, "Content-Encoding"), "<none>") << what;
            EXPECT_EQ(reply.fileLength, bundle.size()) << what;
            EXPECT_EQ(fileBytes(reply), bundle) << what;
        }
        tags[c.compressed] = field(reply, "ETag");
    }
    // A cache never takes the compressed form for the file.
    EXPECT_NE(tags[true], tags[false]);
}

TEST_F(ServedFolderTest, HashedNamesAreKeptForAYearInTheWebBuildOnly) {
    write("flowlens.3f9a0c1d.wasm", "wasm");
    write("index.html", "page");
    // Two rules over one folder, so any difference between the answers comes from the rule and not
    // from the files.
    const ServedFolder web(m_root, CacheRule::ImmutableWhenHashed);
    const ServedFolder datasets(m_root, CacheRule::Revalidate);
    EXPECT_EQ(field(respond(web, "flowlens.3f9a0c1d.wasm"), "Cache-Control"),
              "public, max-age=31536000, immutable");
    EXPECT_EQ(field(respond(web, "flowlens.3f9a0c1d.wasm"), "Content-Type"), "application/wasm");
    EXPECT_EQ(field(respond(web, "index.html"), "Cache-Control"), "no-cache");
    EXPECT_EQ(field(respond(datasets, "flowlens.3f9a0c1d.wasm"), "Cache-Control"), "no-cache");

    struct Case {
        const char* name;
        bool hashed;
    };
    // A hash is a part between two dots made of eight or more lower-case hexadecimal digits, with
    // a name before it and an extension after it. Eight and twenty digits pass; seven digits, or a
    // 'g' among them, do not. In ".3f9a0c1d.js" the part before the hash is empty, so it does not
    // count either.
    const Case cases[] = {
        {"flowlens.3f9a0c1d.wasm", true},
        {"flowlens.0123456789abcdef0123.js", true},
        {"a.b.deadbeef.c", true},
        {"flowlens.3f9a0c1.wasm", false},  // seven digits
        {"flowlens.3F9A0C1D.wasm", false}, // upper case
        {"flowlens.3f9a0c1g.wasm", false},
        {"3f9a0c1d.wasm", false},     // the hash is the first part
        {"flowlens.3f9a0c1d", false}, // or the last
        {".3f9a0c1d.js", false},
        {"flowlens.wasm", false},
        {"index.html", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ServedFolder::isHashedName(c.name), c.hashed) << c.name;
    }
}

} // namespace
} // namespace flowlens
