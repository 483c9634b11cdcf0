/*
 * Finds which accessors a node's subtree draws with, and turns byte spans into a short sorted list
 * of ranges whose lengths can be added up. The functions keep no state between calls; the sums are
 * exact download sizes only while the ranges do not overlap, which joinRanges() ensures for its
 * result.
 */
#include "platform/assets/gltf/StepRanges.h"

#include "platform/assets/gltf/GltfDocument.h"

#include <algorithm>

namespace flowlens::gltf {

std::uint64_t StepRanges::stepBytes(std::size_t k) const {
    std::uint64_t total = 0;
    // at() throws std::out_of_range for a step that does not exist.
    for (const ByteRange& range : steps.at(k)) {
        total += range.length;
    }
    return total;
}

std::uint64_t StepRanges::commonBytes() const {
    std::uint64_t total = 0;
    for (const ByteRange& range : common) {
        total += range.length;
    }
    return total;
}

// Walks the tree with an explicit stack, so a deep tree cannot exhaust the call stack. Visiting
// order does not matter, as the result is sorted at the end. A `node` out of range gives an empty
// list.
std::vector<std::size_t> subtreeAccessors(const GltfDocument& document, std::size_t node) {
    std::vector<std::size_t> accessors;
    std::vector<char> seen(document.nodes.size(), 0);
    std::vector<std::size_t> stack{node};
    while (!stack.empty()) {
        const std::size_t at = stack.back();
        stack.pop_back();
        // A document from the reader has a checked tree; one built by a tool may not, and a
        // node seen twice must not be walked twice.
        if (at >= document.nodes.size() || seen[at]) {
            continue;
        }
        seen[at] = 1;
        const Node& n = document.nodes[at];
        if (n.mesh && *n.mesh < document.meshes.size()) {
            for (const Primitive& primitive : document.meshes[*n.mesh].primitives) {
                for (const Attribute& attribute : primitive.attributes) {
                    accessors.push_back(attribute.accessor);
                }
                if (primitive.indices) {
                    accessors.push_back(*primitive.indices);
                }
            }
        }
        stack.insert(stack.end(), n.children.begin(), n.children.end());
    }
    std::sort(accessors.begin(), accessors.end());
    // unique() drops only neighbouring duplicates, so the sort has to come first.
    accessors.erase(std::unique(accessors.begin(), accessors.end()), accessors.end());
    return accessors;
}

std::vector<ByteRange> joinRanges(std::vector<ByteRange> spans) {
    // An empty span needs no bytes, yet it could stretch a range or become one of its own.
    std::erase_if(spans, [](const ByteRange& r) { return r.length == 0; });
    std::sort(spans.begin(), spans.end(), [](const ByteRange& a, const ByteRange& b) {
        return a.offset < b.offset || (a.offset == b.offset && a.length < b.length);
    });
    std::vector<ByteRange> joined;
    for (const ByteRange& span : spans) {
        // With [0, 10) as the last range, a span at 13 is joined and one at 14 starts a new range.
        // Sorting by offset makes the last range the only one to compare with.
        if (!joined.empty() && span.offset <= joined.back().end() + 3) {
            ByteRange& last = joined.back();
            // The larger end counts, since a span may lie wholly inside the last range: [10, 20)
            // after [0, 100) must not shorten it.
            last.length = std::max(last.end(), span.end()) - last.offset;
        } else {
            joined.push_back(span);
        }
    }
    return joined;
}

} // namespace flowlens::gltf
