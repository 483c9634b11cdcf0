#pragma once
// BlockRecycler: large buffers given back and handed out again, for pack's steps.
//
// Every buffer above 32 MB that malloc gives comes fresh from the kernel, which zeroes each of
// its pages as it is first touched, and threads that touch fresh pages at once wait for each
// other: a 5M-point step spent more time there than in its work. Steps of a series have the
// same sizes, so a buffer a step has finished with serves the next one.
//
// Ownership: get() returns a shared buffer whose last owner gives it back (or frees it, once
// the recycler is gone or holds `keep` bytes). Thread: any.
#include "platform/assets/gltf/ByteBuffer.h"

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

namespace flowlens::data {

class BlockRecycler {
public:
    explicit BlockRecycler(std::size_t keep);
    ~BlockRecycler();
    BlockRecycler(const BlockRecycler&) = delete;
    BlockRecycler& operator=(const BlockRecycler&) = delete;

    // A buffer of at least `size` bytes (its size() may be more), its contents undefined.
    std::shared_ptr<gltf::ByteBuffer> get(std::size_t size);

private:
    struct Shelf {
        std::mutex mutex;
        std::size_t keep = 0;
        std::size_t kept = 0;
        std::vector<std::unique_ptr<gltf::ByteBuffer>> blocks;
        void giveBack(gltf::ByteBuffer* buffer);
    };
    std::shared_ptr<Shelf> m_shelf;
};

} // namespace flowlens::data
