/*
 * Compresses files with zlib into anonymous memory files and hands out descriptors to the finished
 * ones. A lookup that finds no entry for a file's version reserves budget, records a waiting entry
 * and queues a job; the single worker takes jobs in order, compresses with the lock released, then
 * takes the lock again to publish the result. The table, the queue, the byte count and the working
 * flag are shared under one mutex, and one condition variable signals both new and finished jobs.
 */
#include "app/run/GzipForms.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace flowlens {

namespace {

constexpr std::size_t kChunk = std::size_t{256} * 1024;

// Seconds and nanoseconds go into one integer, so that two writes within the same second can still
// give different versions.
std::int64_t modifiedNanoseconds(const struct stat& status) {
    return static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
}

// write() may take fewer bytes than offered, so the loop goes on from where it stopped; a call
// broken by a signal is repeated. A size of zero succeeds at once, as when deflate has put out
// nothing yet.
bool writeAll(int fd, const unsigned char* bytes, std::size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, bytes, size);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

} // namespace

// The thread uses the other members as soon as it starts; m_worker is declared last in the class,
// so they are constructed before it.
GzipForms::GzipForms(GzipFormLimits limits) : m_limits(limits), m_worker([this] { run(); }) {}

GzipForms::~GzipForms() {
    {
        // Set under the lock, so that the worker cannot test its wait condition, miss the flag and
        // then sleep through the notification.
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_all();
    m_worker.join();
}

std::optional<GzipForms::Form> GzipForms::find(int file, const struct stat& status) {
    const auto size = static_cast<std::uint64_t>(status.st_size);
    if (!S_ISREG(status.st_mode) || size < m_limits.minFileBytes || size > m_limits.maxFileBytes) {
        return std::nullopt;
    }
    const Version version{status.st_dev, status.st_ino, status.st_size,
                          modifiedNanoseconds(status)};
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (const auto found = m_entries.find(version); found != m_entries.end()) {
        const Entry& entry = found->second;
        // A None entry stays in the table, so a form that failed or saved too little is not tried
        // again for the same version.
        if (entry.state != State::Ready) {
            return std::nullopt;
        }
        // The duplicate stays valid when the entry is dropped, but it shares its file offset with
        // the stored descriptor, so readers should pass explicit offsets.
        Form form{UniqueFd(::fcntl(entry.form.get(), F_DUPFD_CLOEXEC, 0)), entry.size};
        if (!form.fd) {
            return std::nullopt;
        }
        return form;
    }
    // The file's earlier versions are of no use any more.
    for (auto it = m_entries.lower_bound(Version{status.st_dev, status.st_ino, 0, 0});
         it != m_entries.end() && std::get<0>(it->first) == status.st_dev &&
         std::get<1>(it->first) == status.st_ino;) {
        if (it->second.state == State::Ready) {
            m_committed -= it->second.size;
        }
        // One still waiting keeps its share until the worker is done with it.
        it = it->second.state == State::Waiting ? std::next(it) : m_entries.erase(it);
    }
    // The whole file size is reserved because the compressed size is not known yet: with 400 MB of
    // a 512 MB budget committed, a 200 MB file is turned away.
    if (m_committed + size > m_limits.budgetBytes) {
        return std::nullopt; // asked again later, when forms of older versions may have gone
    }
    UniqueFd source(::fcntl(file, F_DUPFD_CLOEXEC, 0));
    if (!source) {
        return std::nullopt;
    }
    m_committed += size;
    m_entries[version] = Entry{};
    m_jobs.push_back(Job{version, std::move(source), size});
    m_changed.notify_all();
    return std::nullopt;
}

// An empty queue is not enough: the worker takes a job off before compressing it, and m_working
// covers that time.
void GzipForms::waitIdle() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [this] { return (m_jobs.empty() && !m_working) || m_stopping; });
}

void GzipForms::run() {
    std::unique_lock<std::mutex> lock(m_mutex);
    while (true) {
        m_changed.wait(lock, [this] { return !m_jobs.empty() || m_stopping; });
        if (m_stopping) {
            return;
        }
        Job job = std::move(m_jobs.front());
        m_jobs.pop_front();
        m_working = true;
        // Lookups go on during the compression and may change the table, so the entry is searched
        // again by its version afterwards.
        lock.unlock();
        std::uint64_t compressedSize = 0;
        UniqueFd form = compress(job.source.get(), job.size, compressedSize);
        job.source.reset();
        lock.lock();
        m_working = false;
        // The reservation is given back whatever the outcome; a kept form then counts with its
        // real size, so 10 MB shrunk to 3 MB leaves 3 MB committed.
        m_committed -= job.size;
        const auto entry = m_entries.find(job.version);
        if (entry != m_entries.end()) {
            if (form) {
                entry->second.state = State::Ready;
                entry->second.form = std::move(form);
                entry->second.size = compressedSize;
                m_committed += compressedSize;
            } else {
                entry->second.state = State::None;
            }
        }
        m_changed.notify_all();
    }
}

UniqueFd GzipForms::compress(int source, std::uint64_t size, std::uint64_t& compressedSize) {
    UniqueFd form(::memfd_create("flowlens-gzip-form", MFD_CLOEXEC));
    if (!form) {
        return UniqueFd();
    }
    z_stream stream{};
    // 15 + 16: a window of 32 KB with the gzip header and trailer.
    if (deflateInit2(&stream, m_limits.level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        return UniqueFd();
    }
    std::vector<unsigned char> in(kChunk);
    std::vector<unsigned char> out(kChunk);
    std::uint64_t offset = 0;
    std::uint64_t written = 0;
    bool ok = true;
    int result = Z_OK;
    while (ok && result != Z_STREAM_END) {
        if (m_stopping) {
            ok = false;
            break;
        }
        std::size_t got = 0;
        if (offset < size) {
            const auto want =
                static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, size - offset));
            // pread leaves the offset shared with the caller's descriptor alone.
            const ssize_t read = ::pread(source, in.data(), want, static_cast<off_t>(offset));
            if (read < 0 && errno == EINTR) {
                continue;
            }
            if (read <= 0) {
                ok = false; // the file shrank or cannot be read: its next version gets a form
                break;
            }
            got = static_cast<std::size_t>(read);
            offset += got;
        }
        stream.next_in = in.data();
        stream.avail_in = static_cast<uInt>(got);
        // The chunk that reaches the recorded size also finishes the stream: a file of 600 KB goes
        // in as 256, 256 and 88 KB, the last with Z_FINISH.
        const int flush = offset >= size ? Z_FINISH : Z_NO_FLUSH;
        // A full output buffer means deflate may hold more, so it is called again with an emptied
        // one until some room is left over.
        do {
            stream.next_out = out.data();
            stream.avail_out = static_cast<uInt>(out.size());
            result = deflate(&stream, flush);
            const std::size_t produced = out.size() - stream.avail_out;
            if (result == Z_STREAM_ERROR || !writeAll(form.get(), out.data(), produced)) {
                ok = false;
                break;
            }
            written += produced;
        } while (stream.avail_out == 0);
    }
    deflateEnd(&stream);
    // Worth sending only when it saves a tenth.
    if (!ok || written * 10 > size * 9) {
        return UniqueFd();
    }
    compressedSize = written;
    return form;
}

} // namespace flowlens
