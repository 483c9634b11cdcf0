#pragma once
// The HTTP service: blocking GET and HEAD for the few requests that may hold up a frame (the
// directory listing, the size query), and asynchronous GETs, into memory or into a file, that
// frame tasks await.
//
// Every request follows redirects (to http and https only, up to HttpSettings::maxRedirects),
// speaks only http and https, always verifies TLS certificates, and obeys the connect, total and
// stall timeouts and the body caps of the service's HttpSettings, and the caller's HttpLimits
// (a smaller cap or total time for this request). Results and their error texts: see HttpResult
// and HttpResponse.
//
// Thread: an Http object is used from one thread, the frame thread; it is not safe to call it
// from two threads at once. Blocking calls run on the calling thread. Asynchronous requests run
// on the backend's worker and complete there (see HttpRequest). Destroying the service stops its
// worker: requests still running complete as cancelled, their temporary files removed, and the
// HttpRequest objects stay valid for their owners.
// Failure: nothing here throws for a failed request; every failure is a result with a text.
#include "platform/services/HttpLimits.h"
#include "platform/services/HttpRequest.h"
#include "platform/services/HttpResponse.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace flowlens {

// Bytes [offset, offset + length) of a resource, asked for with a Range request.
struct HttpRange {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    // The version the resource must still be: an entity tag or a Last-Modified date from an
    // earlier answer, sent as If-Range; empty for the first request of a series.
    std::string ifRange;
    // Whether an answer with the whole resource (200: the server ignores ranges, or has another
    // version) is taken as it is (the first request of a series, which can fall back to a whole
    // download); otherwise such an answer fails the request before its body is read.
    bool acceptWhole = false;
};

class Http {
public:
    virtual ~Http() = default;

    // Blocking GET; the whole body as text.
    virtual HttpResponse get(const std::string& url, const HttpLimits& limits = {}) = 0;
    // Blocking HEAD; the response's header fields (HttpResponse::header), no body. A response
    // without a field is still a success: header() reports the field as absent.
    virtual HttpResponse head(const std::string& url, const HttpLimits& limits = {}) = 0;
    // Asynchronous GET whose body is kept in memory (HttpRequest::text, HttpRequest::bytes).
    virtual std::shared_ptr<HttpRequest> getAsync(const std::string& url,
                                                  const HttpLimits& limits = {}) = 0;
    // Asynchronous GET whose body is written to `target`, atomically: it goes to a new uniquely
    // named file in `tempDir` (created if missing; it must be on the file system of `target` so
    // that a rename can move the file) and, only when the response is complete and its status
    // below 400, is flushed to disk and renamed onto `target`, replacing any file there. Any
    // failure or cancellation removes the temporary file and leaves `target` as it was: there is
    // never a partial file at `target`. The folder of `target` is created if missing. A body that
    // cannot be written (disk full, a folder that cannot be made, a rename across file systems)
    // is a DataProcessingError that names the file.
    virtual std::shared_ptr<HttpRequest> getToFile(const std::string& url,
                                                   const std::filesystem::path& target,
                                                   const std::filesystem::path& tempDir,
                                                   const HttpLimits& limits = {}) = 0;
    // Asynchronous GET of a range of `url` into memory. A success is a 206 answer whose
    // Content-Range names exactly the bytes asked for (status() 206, header() for its entity tag
    // and dates), or, with HttpRange::acceptWhole, a 200 answer with the whole resource (status()
    // 200). Anything else fails: a 200 answer without acceptWhole, or another range, as a
    // DataProcessingError whose status() is the answer's and whose header() fields are there, so
    // that the caller can tell a server that ignores ranges from a resource that changed; a
    // body shorter than the range as a ConnectionError, as a cut download. The body is capped at
    // the range's length (with acceptWhole, at `limits` and the service's memory cap).
    virtual std::shared_ptr<HttpRequest> getRangeAsync(const std::string& url,
                                                       const HttpRange& range,
                                                       const HttpLimits& limits = {}) = 0;

    // Removes the temporary files that downloads of this app left in `tempDir` (the app calls it
    // at start, before any download, to clear what a process that was killed left behind). Only
    // regular files named as getToFile names them ("download-XXXXXX.part") are removed; anything
    // else in the folder, and whatever a symbolic link points at, stays. A `tempDir` that is
    // itself a symbolic link is not looked into at all. A missing folder is no error. Returns an
    // error text when something could not be removed or the folder is refused.
    static std::optional<std::string> emptyTempFolder(const std::filesystem::path& tempDir) {
        namespace fs = std::filesystem;
        std::error_code error;
        fs::path folder = tempDir;
        if (folder.filename().empty()) {
            folder = folder.parent_path(); // "downloads-in-progress/" names the folder itself
        }
        const fs::file_status status = fs::symlink_status(folder, error);
        if (error || status.type() == fs::file_type::not_found) {
            return std::nullopt;
        }
        if (status.type() == fs::file_type::symlink) {
            return folder.string() + " is a symbolic link; nothing in it was removed";
        }
        if (status.type() != fs::file_type::directory) {
            return folder.string() + " is not a folder; nothing was removed";
        }
        fs::directory_iterator entries(folder, error);
        for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
            std::error_code typeError;
            if (!isOwnTempName(entries->path().filename().string()) ||
                entries->symlink_status(typeError).type() != fs::file_type::regular) {
                continue;
            }
            std::error_code removeError;
            fs::remove(entries->path(), removeError);
            if (removeError) {
                return "Cannot remove " + entries->path().string() + ": " + removeError.message();
            }
        }
        if (error) {
            return "Cannot list " + folder.string() + ": " + error.message();
        }
        return std::nullopt;
    }

    // "download-" and six letters or digits and ".part": the name of getToFile's temporary file.
    static bool isOwnTempName(std::string_view name) {
        constexpr std::string_view prefix = "download-";
        constexpr std::string_view suffix = ".part";
        if (name.size() != prefix.size() + 6 + suffix.size() || !name.starts_with(prefix) ||
            !name.ends_with(suffix)) {
            return false;
        }
        for (char c : name.substr(prefix.size(), 6)) {
            const bool alphanumeric =
                (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
            if (!alphanumeric) {
                return false;
            }
        }
        return true;
    }
};

} // namespace flowlens
