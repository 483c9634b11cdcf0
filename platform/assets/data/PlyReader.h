#pragma once
// PlyReader: the vertices of a PLY point file, for `flowlens pack` (tools side; the app never
// reads PLY).
//
// Formats: ascii, binary_little_endian and binary_big_endian, version 1.0. The element "vertex"
// must have x, y and z (any numeric type); optional red, green, blue, or else diffuse_red,
// diffuse_green, diffuse_blue (uchar 0..255, ushort 0..65535, or float/double 0..1); optionally
// a scalar property chosen by name (any numeric type). Other elements (faces, ...) and other
// properties, lists included, are skipped.
//
// Coordinates are taken as they are: PLY files are right-handed like glTF, so pack writes them
// straight into the bundle's POSITION data (see AxisMapping.h).
//
// Bad input gives an error text naming the file and what is wrong: a bad header, a missing
// property, a truncated body, a count the file cannot hold, a number that is not finite.
// Memory is reserved only for what the file's size can hold. Binary files whose elements all
// have fixed-size records are read a block at a time (only the points stay in memory); others
// are read whole, then parsed.
//
// Thread: stateless; safe from any thread.
#include "platform/assets/data/StepPoints.h"
#include "platform/assets/gltf/ParallelFor.h"
#include "platform/core/Result.h"

#include <glm/glm.hpp>

#include <array>
#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace flowlens::data {

struct PlyRequest {
    // The name of a vertex property to read as the scalar; "" for none.
    std::string scalarProperty{};
    PointColors colors = PointColors::IfPresent;
    // Further vertex properties to read, each into StepPoints::fields in this order.
    std::vector<std::string> fields{};
};

// A property of the vertex element: a number per vertex, or a list.
struct PlyProperty {
    std::string name;
    bool isList = false;
};

class PlyReader {
public:
    // Binary files of fixed-size records are read in blocks, each on its own, on `parallel`,
    // into the memory of `recycled` (points read before: its arrays are overwritten, not
    // cleared first).
    static Result<StepPoints> readFile(const std::filesystem::path& path, const PlyRequest& request,
                                       const gltf::ParallelFor& parallel = {},
                                       StepPoints recycled = {});
    // `name` appears in error texts.
    static Result<StepPoints> parse(std::span<const std::byte> bytes, const PlyRequest& request,
                                    std::string_view name);
    // The least and the greatest value of the vertex property `name`, for a first pass over a
    // series: binary files of fixed-size records are read in blocks, only that property looked
    // at; other files are parsed whole (readFile), so that errors are the same as readFile's
    // when the property is missing or a value is not finite.
    // The vertex element's properties in file order, from the header alone.
    static Result<std::vector<PlyProperty>> vertexProperties(const std::filesystem::path& path);
    static Result<std::vector<PlyProperty>> vertexProperties(std::span<const std::byte> bytes,
                                                             std::string_view name);
    static Result<std::array<float, 2>> scalarRange(const std::filesystem::path& path,
                                                    const std::string& name,
                                                    const gltf::ParallelFor& parallel = {});
};

} // namespace flowlens::data
