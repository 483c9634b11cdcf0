/*
 * Writes the bytes to a sibling named after the path plus ".partial", closes it and renames it
 * onto the path, so a failure at any step returns its text before the target is replaced.
 */
#include "cli/WholeFile.h"

#include <cerrno>
#include <cstring>
#include <fstream>

namespace flowlens::cli {

std::string writeWholeFile(const std::filesystem::path& path, const char* data, std::size_t size) {
    std::filesystem::path temporary = path;
    temporary += ".partial";
    std::error_code ignored;
    {
        // A stream can fail without setting errno; clearing it keeps an older error from being
        // reported as the cause.
        errno = 0;
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out) {
            const int cause = errno;
            return "cannot write " + path.string() +
                   (cause != 0 ? std::string(": ") + std::strerror(cause) : std::string());
        }
        out.write(data, static_cast<std::streamsize>(size));
        out.close();
        // Tested after close(), which flushes the buffer: a full disk may show only then.
        if (!out) {
            const int cause = errno;
            std::filesystem::remove(temporary, ignored);
            return "cannot write " + path.string() +
                   (cause != 0 ? std::string(": ") + std::strerror(cause) : std::string());
        }
    }
    std::error_code ec;
    std::filesystem::rename(temporary, path, ec);
    if (ec) {
        std::filesystem::remove(temporary, ignored);
        return "cannot write " + path.string() + ": " + ec.message();
    }
    return {};
}

} // namespace flowlens::cli
