#pragma once
// Flushes a growing file to disk on a helper thread while it is being written.
//
// A download is flushed to disk (fsync) before it is renamed into place. Left alone, the kernel
// would write most of the file, and the storage would flush its own cache, only at that final
// flush, after the last byte arrived. Flushing with fdatasync while the body arrives overlaps
// the two; doing it on a helper thread keeps the receiving thread from waiting for the disk.
//
// Ownership: borrows the file descriptor, which must stay open until stop() (or the destructor)
// returns.
// Thread: advance() and stop() from the writer's thread; the helper thread only calls
// fdatasync. Failures are ignored here: this only shortens the final fsync, which reports any
// error.
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>

namespace flowlens {

class FileWriteBack {
public:
    explicit FileWriteBack(int fd);
    ~FileWriteBack();
    FileWriteBack(const FileWriteBack&) = delete;
    FileWriteBack& operator=(const FileWriteBack&) = delete;

    // `size` bytes of the file are written: flush them (at once, or after the flush under way).
    void advance(std::size_t size);
    // Waits for the helper thread to finish its current call and ends it.
    void stop();

private:
    void run();

    int m_fd;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::size_t m_requested = 0;
    bool m_stopping = false;
    std::thread m_thread;
};

} // namespace flowlens
