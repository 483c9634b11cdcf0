#pragma once
// Checks of a VTK XML file (.vtu .vtp .vti .vts .vtr .vtm .pvd) made before VTK's reader sees
// it, for what that reader would fall over on or take silently:
//   - elements nested deeper than kMaxXmlDepth: VTK's parser and element tree recurse, and
//     150,000 levels overflow the stack (a crash on a worker thread);
//   - a data array of a piece's points, point data, cells' data or coordinates that holds more
//     or fewer values than the piece declares (NumberOfPoints="10" over 100 values: VTK reads
//     the first 10 and drops the rest without a word), told from ASCII data itself and from the
//     size headers of binary and appended data;
//   - an appended array whose offset, or whose declared size, lies outside the file
//     (offset="-100": VTK reads whatever bytes are there).
// It also gives the `file` attributes of the elements (the members a multiblock .vtm or a .pvd
// names), with XML's character references resolved as VTK's parser resolves them.
//
// Only the markup is read, a block at a time, up to the appended data, of which only the headers
// of its arrays are read: memory stays small whatever the file's size. A file this check cannot
// make sense of (broken markup) is left to VTK's reader, which says what is wrong.
//
// Thread: any; no state.
#include "platform/core/Result.h"

#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace flowlens::data {

// Deeper than any file VTK writes (a multiblock's blocks in blocks included) by far.
inline constexpr std::size_t kMaxXmlDepth = 256;

struct VtkXmlFacts {
    std::vector<std::string> files; // the `file` attributes, in the file's order
};

// The errors say what is wrong ("its elements are nested more than 256 deep"); the caller
// names the file.
Result<VtkXmlFacts> checkVtkXml(const std::filesystem::path& path);
Result<VtkXmlFacts> checkVtkXml(std::span<const std::byte> bytes);

} // namespace flowlens::data
