/*
 * Flushes a file on a helper thread that sleeps until advance() raises the written size or stop()
 * ends it; a size still waiting at stop() is left unflushed.
 */
#include "platform/backends/curl/FileWriteBack.h"

#include <unistd.h>

namespace flowlens {

FileWriteBack::FileWriteBack(int fd) : m_fd(fd), m_thread([this] { run(); }) {}

FileWriteBack::~FileWriteBack() {
    stop();
}

void FileWriteBack::advance(std::size_t size) {
    {
        std::lock_guard lock(m_mutex);
        m_requested = size;
    }
    m_changed.notify_one();
}

void FileWriteBack::stop() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_one();
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

void FileWriteBack::run() {
    std::size_t started = 0;
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [&] { return m_stopping || m_requested > started; });
        if (m_stopping) {
            return;
        }
        // Sizes announced during a flush merge: if 300 and 500 arrive while 100 is being flushed,
        // one more flush covers both.
        std::size_t end = m_requested;
        lock.unlock();
        ::fdatasync(m_fd);
        started = end;
        lock.lock();
    }
}

} // namespace flowlens
