/*
 * Hands out the best-fitting idle buffer or a new one, and each buffer's deleter puts it back on a
 * mutex-guarded shelf that the deleters reference only weakly.
 */
#include "platform/assets/data/BlockRecycler.h"

#include <algorithm>

namespace flowlens::data {

BlockRecycler::BlockRecycler(std::size_t keep) : m_shelf(std::make_shared<Shelf>()) {
    m_shelf->keep = keep;
}

BlockRecycler::~BlockRecycler() = default;

void BlockRecycler::Shelf::giveBack(gltf::ByteBuffer* buffer) {
    // Declared before the lock, so a buffer that doesn't fit is freed after the mutex is released.
    // With keep 100 and kept 70, 30 bytes are shelved and 31 freed.
    std::unique_ptr<gltf::ByteBuffer> owned(buffer);
    const std::lock_guard lock(mutex);
    if (kept + buffer->size() <= keep) {
        kept += buffer->size();
        blocks.push_back(std::move(owned));
    }
}

std::shared_ptr<gltf::ByteBuffer> BlockRecycler::get(std::size_t size) {
    std::unique_ptr<gltf::ByteBuffer> block;
    {
        const std::lock_guard lock(m_shelf->mutex);
        // The smallest that is large enough.
        auto best = m_shelf->blocks.end();
        for (auto it = m_shelf->blocks.begin(); it != m_shelf->blocks.end(); ++it) {
            if ((*it)->size() >= size &&
                (best == m_shelf->blocks.end() || (*it)->size() < (*best)->size())) {
                best = it;
            }
        }
        if (best != m_shelf->blocks.end()) {
            block = std::move(*best);
            m_shelf->blocks.erase(best);
            // Subtracts the block's full size, not the request: asking 50 of blocks 40, 64 and 100
            // takes 64, and kept falls from 204 to 140.
            m_shelf->kept -= block->size();
        }
    }
    if (!block) {
        block = std::make_unique<gltf::ByteBuffer>(size);
    }
    // A buffer that comes back after the recycler went is freed.
    std::weak_ptr<Shelf> shelf = m_shelf;
    return std::shared_ptr<gltf::ByteBuffer>(block.release(), [shelf](gltf::ByteBuffer* buffer) {
        // Holding the shelf here keeps it alive until giveBack returns.
        if (const auto alive = shelf.lock()) {
            alive->giveBack(buffer);
        } else {
            delete buffer;
        }
    });
}

} // namespace flowlens::data
