#pragma once
// A check of a legacy VTK file (.vtk) made before VTK's reader sees it: every section's data
// must be in the file. VTK's reader allocates what a section declares before it reads it (a
// file of 1.8 KB declaring "POINTS 400000000 float" had it allocate until the system stopped
// it), and of a section cut short it only warns and keeps zeros.
//
// The sections are walked as the reader walks them (POINTS, CELLS and the other cell lists,
// OFFSETS and CONNECTIVITY, CELL_TYPES, coordinates, POINT_DATA and CELL_DATA with their
// SCALARS, COLOR_SCALARS, LOOKUP_TABLE, VECTORS, NORMALS, TEXTURE_COORDINATES, TENSORS, ID and
// FIELD arrays, METADATA): binary data is skipped by its declared size, ASCII data value by
// value. Where the walk meets what it does not know (a keyword, a type of unsure size such as
// vtkIdType or string), it stops and leaves the rest to VTK's reader, which refuses what it
// cannot read.
//
// Thread: any; no state.
#include "platform/core/Result.h"

#include <cstddef>
#include <filesystem>
#include <span>

namespace flowlens::data {

// The error says what is wrong ("POINTS declares 400000000 points, 1200000000 float values
// (4800000000 bytes), where 1200 bytes of the file are left"); the caller names the file.
Status checkVtkLegacy(const std::filesystem::path& path);
Status checkVtkLegacy(std::span<const std::byte> bytes);

} // namespace flowlens::data
