#pragma once
// What Renderer::render() did with a frame's draw list.
#include <cstddef>
#include <string>
#include <vector>

namespace flowlens::render {

struct FrameReport {
    // Items drawn (points and triangles; debug lines count as one item when shown).
    std::size_t drawnItems = 0;
    // The points of the points items drawn.
    std::size_t drawnPoints = 0;
    // Items left out because of bad input; each has a line in errors.
    std::size_t skippedItems = 0;
    // One line per problem, naming the item ("points item 2 (mesh 7): ..."), and a line when GL
    // itself reported an error during the frame.
    std::vector<std::string> errors;
};

} // namespace flowlens::render
