#pragma once
// Where a bundle read by ranges comes from: byte ranges of a file on disk, of a body in memory,
// or of a file on a web server (the catalogue's, over HTTP range requests).
//
// A source gives the bytes of the ranges asked for, each range one piece, or an error text; it
// never gives bytes of another version of the file (a web server's file that changed between
// two ranges fails the read, see the HTTP source).
//
// Thread: read(), pump() and the requests on the frame thread; readNow() on any thread, for the
// sources that offer it (a file's reads), so that a worker can read and decode a step in one go.
#include "platform/assets/gltf/GlbReader.h"
#include "platform/assets/gltf/StepRanges.h"
#include "platform/core/AsyncOperation.h"
#include "platform/core/Result.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace flowlens {

using RangePieces = Result<std::vector<gltf::FilePiece>>;

// Reading some ranges of a source.
class RangeRead : public AsyncOperation {
public:
    // The pieces, one per range in the order asked for, or why they could not be read; once,
    // after isDone().
    virtual RangePieces take() = 0;
    // Gives up a read that is no longer needed (an HTTP request is cancelled).
    virtual void cancel() {}
};

class RangeSource {
public:
    virtual ~RangeSource() = default;

    // The file's size in bytes.
    virtual std::uint64_t size() const = 0;
    // What the source is, for error texts: the path or the address.
    virtual const std::string& name() const = 0;
    // Whether readNow() works, on any thread; when it does not, read() is the way.
    virtual bool readsAnywhere() const { return false; }
    // Reads the ranges on the calling thread (when readsAnywhere()).
    virtual std::optional<RangePieces> readNow(const std::vector<gltf::ByteRange>& ranges) const;
    // Starts reading the ranges.
    virtual std::shared_ptr<RangeRead> read(std::vector<gltf::ByteRange> ranges) = 0;
    // Called once a frame while the source is in use.
    virtual void pump() {}
    // Whether a read found that the file is no longer the one read so far (another version on
    // a web server): the reads that follow would mix two versions.
    virtual bool changed() const { return false; }
};

// A read that is over when it is made.
class FinishedRangeRead final : public RangeRead {
public:
    explicit FinishedRangeRead(RangePieces pieces) : m_pieces(std::move(pieces)) {}
    bool isDone() const override { return true; }
    RangePieces take() override { return std::move(m_pieces); }

private:
    RangePieces m_pieces;
};

// A file on disk, read with pread: the descriptor is opened once, so a file renamed over or
// deleted meanwhile is still read whole as it was when it was opened.
class FileRangeSource final : public RangeSource {
public:
    // Fails with a text naming the path and the reason (missing, not a regular file, ...).
    static Result<std::shared_ptr<FileRangeSource>> open(const std::string& path);
    ~FileRangeSource() override;
    FileRangeSource(const FileRangeSource&) = delete;
    FileRangeSource& operator=(const FileRangeSource&) = delete;

    std::uint64_t size() const override { return m_size; }
    const std::string& name() const override { return m_path; }
    bool readsAnywhere() const override { return true; }
    std::optional<RangePieces> readNow(const std::vector<gltf::ByteRange>& ranges) const override;
    std::shared_ptr<RangeRead> read(std::vector<gltf::ByteRange> ranges) override;

private:
    FileRangeSource(std::string path, int fd, std::uint64_t size);
    std::string m_path;
    int m_fd = -1;
    std::uint64_t m_size = 0;
};

// Bytes already in memory (a whole body that arrived, a test's file).
class MemoryRangeSource final : public RangeSource {
public:
    MemoryRangeSource(gltf::SharedBytes bytes, std::string name);
    std::uint64_t size() const override { return m_bytes->size(); }
    const std::string& name() const override { return m_name; }
    bool readsAnywhere() const override { return true; }
    std::optional<RangePieces> readNow(const std::vector<gltf::ByteRange>& ranges) const override;
    std::shared_ptr<RangeRead> read(std::vector<gltf::ByteRange> ranges) override;

private:
    gltf::SharedBytes m_bytes;
    std::string m_name;
};

} // namespace flowlens
