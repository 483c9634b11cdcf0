/*
 * Turns a request for a path below a folder into a reply that carries headers and an open file
 * handle. respond() opens the folder anew, finds the file beneath it and settles redirects and
 * index pages; respondWithFile() then picks the plain file or a compressed form and answers the
 * preconditions and the range for that choice. Lookups go through openBeneath(), and decisions
 * about a file rest on the status of the opened handle, not on a second look at its path. files()
 * and prepareForms() list the folder with the same checks.
 */
#include "app/run/ServedFolder.h"

#include "app/run/HttpFieldValues.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

namespace flowlens {

namespace {

// O_NONBLOCK keeps the open of a FIFO without a writer from hanging the thread; the type is
// checked with fstat only after the open. O_NOCTTY keeps a terminal device from becoming the
// process's controlling terminal.
constexpr int kOpenFlags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

// Without openat2 (kernels before 5.6, or a sandbox that forbids it): the path is resolved
// first and must lie inside the folder's own resolved path; the file is then opened without
// following a link at its end. A link swapped in for a folder on the way between the two steps
// could still lead out, which only someone who may write in the served folder can do.
UniqueFd openResolvedBeneath(int folder, const std::string& relative) {
    // The entry under /proc/self/fd is a link to the open folder, so realpath gives the path that
    // the handle has now, not the one it was opened by.
    const std::string folderPath = "/proc/self/fd/" + std::to_string(folder);
    std::unique_ptr<char, decltype(&std::free)> root(realpath(folderPath.c_str(), nullptr),
                                                     &std::free);
    if (!root) {
        return UniqueFd();
    }
    const std::string full = std::string(root.get()) + "/" + relative;
    std::unique_ptr<char, decltype(&std::free)> resolved(realpath(full.c_str(), nullptr),
                                                         &std::free);
    // realpath also fails when a part of the path does not exist, so a missing file ends here.
    if (!resolved) {
        return UniqueFd();
    }
    const std::string inside(resolved.get());
    // The "/" at the end keeps out neighbours whose names merely begin alike: for the root
    // "/srv/data", "/srv/data2/x" does not match "/srv/data/". The root "/" already ends in one,
    // and "//" would match nothing.
    const std::string prefix = std::string(root.get()) == "/" ? "/" : std::string(root.get()) + "/";
    if (inside != root.get() && inside.compare(0, prefix.size(), prefix) != 0) {
        return UniqueFd();
    }
    return UniqueFd(::open(resolved.get(), kOpenFlags | O_NOFOLLOW));
}

// Opens `relative` (no leading "/") beneath the folder open as `folder`, following links only
// as long as they stay beneath it. An invalid handle when it is not there or leads out.
UniqueFd openBeneath(int folder, const std::string& relative) {
    // The zeroed fields matter: the kernel refuses the call when a mode is given without a flag
    // that creates a file.
    open_how how{};
    how.flags = static_cast<std::uint64_t>(kOpenFlags);
    // RESOLVE_BENEATH also refuses a link whose target is written as an absolute path.
    // RESOLVE_NO_MAGICLINKS refuses links such as those in /proc/self/fd, which jump to an object
    // without walking a path.
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    const long fd = ::syscall(SYS_openat2, folder, relative.c_str(), &how, sizeof how);
    if (fd >= 0) {
        return UniqueFd(static_cast<int>(fd));
    }
    // Only these two errors mean that the call itself is unavailable. Others, such as a missing
    // file or a path that leads out, are the final answer and must not get a second try by the
    // weaker method.
    if (errno == ENOSYS || errno == EPERM) {
        return openResolvedBeneath(folder, relative);
    }
    return UniqueFd();
}

// The status is read from the handle beside it, so size and time describe the bytes that will be
// sent even if the path is given to another file meanwhile.
struct Opened {
    UniqueFd fd;
    struct stat status {};
};

// A regular file beneath the folder, with its status; nullopt for anything else.
std::optional<Opened> openRegular(int folder, const std::string& relative) {
    Opened opened;
    opened.fd = openBeneath(folder, relative);
    if (!opened.fd || ::fstat(opened.fd.get(), &opened.status) != 0 ||
        !S_ISREG(opened.status.st_mode)) {
        return std::nullopt;
    }
    return opened;
}

// Whole seconds would give two writes within one second the same value; 1 s and 5 ns become
// 1000000005 here.
std::int64_t modifiedNanoseconds(const struct stat& status) {
    return static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
}

// The quotes are part of the tag. A file of 4096 bytes modified at 1 s gives "1000-3b9aca00" in
// hexadecimal, and "1000-3b9aca00-br" for the coding "br". The coding keeps the tags of a file and
// its gzip form apart, since both are built from the same status. Two numbers of at most 16 digits
// and a short coding fit the buffer.
std::string entityTag(const struct stat& status, std::string_view coding) {
    char text[64];
    std::snprintf(text, sizeof text, "\"%llx-%llx%s%.*s\"",
                  static_cast<unsigned long long>(status.st_size),
                  static_cast<unsigned long long>(modifiedNanoseconds(status)),
                  coding.empty() ? "" : "-", static_cast<int>(coding.size()), coding.data());
    return text;
}

struct Coding {
    const char* name;   // as Content-Encoding writes it
    const char* suffix; // of the precompressed sibling
};
// In the order of preference when a request accepts both equally.
constexpr Coding kCodings[] = {{"br", ".br"}, {"gzip", ".gz"}};
// Tied to the order above: gzip must stay the second entry of kCodings.
constexpr Coding kGzip = kCodings[1];

} // namespace

ServedFolder::ServedFolder(std::filesystem::path root, CacheRule rule, GzipForms* forms)
    : m_root(std::move(root)), m_rule(rule), m_forms(forms) {}

// Splits the name at its dots and looks at the middle parts. "flowlens.3f9a0c1d.wasm" has one that
// qualifies; "app.3f9a0c1d" has no middle part and does not. Digits alone count too, so
// "a.12345678.js" is taken as hashed and may be cached for a year.
bool ServedFolder::isHashedName(std::string_view name) {
    std::vector<std::string_view> parts;
    while (true) {
        const std::size_t dot = name.find('.');
        parts.push_back(name.substr(0, dot));
        if (dot == std::string_view::npos) {
            break;
        }
        name.remove_prefix(dot + 1);
    }
    // This also guarantees that begin() + 1 does not pass end() - 1 below.
    if (parts.size() < 3 || parts.front().empty()) {
        return false;
    }
    return std::any_of(parts.begin() + 1, parts.end() - 1, [](std::string_view part) {
        return part.size() >= 8 && std::all_of(part.begin(), part.end(), [](char c) {
                   return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
               });
    });
}

const char* ServedFolder::contentType(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) {
        return "application/octet-stream";
    }
    // Lower case makes "A.PNG" match "png". For a name that ends in a dot the extension is empty,
    // matches no entry and gets the general type.
    const std::string extension = lowerCase(name.substr(dot + 1));
    static const std::pair<const char*, const char*> kTypes[] = {
        {"html", "text/html; charset=utf-8"},
        {"htm", "text/html; charset=utf-8"},
        {"js", "text/javascript; charset=utf-8"},
        {"mjs", "text/javascript; charset=utf-8"},
        {"css", "text/css; charset=utf-8"},
        {"json", "application/json"},
        {"webmanifest", "application/manifest+json"},
        {"wasm", "application/wasm"},
        {"data", "application/octet-stream"},
        {"glb", "model/gltf-binary"},
        {"gltf", "model/gltf+json"},
        {"txt", "text/plain; charset=utf-8"},
        {"flowlens", "text/plain; charset=utf-8"},
        {"png", "image/png"},
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"svg", "image/svg+xml"},
        {"ico", "image/x-icon"},
        {"webp", "image/webp"},
        {"pdf", "application/pdf"},
        {"gz", "application/gzip"},
    };
    for (const auto& [ext, type] : kTypes) {
        if (extension == ext) {
            return type;
        }
    }
    return "application/octet-stream";
}

HttpReply ServedFolder::respond(const HttpRequestHead& request,
                                const std::vector<std::string>& segments, bool directory,
                                std::string_view path) const {
    // O_PATH gives a handle that serves only as a base for lookups. The file, its index page and
    // its siblings are all opened through it, so they come from the same folder even if the path
    // is pointed at another one during the request.
    const UniqueFd folder(::open(m_root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder) {
        return HttpReply::text(404, "There is no such file.");
    }
    std::string relative;
    for (const std::string& segment : segments) {
        relative += relative.empty() ? "" : "/";
        relative += segment;
    }
    // The empty path would fail as not found, so the folder itself is asked for as ".". The open
    // accepts files and folders alike; the status below tells them apart.
    UniqueFd opened = openBeneath(folder.get(), relative.empty() ? std::string(".") : relative);
    struct stat status {};
    if (!opened || ::fstat(opened.get(), &status) != 0) {
        return HttpReply::text(404, "There is no such file.");
    }
    if (S_ISDIR(status.st_mode)) {
        // Without the final "/" a browser would resolve the page's relative links against the
        // parent folder.
        if (!directory) {
            HttpReply moved = HttpReply::text(301, "The folder's address ends in \"/\".");
            // Runs of "/" are written as one: "//web/" would name the host "web" to a browser.
            std::string location;
            // "//web//a" becomes "/web/a", and the line after the loop makes it "/web/a/".
            for (const char c : path) {
                if (c != '/' || location.empty() || location.back() != '/') {
                    location += c;
                }
            }
            location += '/';
            // The query must survive the redirect: "/web?x=1" leads to "/web/?x=1".
            const std::size_t query = request.target.find('?');
            if (query != std::string::npos) {
                location += request.target.substr(query);
            }
            moved.set("Location", location);
            return moved;
        }
        relative += relative.empty() ? "index.html" : "/index.html";
        opened = openBeneath(folder.get(), relative);
        if (!opened || ::fstat(opened.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
            return HttpReply::text(404, "There is no such file.");
        }
        return respondWithFile(request, folder.get(), relative, "index.html", std::move(opened));
    }
    // A file's address with a "/" at its end is not found, rather than an alias of the file.
    if (!S_ISREG(status.st_mode) || directory) {
        return HttpReply::text(404, "There is no such file.");
    }
    // back() needs at least one segment. That holds here: without segments "." was opened, which
    // is a folder and was answered above.
    return respondWithFile(request, folder.get(), relative, segments.back(), std::move(opened));
}

// What to send is chosen first, because the tag, the length and the date come from that choice,
// and the preconditions and the range are then judged by them.
HttpReply ServedFolder::respondWithFile(const HttpRequestHead& request, int folder,
                                        const std::string& relative, const std::string& name,
                                        UniqueFd file) const {
    Opened chosen;
    chosen.fd = std::move(file);
    ::fstat(chosen.fd.get(), &chosen.status);
    const std::optional<std::string_view> rangeField = request.field("range");

    // A sibling older than the file was left from before the file was made again: never sent.
    bool hasSibling = false;
    // Null means the file's own bytes. Otherwise it points to a constant with static lifetime, so
    // it stays valid after the loop.
    const Coding* coding = nullptr;
    const std::string accepted = request.fieldList("accept-encoding");
    int bestWeight = 0;
    std::optional<Opened> encoded;
    // The loop goes through all codings even when the request accepts none, since hasSibling
    // decides about Vary. The status compared with is still the plain file's: chosen is replaced
    // only after the loop.
    for (const Coding& candidate : kCodings) {
        std::optional<Opened> sibling = openRegular(folder, relative + candidate.suffix);
        if (!sibling || modifiedNanoseconds(sibling->status) < modifiedNanoseconds(chosen.status)) {
            continue;
        }
        hasSibling = true;
        const int weight = acceptedWeight(accepted, candidate.name);
        // The strict comparison leaves a tie to the earlier entry: with equal weights for both,
        // "br" is taken and "gzip" does not exceed it. A weight of 0 never wins.
        if (!rangeField && weight > bestWeight) {
            bestWeight = weight;
            coding = &candidate;
            encoded = std::move(sibling);
        }
    }
    if (encoded) {
        chosen = std::move(*encoded);
    }
    // The validators and the length are those of what is sent: the file, its sibling, or the
    // form made here (tagged as the file's version in gzip).
    struct stat described = chosen.status;
    auto size = static_cast<std::uint64_t>(chosen.status.st_size);
    // A HEAD is answered as a GET without Accept-Encoding: its Content-Length is the file's
    // size, the size a client asks for before it downloads (nginx and Apache, set up as
    // docs/publishing.md says, do the same).
    if (!coding && m_forms && request.method == "GET" && !rangeField &&
        acceptedWeight(accepted, "gzip") > 0) {
        // No form yet means that the plain file goes out. When there is one, only the handle and
        // the size change; described stays the plain file's status, so the tag changes whenever
        // the file's size or time does.
        if (std::optional<GzipForms::Form> form = m_forms->find(chosen.fd.get(), chosen.status)) {
            coding = &kGzip;
            chosen.fd = std::move(form->fd);
            size = form->size;
        }
    }
    // True even when the plain file is sent: a shared cache must not hand this answer to a client
    // whose Accept-Encoding would have led to another one.
    const bool varies = hasSibling || m_forms != nullptr;

    const std::string tag = entityTag(described, coding ? coding->name : "");
    const std::time_t modified = described.st_mtim.tv_sec;
    const bool hashed = m_rule == CacheRule::ImmutableWhenHashed && isHashedName(name);

    HttpReply response;
    // Shared by the 412, 304, 416 and successful replies, so that a client learns the current
    // version from each of them.
    const auto validators = [&](HttpReply& r) {
        r.set("ETag", tag);
        r.set("Last-Modified", httpDate(modified));
        r.set("Cache-Control", hashed ? "public, max-age=31536000, immutable" : "no-cache");
        if (varies) {
            r.set("Vary", "Accept-Encoding");
        }
    };

    // The preconditions, in the order HTTP gives them.
    const auto ifMatch = request.field("if-match");
    const auto ifUnmodifiedSince = request.field("if-unmodified-since");
    bool failed = false;
    // If-Match takes precedence: when it is present, the date is not looked at.
    if (ifMatch) {
        failed = !entityTagListMatches(*ifMatch, tag, TagComparison::Strong);
    } else if (ifUnmodifiedSince) {
        const auto since = parseHttpDate(*ifUnmodifiedSince);
        // A date that cannot be parsed gives no value, and the field is then ignored instead of
        // failing the request. HTTP dates have whole seconds, hence the comparison with tv_sec.
        failed = since && modified > *since;
    }
    if (failed) {
        response = HttpReply::text(412, "The file is no longer the one the request names.");
        validators(response);
        return response;
    }
    const auto ifNoneMatch = request.field("if-none-match");
    const auto ifModifiedSince = request.field("if-modified-since");
    bool unchanged = false;
    // The tag decides alone when it is given. A file written twice within one second keeps its
    // Last-Modified but can change its tag, and the date alone would then wrongly report it as
    // unchanged.
    if (ifNoneMatch) {
        unchanged = entityTagListMatches(*ifNoneMatch, tag, TagComparison::Weak);
    } else if (ifModifiedSince) {
        const auto since = parseHttpDate(*ifModifiedSince);
        unchanged = since && modified <= *since;
    }
    if (unchanged) {
        response.status = 304;
        validators(response);
        return response;
    }

    ByteRange range;
    // Both ways to a coding above require a request without a range, so the offsets here count in
    // the file's own bytes.
    if (rangeField && !coding) {
        range = parseByteRange(*rangeField, size);
        if (const auto ifRange = request.field("if-range")) {
            // An entity tag must match strongly; a date must be the file's own.
            const bool current =
                !ifRange->empty() && (ifRange->front() == '"' || ifRange->substr(0, 2) == "W/")
                    ? entityTagListMatches(*ifRange, tag, TagComparison::Strong)
                    : parseHttpDate(*ifRange) == std::optional<std::time_t>(modified);
            // A date that cannot be parsed never equals the file's time and lands here too.
            // Resetting the range before the 416 check means that an outdated copy gets the whole
            // new file, even if the old range now starts past its end.
            if (!current) {
                range = ByteRange{};
            }
        }
    }
    if (range.kind == ByteRange::Kind::Unsatisfiable) {
        response.status = 416;
        validators(response);
        // The "*" stands for no range; the size after it lets the client ask again within bounds.
        response.set("Content-Range", "bytes */" + std::to_string(size));
        return response;
    }

    // The name is the plain file's even when a sibling is sent: "app.js" sent from "app.js.br"
    // keeps the type of JavaScript.
    response.set("Content-Type", contentType(name));
    validators(response);
    if (coding) {
        response.set("Content-Encoding", coding->name);
    } else {
        response.set("Accept-Ranges", "bytes");
    }
    response.fileOffset = 0;
    response.fileLength = size;
    // Both ends are inclusive: first 0 and last 99 of 1000 bytes give a length of 100 and "bytes
    // 0-99/1000".
    if (range.kind == ByteRange::Kind::Part) {
        response.status = 206;
        response.fileOffset = range.first;
        response.fileLength = range.last - range.first + 1;
        response.set("Content-Range", "bytes " + std::to_string(range.first) + "-" +
                                          std::to_string(range.last) + "/" + std::to_string(size));
    }
    // The reply takes the handle that was examined above, so a file replaced under the same name
    // does not mix with these headers. A HEAD gets the handle too; the body is not left out here.
    response.file = std::move(chosen.fd);
    return response;
}

void ServedFolder::prepareForms() const {
    if (!m_forms) {
        return;
    }
    const UniqueFd folder(::open(m_root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder) {
        return;
    }
    std::error_code error;
    // With the error argument, a folder that cannot be listed gives an empty loop instead of an
    // exception.
    for (const auto& entry : std::filesystem::directory_iterator(m_root, error)) {
        // The listing may name folders, or links that lead out; openRegular drops them, as it does
        // a file removed since it was listed.
        if (const auto opened = openRegular(folder.get(), entry.path().filename().string())) {
            m_forms->prepare(opened->fd.get(), opened->status);
        }
    }
}

std::vector<ServedFile> ServedFolder::files() const {
    std::vector<ServedFile> files;
    const UniqueFd folder(::open(m_root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder) {
        return files;
    }
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(m_root, error)) {
        std::string name = entry.path().filename().string();
        // Size and time are those of a link's target, as they would be sent. The name is moved
        // from only after this lookup has used it.
        if (const auto opened = openRegular(folder.get(), name)) {
            files.push_back({std::move(name), static_cast<std::uint64_t>(opened->status.st_size),
                             opened->status.st_mtim.tv_sec});
        }
    }
    return files;
}

} // namespace flowlens
