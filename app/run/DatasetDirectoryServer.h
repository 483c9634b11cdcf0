#pragma once
// A dataset directory served on 127.0.0.1 (the demo's, `flowlens serve`'s): the files of a
// folder under a path ("/3d-tests/" by default), with an index page in the layout of Apache's
// fancy autoindex, so the catalogue lists it as it would a real research group's server.
//
// It answers as Apache and nginx answer for static files (ServedFolder): HEAD with
// "Content-Length" (the size query), byte ranges, validators and conditional requests,
// precompressed siblings, and the datasets gzip-compressed on the way to a client that takes
// that (GzipForms; a HEAD still gets the file's own Content-Length); only regular files inside the
// folder, after links are resolved, are listed or served. Requests naming another host than this
// machine's loopback names
// ("127.0.0.1", "localhost", "[::1]", any port) are refused with 421: a web page elsewhere
// whose name is made to point at 127.0.0.1 (DNS rebinding) cannot read the folder through
// the visitor's browser.
//
// Thread: the server runs on a thread of its own (HttpServer); start() returns once it
// listens, stop() (and the destructor) waits for it.
#include "app/run/HttpServer.h"
#include "app/run/ServedFolder.h"

#include <filesystem>
#include <memory>
#include <string>

namespace flowlens {

class DatasetDirectoryServer {
public:
    DatasetDirectoryServer(std::filesystem::path folder, std::string path = "/3d-tests/",
                           HttpServerLimits limits = {});
    ~DatasetDirectoryServer();

    // Also serves the web build in `folder` under "/web/" (with WebAssembly as
    // "application/wasm"), so that the page and the datasets share an origin. Its files whose
    // names carry a content hash are sent to be kept for a year (ServedFolder::isHashedName);
    // the others, like every dataset and the index page, are revalidated. Call before start().
    void serveWebBuild(std::filesystem::path folder);

    // Listens on 127.0.0.1 at `port` (0: any free port); a failure says why.
    Status start(int port);
    void stop();

    int port() const { return m_port; }
    // "http://127.0.0.1:<port>/3d-tests/"
    std::string directoryURL() const;

    // The index page of the folder as it is now.
    std::string indexPage() const;

    // The answer to one request, as the server's thread gives it.
    HttpReply respond(const HttpRequestHead& request) const;

    // The datasets' compressed forms (tests wait for them).
    GzipForms& gzipForms() { return m_forms; }

private:
    GzipForms m_forms;
    ServedFolder m_datasets;
    std::string m_path;
    std::unique_ptr<ServedFolder> m_web;
    HttpServer m_server;
    int m_port = 0;
};

} // namespace flowlens
