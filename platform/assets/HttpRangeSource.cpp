/*
 * Turns byte ranges into HTTP range requests and checks the answers before handing their bytes on.
 * read() tests the ranges against the known size, serves those inside the first answer's bytes
 * from memory and starts one request for each of the others. The object it returns is asked
 * isDone() until its requests have finished, and then take() compares version, total size and
 * length and copies the bodies out. What take() learns about the server goes into two flags shared
 * with the source, so later callers of the source see it.
 */
#include "platform/assets/HttpRangeSource.h"

#include <cstring>

namespace flowlens {

std::string versionOf(const HttpRequest& answer) {
    // rfind with position 0 tests only the start of the tag: W/"a1" is passed over for the date,
    // while "a1" is returned with its quotes, as If-Range needs it.
    if (const auto tag = answer.header("ETag"); tag && !tag->empty() && tag->rfind("W/", 0) != 0) {
        return *tag;
    }
    if (const auto modified = answer.header("Last-Modified"); modified && !modified->empty()) {
        return *modified;
    }
    // An empty version switches the comparison in sameVersion() off.
    return "";
}

std::optional<std::uint64_t> totalSizeOf(const HttpRequest& answer) {
    const auto range = answer.header("Content-Range");
    if (!range) {
        return std::nullopt;
    }
    // For "bytes 0-99/500" the slash is at 10, and the loop builds 5, 50, 500 from the digits
    // after it. A value that ends in the slash gives no size.
    const std::size_t slash = range->rfind('/');
    if (slash == std::string::npos || slash + 1 >= range->size()) {
        return std::nullopt;
    }
    std::uint64_t total = 0;
    for (std::size_t i = slash + 1; i < range->size(); ++i) {
        const char c = (*range)[i];
        // The limit is tested before the multiplication, so total * 10 + 9 still fits in 64 bits
        // and an overlong number is refused instead of wrapping round.
        if (c < '0' || c > '9' || total > (UINT64_MAX - 9) / 10) {
            return std::nullopt; // "*" (size unknown), or not a number
        }
        total = total * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return total;
}

namespace {

// The version a 200 or 206 answer names matches the series' one: its entity tag when both have
// one, else its date.
bool sameVersion(const HttpRequest& answer, const std::string& version) {
    return version.empty() || versionOf(answer).empty() || versionOf(answer) == version;
}

class HttpRangeRead final : public RangeRead {
public:
    struct Part {
        gltf::ByteRange range;
        std::shared_ptr<HttpRequest> request; // null: served from the first answer's bytes
    };

    HttpRangeRead(std::vector<Part> parts, const gltf::FilePiece& first, std::uint64_t size,
                  std::string version, std::shared_ptr<bool> changed,
                  std::shared_ptr<bool> ignoresRanges)
        : m_parts(std::move(parts)), m_first(first), m_size(size), m_version(std::move(version)),
          m_changed(std::move(changed)), m_ignoresRanges(std::move(ignoresRanges)) {}

    // Parts served from memory have no request and count as finished, so a read made only of them
    // is done at once.
    bool isDone() const override {
        for (const Part& part : m_parts) {
            if (part.request && !part.request->isDone()) {
                return false;
            }
        }
        return true;
    }

    // Call it once isDone() is true. Pieces come in the order the ranges were asked for, and the
    // first bad answer fails the whole read, so no partial list gets out.
    RangePieces take() override {
        std::vector<gltf::FilePiece> pieces;
        for (const Part& part : m_parts) {
            if (!part.request) {
                // The range's offset counts from the start of the file, the held bytes from
                // m_first.offset: with a first piece at 100, a range at 150 starts at index 50.
                const std::size_t at = static_cast<std::size_t>(part.range.offset - m_first.offset);
                pieces.push_back(
                    {part.range.offset, gltf::copyBytes(m_first.bytes->span().subspan(
                                            at, static_cast<std::size_t>(part.range.length)))});
                continue;
            }
            const HttpRequest& answer = *part.request;
            const HttpResult result = answer.result();
            if (answer.status() == 200 || answer.status() == 206) {
                // Another version: a 200 with the whole new file (If-Range did not match), or a
                // range of a file of another version or size.
                const auto total = totalSizeOf(answer);
                // This comes before the test for 200 because a changed file also answers 200; only
                // a 200 that passes here means that ranges are being ignored. Both come before the
                // general result, so the flags are set even if the transfer itself failed.
                if (!sameVersion(answer, m_version) || (total && *total != m_size)) {
                    *m_changed = true;
                    return failure("the file changed on the server while it was read");
                }
                if (answer.status() == 200) {
                    *m_ignoresRanges = true;
                    return failure("the server no longer sends parts of the file");
                }
            }
            if (result != HttpResult::Success) {
                return failure(answer.errorText());
            }
            const auto body = answer.bytes();
            if (body->size() != part.range.length) {
                return failure("the server's answer ended after " + std::to_string(body->size()) +
                               " of the " + std::to_string(part.range.length) + " bytes asked for");
            }
            pieces.push_back({part.range.offset, gltf::copyBytes(*body)});
        }
        // Lets go of the requests and their bodies; a further take() would give an empty list.
        m_parts.clear();
        return pieces;
    }

    void cancel() override {
        for (const Part& part : m_parts) {
            if (part.request) {
                part.request->cancel();
            }
        }
    }

private:
    std::vector<Part> m_parts;
    gltf::FilePiece m_first;
    std::uint64_t m_size;
    std::string m_version;
    std::shared_ptr<bool> m_changed;
    std::shared_ptr<bool> m_ignoresRanges;
};

} // namespace

HttpRangeSource::HttpRangeSource(Http& http, std::string url, std::uint64_t size,
                                 std::string version, gltf::FilePiece first, HttpLimits limits)
    : m_http(&http), m_url(std::move(url)), m_size(size), m_version(std::move(version)),
      m_first(std::move(first)), m_limits(std::move(limits)) {
    // read() asks for the size of these bytes without a null test, so a missing first piece
    // becomes an empty one that holds no range.
    if (!m_first.bytes) {
        m_first.bytes = gltf::copyBytes({});
    }
}

std::shared_ptr<RangeRead> HttpRangeSource::read(std::vector<gltf::ByteRange> ranges) {
    std::vector<HttpRangeRead::Part> parts;
    for (const gltf::ByteRange& range : ranges) {
        // Written as a subtraction so that offset + length cannot overflow. With a size of 1000,
        // offset 900 and length 200 fail because 200 > 100; the offset test before it keeps the
        // subtraction from going below zero.
        if (range.length == 0 || range.offset > m_size || range.length > m_size - range.offset) {
            return std::make_shared<FinishedRangeRead>(failure(
                "bytes " + std::to_string(range.offset) + " + " + std::to_string(range.length) +
                " do not lie inside " + m_url + " (" + std::to_string(m_size) + " bytes)"));
        }
        HttpRangeRead::Part part{range, nullptr};
        const gltf::FilePiece& first = m_first;
        // A range must lie wholly inside the first piece to be served from it; one that overlaps
        // it in part is requested in full.
        const bool held =
            range.offset >= first.offset && range.end() <= first.offset + first.bytes->size();
        if (!held) {
            part.request = m_http->getRangeAsync(
                m_url, {range.offset, range.length, m_version, false}, m_limits);
        }
        parts.push_back(std::move(part));
    }
    return std::make_shared<HttpRangeRead>(std::move(parts), m_first, m_size, m_version, m_changed,
                                           m_ignoresRanges);
}

} // namespace flowlens
