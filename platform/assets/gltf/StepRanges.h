#pragma once
// StepRanges: the index that lets a bundle be read a time step at a time (by file reads or
// HTTP range requests) instead of whole: for each time step, the byte ranges of the binary chunk
// that hold everything the step draws, and the ranges of data that belongs to no step (animation
// keys, images), which a reader takes with the head. docs/bundle-format.md, "Reading by ranges",
// has the layout and the rule that ties it to the rest of the file.
//
// The index is derived, never written by hand: the writer computes it from the document (every
// accessor that the step node or a node below it uses through its meshes belongs to the step),
// and the reader checks the same rule against the file, so an index that would give a step a
// range without all its data is refused with the bundle.
//
// Thread: plain data and pure functions.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace flowlens::gltf {

struct GltfDocument;

// Bytes [offset, offset + length) of the binary chunk (buffer 0), counted as bufferView
// byteOffsets are.
struct ByteRange {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;

    std::uint64_t end() const { return offset + length; }
    bool contains(std::uint64_t from, std::uint64_t size) const {
        return from >= offset && size <= length && from - offset <= length - size;
    }
    bool operator==(const ByteRange&) const = default;
};

struct StepRanges {
    // The time-step container: its children are the steps, in order.
    std::size_t container = 0;
    // steps[k]: the ranges holding what child k of the container needs, sorted, apart.
    std::vector<std::vector<ByteRange>> steps;
    // The ranges of data that no step needs, sorted, apart.
    std::vector<ByteRange> common;

    // Bytes of the binary chunk a reader takes for step k, and with the head.
    std::uint64_t stepBytes(std::size_t k) const;
    std::uint64_t commonBytes() const;
};

// The accessors that node `node` and the nodes below it use through their meshes (every
// attribute and the indices of every primitive), sorted, each once. A bundle's data that belongs
// to a time step must be reachable this way.
std::vector<std::size_t> subtreeAccessors(const GltfDocument& document, std::size_t node);

// `spans` sorted and joined where they overlap or lie less than 4 bytes apart (the alignment
// padding between buffer views): the fewest ranges that cover them.
std::vector<ByteRange> joinRanges(std::vector<ByteRange> spans);

} // namespace flowlens::gltf
