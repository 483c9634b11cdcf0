#pragma once
// What the tests of the server's compressed answers decode them with.
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <string>

namespace flowlens {

// What a gzip stream read from `fd` decodes to ("<not gzip>" when it does not).
inline std::string gunzip(int fd, std::uint64_t size) {
    std::string packed(size, '\0');
    if (::pread(fd, packed.data(), packed.size(), 0) != static_cast<ssize_t>(size)) {
        return "<short read>";
    }
    z_stream stream{};
    if (inflateInit2(&stream, 15 + 16) != Z_OK) {
        return "<not gzip>";
    }
    stream.next_in = reinterpret_cast<Bytef*>(packed.data());
    stream.avail_in = static_cast<uInt>(packed.size());
    std::string out;
    char chunk[65536];
    int result = Z_OK;
    while (result == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef*>(chunk);
        stream.avail_out = sizeof chunk;
        result = inflate(&stream, Z_NO_FLUSH);
        out.append(chunk, sizeof chunk - stream.avail_out);
    }
    inflateEnd(&stream);
    return result == Z_STREAM_END && stream.avail_in == 0 ? out : "<not gzip>";
}

} // namespace flowlens
