#pragma once
// A dataset directory served on 127.0.0.1 for the demo: the files of a folder under a path
// ("/3d-tests/" by default), with an index page in the layout of Apache's fancy autoindex, so
// the catalogue lists it as it would a real research group's server. HEAD requests answer with
// "Content-Length", as the size query needs.
//
// Thread: the server runs on threads of its own; start() returns once it listens, stop() (and
// the destructor) waits for them.
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

namespace httplib {
class Server;
}

namespace flowlens {

class DatasetDirectoryServer {
public:
    DatasetDirectoryServer(std::filesystem::path folder, std::string path = "/3d-tests/");
    ~DatasetDirectoryServer();

    // Also serves the web build in `folder` under "/web/" (with WebAssembly as
    // "application/wasm"), so that the page and the datasets share an origin. Call before start().
    void serveWebBuild(std::filesystem::path folder) { m_webFolder = std::move(folder); }

    // Listens on 127.0.0.1 at `port` (0: any free port). False with `error` set on failure.
    bool start(int port, std::string& error);
    void stop();

    int port() const { return m_port; }
    // "http://127.0.0.1:<port>/3d-tests/"
    std::string directoryURL() const;

    // The index page of the folder as it is now.
    std::string indexPage() const;

private:
    std::filesystem::path m_folder;
    std::string m_path;
    std::filesystem::path m_webFolder;
    std::unique_ptr<httplib::Server> m_server;
    std::thread m_thread;
    int m_port = 0;
};

} // namespace flowlens
