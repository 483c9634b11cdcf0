#include "platform/assets/SavingRangeSource.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace flowlens {

// The download's file, opened once it can be: its temporary file while it arrives (a rename at
// the end keeps the descriptor reading the same file), or the target once it has succeeded.
struct SavingRangeSource::File {
    std::shared_ptr<HttpRequest> download;
    std::string target;
    int fd = -1;
    std::string error;

    ~File() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    bool open() {
        if (fd >= 0) {
            return true;
        }
        std::string path = download->partialFile();
        if (path.empty() && download->isDone() && download->result() == HttpResult::Success) {
            path = target;
        }
        if (path.empty()) {
            return false;
        }
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            error = "cannot read the download " + path + ": " + std::strerror(errno);
        }
        return fd >= 0;
    }
    // Bytes of the file that can be read now.
    std::uint64_t written() const { return download->bytesWritten(); }
    RangePieces read(const std::vector<gltf::ByteRange>& ranges) const {
        std::vector<gltf::FilePiece> pieces;
        for (const gltf::ByteRange& r : ranges) {
            auto buffer = std::make_shared<gltf::ByteBuffer>(static_cast<std::size_t>(r.length));
            std::uint64_t done = 0;
            while (done < r.length) {
                const ssize_t got =
                    ::pread(fd, buffer->data() + done, static_cast<std::size_t>(r.length - done),
                            static_cast<off_t>(r.offset + done));
                if (got < 0 && errno == EINTR) {
                    continue;
                }
                if (got <= 0) {
                    return failure("cannot read the download: " +
                                   std::string(got < 0 ? std::strerror(errno) : "it ended early"));
                }
                done += static_cast<std::uint64_t>(got);
            }
            pieces.push_back({r.offset, std::move(buffer)});
        }
        return pieces;
    }
};

// A read that waits for the download to reach its ranges, or asks for them by range requests
// when they lie far ahead.
class SavingRangeSource::Read final : public RangeRead {
public:
    Read(std::vector<gltf::ByteRange> ranges, std::shared_ptr<File> file,
         std::shared_ptr<HttpRangeSource> far)
        : m_ranges(std::move(ranges)), m_file(std::move(file)), m_far(std::move(far)) {
        std::uint64_t end = 0;
        for (const gltf::ByteRange& r : m_ranges) {
            end = std::max(end, r.end());
        }
        m_end = end;
        // Far ahead: beyond what the download brings soon (8 MiB, or a quarter of a smaller
        // file), such as the common data at the end of the file.
        const std::uint64_t soon = std::min(kFarAheadBytes, m_far->size() / 4);
        if (!m_far->ignoresRanges() && end > m_file->written() + soon) {
            m_farRead = m_far->read(m_ranges);
        }
    }

    bool isDone() const override {
        if (m_result) {
            return true;
        }
        auto* self = const_cast<Read*>(this); // polling moves the read on
        if (m_farRead) {
            if (!m_farRead->isDone()) {
                return false;
            }
            RangePieces pieces = m_farRead->take();
            self->m_farRead.reset();
            if (pieces || m_far->changed()) {
                self->m_result = std::move(pieces);
                return true;
            }
            // The server does not answer ranges: wait for the download to bring them.
        }
        const HttpRequest& download = *m_file->download;
        if (m_file->written() >= m_end && m_file->open()) {
            self->m_result = m_file->read(m_ranges);
            return true;
        }
        if (!m_file->error.empty()) {
            self->m_result = failure(m_file->error);
            return true;
        }
        if (download.isDone() && download.result() != HttpResult::Success) {
            self->m_result = failure(download.errorText());
            return true;
        }
        return false;
    }

    RangePieces take() override {
        if (!m_result) {
            return failure("the read was not over");
        }
        return std::move(*m_result);
    }

    void cancel() override {
        if (m_farRead) {
            m_farRead->cancel();
        }
    }

private:
    std::vector<gltf::ByteRange> m_ranges;
    std::uint64_t m_end = 0;
    std::shared_ptr<File> m_file;
    std::shared_ptr<HttpRangeSource> m_far;
    std::shared_ptr<RangeRead> m_farRead;
    std::optional<RangePieces> m_result;
};

SavingRangeSource::SavingRangeSource(std::shared_ptr<HttpRequest> download, std::string target,
                                     Http& http, std::string url, HttpLimits limits)
    : m_download(std::move(download)), m_url(std::move(url)), m_size(m_download->bytesExpected()),
      m_file(std::make_shared<File>()) {
    m_file->download = m_download;
    m_file->target = std::move(target);
    m_far = std::make_shared<HttpRangeSource>(http, m_url, m_size, versionOf(*m_download),
                                              gltf::FilePiece{}, std::move(limits));
}

SavingRangeSource::~SavingRangeSource() = default;

std::shared_ptr<RangeRead> SavingRangeSource::read(std::vector<gltf::ByteRange> ranges) {
    for (const gltf::ByteRange& r : ranges) {
        if (r.length == 0 || r.offset > m_size || r.length > m_size - r.offset) {
            return std::make_shared<FinishedRangeRead>(
                failure("bytes " + std::to_string(r.offset) + " + " + std::to_string(r.length) +
                        " do not lie inside " + m_url + " (" + std::to_string(m_size) + " bytes)"));
        }
    }
    return std::make_shared<Read>(std::move(ranges), m_file, m_far);
}

} // namespace flowlens
