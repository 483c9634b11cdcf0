#pragma once
// Gzip-compressed forms of the files of a dataset folder, made by the server itself. A dataset
// folder holds no precompressed siblings ("cavity.glb.gz" would be a link on its index page,
// which the catalogue lists as a dataset), so the forms are made here, once for each version of
// a file, on a worker thread, and kept in memory: each in an anonymous memory file that is sent
// by sendfile as a file on disk is.
//
// - A file's version is its identity and state (device, inode, size, modification time): a file
//   written again gets a new form, and the old one is dropped.
// - A request never waits for a form: until it is ready the file itself is sent.
// - Files smaller than `minFileBytes` or larger than `maxFileBytes` are not compressed (a large
//   dataset is read by byte ranges, which are always of the file itself), nor is a form kept
//   that saves less than a tenth of the file; the forms together stay within `budgetBytes`
//   (once it is reached, no more are made).
//
// Thread: find() and prepare() may be called from any thread (a lock guards the table); the
// forms are made on the object's own worker, which the destructor stops (a form being made is
// given up between two chunks) and joins.
#include "app/run/UniqueFd.h"

#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <tuple>

namespace flowlens {

struct GzipFormLimits {
    std::uint64_t minFileBytes = 1024;
    std::uint64_t maxFileBytes = 256ull << 20;
    std::uint64_t budgetBytes = 512ull << 20;
    int level = 6; // zlib's default: close to its best on bundles, at a third of level 9's time
};

class GzipForms {
public:
    explicit GzipForms(GzipFormLimits limits = {});
    ~GzipForms();
    GzipForms(const GzipForms&) = delete;
    GzipForms& operator=(const GzipForms&) = delete;

    struct Form {
        UniqueFd fd;            // a descriptor of its own for the caller, from offset 0
        std::uint64_t size = 0; // the compressed bytes
    };

    // The ready form of the file open as `file` (whose fstat is `status`). Nullopt while it is
    // being made (it is asked for then, from a descriptor of its own, so `file` may be closed
    // at once) and for a file that gets none.
    std::optional<Form> find(int file, const struct stat& status);
    // Asks for the form without waiting for it (find() without the answer).
    void prepare(int file, const struct stat& status) { (void)find(file, status); }

    // Waits until no form is waiting or being made (tests, and a server that wants its forms
    // before it is announced).
    void waitIdle();

private:
    using Version = std::tuple<dev_t, ino_t, off_t, std::int64_t>;
    enum class State { Waiting, Ready, None };
    struct Entry {
        State state = State::Waiting;
        UniqueFd form;
        std::uint64_t size = 0;
    };
    struct Job {
        Version version;
        UniqueFd source;
        std::uint64_t size = 0;
    };

    void run();
    // The compressed form of `size` bytes of `source`, or an invalid descriptor when it cannot
    // be made (a read or memory error, the worker stopping) or is not worth keeping.
    UniqueFd compress(int source, std::uint64_t size, std::uint64_t& compressedSize);

    GzipFormLimits m_limits;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::map<Version, Entry> m_entries;
    std::deque<Job> m_jobs;
    std::uint64_t m_committed = 0; // bytes of ready forms, and of the files waiting (a bound)
    bool m_working = false;
    std::atomic<bool> m_stopping{false};
    std::thread m_worker;
};

} // namespace flowlens
