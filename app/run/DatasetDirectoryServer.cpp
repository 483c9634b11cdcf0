/*
 * Answers HTTP requests for a folder of datasets, and optionally for a web build, from a server
 * thread that calls respond() for each request. respond() settles the host, then the method, then
 * the path, which decodePath() turns into segments; those decide between the web build, a dataset
 * file and the generated index page. Files are answered by ServedFolder, while the index gets its
 * own validator from pageTag(). The web build has to be set before start(), because respond()
 * reads the members without a lock. stop() has to finish before those members are destroyed.
 */
#include "app/run/DatasetDirectoryServer.h"

#include "app/run/HttpFieldValues.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string_view>
#include <vector>

namespace flowlens {

namespace {

// Works byte by byte, so multi-byte UTF-8 passes through unchanged. The double quote is escaped
// too, which lets the result stand inside a quoted attribute as well as in text.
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
    // The byte must be unsigned: a negative char would be outside what isalnum() accepts and would
    // make `c >> 4` a negative index into `hex`. A space (0x20) becomes "%20", and the two UTF-8
    // bytes C3 A9 become "%C3%A9".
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

// Sizes round to the unit shown: 500 gives "500 " with a blank where the unit letter would stand,
// 10240 gives "10K" and 1572864 gives "1.5M". The unit is chosen before rounding, so 1048575
// prints as "1024K".
std::string humanSize(std::uintmax_t bytes) {
    char buffer[32];
    if (bytes < 1024) {
        std::snprintf(buffer, sizeof buffer, "%ju ", bytes);
    } else if (bytes < std::uintmax_t{1024} * 1024) {
        std::snprintf(buffer, sizeof buffer, "%.0fK", static_cast<double>(bytes) / 1024.0);
    } else {
        std::snprintf(buffer, sizeof buffer, "%.1fM", static_cast<double>(bytes) / 1048576.0);
    }
    return buffer;
}

// The path's segments, decoded, for a path that starts with "/"; false for an encoding that
// cannot be read, a NUL, or a "." or ".." segment (which never lead anywhere here). Empty
// segments ("//") are dropped, as servers do; `directory` tells whether the path ends in "/".
bool decodePath(std::string_view path, std::vector<std::string>& segments, bool& directory) {
    segments.clear();
    std::string decoded;
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (path[i] != '%') {
            decoded += path[i];
            continue;
        }
        // Both hex digits must lie inside the path, so "%4" at its end is refused. Checking them
        // here also means std::stoi cannot throw below.
        if (i + 2 >= path.size() || !std::isxdigit(static_cast<unsigned char>(path[i + 1])) ||
            !std::isxdigit(static_cast<unsigned char>(path[i + 2]))) {
            return false;
        }
        const auto value =
            static_cast<char>(std::stoi(std::string(path.substr(i + 1, 2)), nullptr, 16));
        if (value == '\0') {
            return false;
        }
        decoded += value;
        i += 2;
    }
    // Splitting starts only after the whole path is decoded, so an encoded slash or dot counts
    // like a plain one: "/a%2F..%2Fb" is refused just as "/a/../b" is.
    directory = !decoded.empty() && decoded.back() == '/';
    std::string_view rest(decoded);
    while (!rest.empty()) {
        const std::size_t slash = rest.find('/');
        const std::string_view segment = rest.substr(0, slash);
        rest.remove_prefix(slash == std::string_view::npos ? rest.size() : slash + 1);
        if (segment == "." || segment == "..") {
            return false;
        }
        if (!segment.empty()) {
            segments.emplace_back(segment);
        }
    }
    return true;
}

// Whether `authority` ("host" or "host:port") names this machine's loopback interface.
bool isLoopbackAuthority(std::string_view authority) {
    std::string_view host = authority;
    std::string_view port;
    // An IPv6 address has colons of its own, so its port is looked for after the closing bracket:
    // "[::1]:8080" splits into "[::1]" and ":8080".
    if (!host.empty() && host.front() == '[') {
        const std::size_t close = host.find(']');
        if (close == std::string_view::npos) {
            return false;
        }
        port = host.substr(close + 1);
        host = host.substr(0, close + 1);
    } else {
        const std::size_t colon = host.find(':');
        if (colon != std::string_view::npos) {
            port = host.substr(colon);
            host = host.substr(0, colon);
        }
    }
    // `port` still holds its colon, so six characters allow five digits. No port at all, or a bare
    // colon, is accepted; anything else after the host, as in "[::1]x", is refused.
    if (!port.empty() && (port.front() != ':' || port.size() > 6 ||
                          !std::all_of(port.begin() + 1, port.end(), [](char c) {
                              return std::isdigit(static_cast<unsigned char>(c));
                          }))) {
        return false;
    }
    return equalsIgnoringCase(host, "127.0.0.1") || equalsIgnoringCase(host, "localhost") ||
           equalsIgnoringCase(host, "[::1]");
}

// For the configured path: "/3d-tests/" gives {"3d-tests"}, and "/" gives no segments, a prefix
// that matches every request.
std::vector<std::string> segmentsOf(const std::string& path) {
    std::vector<std::string> segments;
    bool directory = false;
    decodePath(path, segments, directory);
    return segments;
}

// Compares whole segments, so "/website" does not fall under "/web". The size test comes first
// because std::equal would otherwise read past the end of a shorter request path.
bool startsWith(const std::vector<std::string>& segments, const std::vector<std::string>& prefix) {
    return segments.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), segments.begin());
}

// A strong validator of a page made on request: a 64-bit FNV-1a hash of its bytes.
std::string pageTag(const std::string& page) {
    std::uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : page) {
        hash = (hash ^ c) * 1099511628211ull;
    }
    // The quotes are part of an entity tag's syntax. With 16 digits and the terminator the text
    // takes 19 of the 24 bytes.
    char text[24];
    std::snprintf(text, sizeof text, "\"%016llx\"", static_cast<unsigned long long>(hash));
    return text;
}

} // namespace

// m_datasets keeps to m_forms by pointer, so m_forms must stay declared before it. The handler
// captures `this`, which ties the server to this object's address.
DatasetDirectoryServer::DatasetDirectoryServer(std::filesystem::path folder, std::string path,
                                               HttpServerLimits limits)
    : m_datasets(std::move(folder), CacheRule::Revalidate, &m_forms), m_path(std::move(path)),
      m_server([this](const HttpRequestHead& request) { return respond(request); }, limits) {}

DatasetDirectoryServer::~DatasetDirectoryServer() {
    stop();
}

// Unlike the datasets, this folder is given no GzipForms.
void DatasetDirectoryServer::serveWebBuild(std::filesystem::path folder) {
    m_web = std::make_unique<ServedFolder>(std::move(folder), CacheRule::ImmutableWhenHashed);
}

// Holds the real port only after start() has succeeded; until then m_port is 0.
std::string DatasetDirectoryServer::directoryURL() const {
    return "http://127.0.0.1:" + std::to_string(m_port) + m_path;
}

std::string DatasetDirectoryServer::indexPage() const {
    std::vector<ServedFile> entries = m_datasets.files();
    // Sorting gives the page a fixed order whatever order the folder is read in. Without it the
    // same files could yield different bytes, and so a different pageTag().
    std::sort(entries.begin(), entries.end(),
              [](const ServedFile& a, const ServedFile& b) { return a.name < b.name; });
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
    for (const ServedFile& entry : entries) {
        page += "<tr><td valign=\"top\"><img src=\"/icons/unknown.gif\" alt=\"[   ]\"></td><td><a "
                "href=\"" +
                escapeUrl(entry.name) + "\">" + escapeHtml(entry.name) +
                "</a></td><td align=\"right\">2026-12-01 12:00  </td><td align=\"right\">" +
                humanSize(entry.size) + "</td><td>&nbsp;</td></tr>\n";
    }
    page += "   <tr><th colspan=\"5\"><hr></th></tr>\n</table>\n</body></html>\n";
    return page;
}

HttpReply DatasetDirectoryServer::respond(const HttpRequestHead& request) const {
    std::string_view target = request.target;
    std::optional<std::string_view> authority = request.field("host");
    if (target.size() > 7 && equalsIgnoringCase(target.substr(0, 7), "http://")) {
        // The absolute form a proxy would be sent: its authority stands for the Host field.
        target.remove_prefix(7);
        const std::size_t slash = target.find('/');
        authority = target.substr(0, slash);
        target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
    }
    // Comes before the method and path checks, so a request for another host learns nothing about
    // which files exist. A request that names no host goes on.
    if (authority && !isLoopbackAuthority(*authority)) {
        return HttpReply::text(421, "This server answers requests for 127.0.0.1 and "
                                    "localhost only.");
    }
    if (request.method != "GET" && request.method != "HEAD") {
        HttpReply refused = HttpReply::text(405, "Only GET and HEAD are served.");
        refused.set("Allow", "GET, HEAD");
        return refused;
    }
    // Catches forms such as "*", which are valid in HTTP but name no file here.
    if (target.empty() || target.front() != '/') {
        return HttpReply::text(400, "The request's address is not a path.");
    }
    // The index page's column links differ only in their query, so they all lead back to the same
    // listing.
    const std::string_view path = target.substr(0, target.find_first_of("?#"));
    std::vector<std::string> segments;
    bool directory = false;
    if (!decodePath(path, segments, directory)) {
        return HttpReply::text(404, "There is no such file.");
    }

    static const std::vector<std::string> kWeb = {"web"};
    // Tested before the datasets, so "/web/" reaches the web build even when m_path is "/".
    if (m_web && startsWith(segments, kWeb)) {
        return m_web->respond(request, {segments.begin() + 1, segments.end()}, directory, path);
    }
    const std::vector<std::string> datasets = segmentsOf(m_path);
    if (!startsWith(segments, datasets)) {
        return HttpReply::text(404, "There is no such file.");
    }
    // Segments beyond the prefix name something inside the folder: "/3d-tests/a.bin" hands
    // {"a.bin"} to m_datasets. An equal count is the folder itself, handled below.
    if (segments.size() > datasets.size()) {
        return m_datasets.respond(
            request, {segments.begin() + static_cast<long>(datasets.size()), segments.end()},
            directory, path);
    }
    // The index links by bare file name. From "/3d-tests" a browser would resolve "a.bin" to
    // "/a.bin", so the client is first sent to the address with the slash.
    if (!directory && !datasets.empty()) {
        HttpReply moved = HttpReply::text(301, "The folder's address ends in \"/\".");
        moved.set("Location", m_path);
        return moved;
    }
    HttpReply listing;
    listing.body = indexPage();
    const std::string tag = pageTag(listing.body);
    // "no-cache" lets a client keep the page but makes it ask again before each use; the tag then
    // turns an unchanged listing into a 304 without a body.
    listing.set("Cache-Control", "no-cache");
    listing.set("ETag", tag);
    if (const auto ifNoneMatch = request.field("if-none-match");
        ifNoneMatch && entityTagListMatches(*ifNoneMatch, tag, TagComparison::Weak)) {
        listing.status = 304;
        listing.body.clear();
        return listing;
    }
    listing.set("Content-Type", "text/html;charset=UTF-8");
    return listing;
}

Status DatasetDirectoryServer::start(int port) {
    // On failure TRY returns here, leaving m_port as it was and no forms prepared. The server's
    // thread may already be answering when m_port is written, which works because respond() does
    // not read it.
    m_port = TRY(m_server.start("127.0.0.1", port));
    // The datasets' compressed forms are made while the first visitor is still on the way.
    m_datasets.prepareForms();
    return Done{};
}

// Can run twice on one object, as when runDemo() calls it and the destructor follows, so
// HttpServer::stop() has to accept a repeated call.
void DatasetDirectoryServer::stop() {
    m_server.stop();
}

} // namespace flowlens
