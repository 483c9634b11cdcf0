/*
 * Serves a local folder over HTTP on the loopback address, with a listing page in the style of a
 * web server's directory index. start registers the listing and the mounted folders, binds the
 * port and only then lets a thread accept connections; stop ends that thread, and the destructor
 * calls it. The listing is built anew for each request, so files added while the server runs show
 * up. The web folder, if wanted, must be set before start.
 */
#include "app/run/DatasetDirectoryServer.h"

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <vector>

namespace flowlens {

namespace {

// Works on one character at a time, so the ampersands it writes are not escaped again: a<b becomes
// a&lt;b. Single quotes pass unchanged, so attribute values must be written in double quotes.
std::string escapeHtml(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::string escapeUrl(const std::string& text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // The unsigned type matters: bytes above 127 would be negative as plain char, which isalnum
    // does not accept and which would index hex out of range. A space becomes %20, and a two-byte
    // UTF-8 letter becomes two escapes.
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string humanSize(std::uintmax_t bytes) {
    char buffer[32];
    // Below 1024 the number is followed by a space in place of a unit. 10240 gives 10K, and
    // 1572864 gives 1.5M.
    if (bytes < 1024) {
        std::snprintf(buffer, sizeof buffer, "%ju ", bytes);
    } else if (bytes < std::uintmax_t{1024} * 1024) {
        std::snprintf(buffer, sizeof buffer, "%.0fK", static_cast<double>(bytes) / 1024.0);
    } else {
        std::snprintf(buffer, sizeof buffer, "%.1fM", static_cast<double>(bytes) / 1048576.0);
    }
    return buffer;
}

} // namespace

DatasetDirectoryServer::DatasetDirectoryServer(std::filesystem::path folder, std::string path)
    : m_folder(std::move(folder)), m_path(std::move(path)),
      m_server(std::make_unique<httplib::Server>()) {}

DatasetDirectoryServer::~DatasetDirectoryServer() {
    // A thread still joinable when destroyed would terminate the program, so it is stopped and
    // joined first.
    stop();
}

std::string DatasetDirectoryServer::directoryURL() const {
    // The port is known only after start, above all when the system picks it, so ask for the
    // address after that.
    return "http://127.0.0.1:" + std::to_string(m_port) + m_path;
}

std::string DatasetDirectoryServer::indexPage() const {
    std::vector<std::filesystem::directory_entry> entries;
    std::error_code error;
    // With the error code, a folder that cannot be opened gives a listing without entries instead
    // of an exception.
    for (const auto& entry : std::filesystem::directory_iterator(m_folder, error)) {
        if (entry.is_regular_file()) {
            entries.push_back(entry);
        }
    }
    // Directory iteration has no defined order; sorting by name keeps the listing the same from
    // one request to the next.
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        return a.path().filename() < b.path().filename();
    });
    // The title drops the trailing slash, so "/data/" is shown as "/data", but the root "/" stays
    // as it is.
    const std::string title = m_path.size() > 1 ? m_path.substr(0, m_path.size() - 1) : m_path;
    std::string page =
        "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01//EN\" "
        "\"http://www.w3.org/TR/html4/strict.dtd\">\n<html>\n <head>\n  <title>Index of " +
        escapeHtml(title) + "</title>\n </head>\n <body>\n<h1>Index of " + escapeHtml(title) +
        "</h1>\n  <table>\n   <tr><th valign=\"top\"><img src=\"/icons/blank.gif\" "
        "alt=\"[ICO]\"></th><th><a href=\"?C=N;O=D\">Name</a></th><th><a href=\"?C=M;O=A\">Last "
        "modified</a></th><th><a href=\"?C=S;O=A\">Size</a></th><th><a "
        "href=\"?C=D;O=A\">Description</a></th></tr>\n   <tr><th colspan=\"5\"><hr></th></tr>\n"
        "<tr><td valign=\"top\"><img src=\"/icons/back.gif\" alt=\"[PARENTDIR]\"></td><td><a "
        "href=\"/\">Parent Directory</a></td><td>&nbsp;</td><td align=\"right\">  - "
        "</td><td>&nbsp;</td></tr>\n";
    for (const auto& entry : entries) {
        // The name is written twice with different escapes: percent-encoded for the link and
        // HTML-escaped for the visible text.
        const std::string name = entry.path().filename().string();
        page += "<tr><td valign=\"top\"><img src=\"/icons/unknown.gif\" alt=\"[   ]\"></td><td><a "
                "href=\"" +
                escapeUrl(name) + "\">" + escapeHtml(name) +
                "</a></td><td align=\"right\">2026-12-01 12:00  </td><td align=\"right\">" +
                humanSize(entry.file_size(error)) + "</td><td>&nbsp;</td></tr>\n";
    }
    page += "   <tr><th colspan=\"5\"><hr></th></tr>\n</table>\n</body></html>\n";
    return page;
}

bool DatasetDirectoryServer::start(int port, std::string& error) {
    httplib::Server& server = *m_server;
    // The handler captures this, so the object must stay at its address while the server runs.
    server.Get(m_path, [this](const httplib::Request&, httplib::Response& response) {
        response.set_content(indexPage(), "text/html;charset=UTF-8");
    });
    if (!server.set_mount_point(m_path, m_folder.string())) {
        error = "Cannot serve the folder " + m_folder.string();
        return false;
    }
    server.set_file_extension_and_mimetype_mapping("json", "application/json");
    if (!m_webFolder.empty()) {
        if (!server.set_mount_point("/web/", m_webFolder.string())) {
            error = "Cannot serve the web build in " + m_webFolder.string();
            return false;
        }
        // Browsers compile WebAssembly while it streams in only when it arrives as
        // application/wasm.
        server.set_file_extension_and_mimetype_mapping("wasm", "application/wasm");
        server.set_file_extension_and_mimetype_mapping("data", "application/octet-stream");
    }
    // Port 0 lets the system choose a free port, and a failed bind returns a negative number,
    // caught by the check below. A given port is bound inside that check.
    m_port = port == 0 ? server.bind_to_any_port("127.0.0.1") : port;
    if (m_port <= 0 || (port != 0 && !server.bind_to_port("127.0.0.1", port))) {
        // Appended piece by piece: "literal" + a short temporary string makes GCC 12 at -O3
        // warn about an overlap that cannot happen (-Wrestrict).
        error = "Cannot listen on 127.0.0.1";
        if (port != 0) {
            error += ':';
            error += std::to_string(port);
        }
        return false;
    }
    // Binding has already happened on the caller's thread, so a port in use is reported through
    // start's return value and not lost in the background.
    m_thread = std::thread([&server] { server.listen_after_bind(); });
    // Waiting here means that a caller can send requests, or call stop, as soon as start returns.
    while (!server.is_running()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void DatasetDirectoryServer::stop() {
    // The thread is joinable only between a successful start and the first stop, so calling this
    // earlier or twice does nothing.
    if (m_thread.joinable()) {
        m_server->stop();
        m_thread.join();
    }
}

} // namespace flowlens
