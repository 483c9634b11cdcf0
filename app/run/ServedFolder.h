#pragma once
// A folder whose files the server sends, answering GET and HEAD as a static web server does:
//
// - Only regular files inside the folder are served, after every link on the way is resolved:
//   a link to a file elsewhere (`passwd -> /etc/passwd`), a link to a folder elsewhere, a FIFO
//   or a device is "not found", and so is a path with a "." or ".." segment. The file is opened
//   so that the kernel resolves the path beneath the folder (openat2 RESOLVE_BENEATH), which
//   leaves no moment in which a link swapped in could lead out.
// - Validators: a strong ETag from the file's size and modification time, and Last-Modified;
//   If-Match, If-Unmodified-Since (412), If-None-Match and If-Modified-Since (304).
// - One byte range (206 with Content-Range; 416 when it starts past the end), guarded by
//   If-Range; a request for several ranges gets the whole file.
// - A precompressed sibling ("file.br", "file.gz" beside "file", not older than it) is sent with
//   Content-Encoding when the request accepts that coding, and every answer for a file that has
//   one says "Vary: Accept-Encoding". A request with a Range gets the file itself (ranges are
//   of the file's own bytes, never of a compressed form).
// - With GzipForms, a file without siblings is sent compressed to a GET that accepts gzip and
//   asks for no range, once the form is ready (it is made on the forms' worker; until then the
//   file itself goes); a HEAD is answered as the file itself, with its Content-Length.
// - Cache-Control: "no-cache" (use it, but ask first: the validators make that cheap), or, with
//   CacheRule::ImmutableWhenHashed, "public, max-age=31536000, immutable" for the files whose
//   names carry a content hash (isHashedName).
//
// The folder is looked up by its path at each request, so a folder made again while the
// server runs is served as it is now.
//
// Thread: respond() and files() may run on any thread; the object does not change after it is
// made.
#include "app/run/GzipForms.h"
#include "app/run/HttpReply.h"
#include "app/run/HttpRequestHead.h"

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace flowlens {

enum class CacheRule {
    Revalidate,          // every file "no-cache"
    ImmutableWhenHashed, // names with a content hash kept for a year, the others "no-cache"
};

struct ServedFile {
    std::string name;
    std::uint64_t size = 0;
    std::time_t modified = 0;
};

class ServedFolder {
public:
    // `forms`, when given, makes compressed forms of the files and outlives the folder.
    ServedFolder(std::filesystem::path root, CacheRule rule, GzipForms* forms = nullptr);

    const std::filesystem::path& root() const { return m_root; }

    // The answer to the GET or HEAD `request` for the file at `segments` below the folder
    // (decoded, none of them empty, "." or ".."; none at all for the folder itself).
    // `directory`: the address ended in "/", which names a folder (its "index.html" is sent).
    // `path` is the address's path as the request wrote it, for the redirect that adds the "/"
    // to a folder's address.
    HttpReply respond(const HttpRequestHead& request, const std::vector<std::string>& segments,
                      bool directory, std::string_view path) const;

    // The regular files directly in the folder that respond() would send, in no order.
    std::vector<ServedFile> files() const;
    // Asks the forms (if any) for those files' compressed forms, without waiting for them.
    void prepareForms() const;

    // Whether a file name carries a content hash: one of its dot-separated parts, neither the
    // first nor the last, is 8 or more hexadecimal digits in lower case ("flowlens.3f9a0c1d.wasm").
    static bool isHashedName(std::string_view name);

    // The Content-Type sent for a file of this name (by its last extension).
    static const char* contentType(std::string_view name);

private:
    HttpReply respondWithFile(const HttpRequestHead& request, int folder,
                              const std::string& relative, const std::string& name,
                              UniqueFd file) const;

    std::filesystem::path m_root;
    CacheRule m_rule;
    GzipForms* m_forms;
};

} // namespace flowlens
