#pragma once
// HttpRangeSource: a bundle on a web server, read by HTTP range requests (a dataset viewed once,
// or the parts of one being saved that have not arrived yet).
//
// Every read asks for its ranges at once, one request each, with If-Range set to the version the
// first answer of the series had (its strong entity tag, else its Last-Modified date), and
// checks each answer: a 206 of exactly that range, of the same version and the same total size.
// A file that changed on the server (another version, another size, a 200 with the whole new
// file) fails the read and sets changed(), so that the reader starts over instead of mixing two
// versions; a server that stops answering ranges fails the read and sets ignoresRanges(); a
// range cut short fails the read as a cut download does.
//
// Thread: frame thread.
#include "platform/assets/RangeSource.h"
#include "platform/services/Http.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace flowlens {

// The version an answer names: its entity tag when strong (a weak one cannot be sent as
// If-Range), else its Last-Modified date; "" when it names none.
std::string versionOf(const HttpRequest& answer);
// The total size a 206 answer's Content-Range gives ("bytes 0-65535/1048576"), if it gives one.
std::optional<std::uint64_t> totalSizeOf(const HttpRequest& answer);

class HttpRangeSource final : public RangeSource {
public:
    // `url` as requested (already encoded); `size` and `version` from the first answer; `first`
    // the bytes it brought (served from memory). `limits` name the body for error texts and
    // carry the total time.
    HttpRangeSource(Http& http, std::string url, std::uint64_t size, std::string version,
                    gltf::FilePiece first, HttpLimits limits);

    std::uint64_t size() const override { return m_size; }
    const std::string& name() const override { return m_url; }
    std::shared_ptr<RangeRead> read(std::vector<gltf::ByteRange> ranges) override;

    const std::string& version() const { return m_version; }
    // Whether an answer showed that the file changed on the server since the first one.
    bool changed() const override { return *m_changed; }
    // Whether an answer showed that the server no longer sends ranges.
    bool ignoresRanges() const { return *m_ignoresRanges; }

private:
    Http* m_http;
    std::string m_url;
    std::uint64_t m_size;
    std::string m_version;
    gltf::FilePiece m_first;
    HttpLimits m_limits;
    // Shared with the reads, which set them when they see it.
    std::shared_ptr<bool> m_changed = std::make_shared<bool>(false);
    std::shared_ptr<bool> m_ignoresRanges = std::make_shared<bool>(false);
};

} // namespace flowlens
