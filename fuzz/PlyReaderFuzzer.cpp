// Feeds arbitrary bytes to the PLY reader as pack reads a time step: with the input's colours,
// with a scalar by name and with colours required. Whatever it accepts has its points and values
// whole; whatever it refuses says why.
#include "fuzz/FuzzCheck.h"
#include "platform/assets/data/PlyReader.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace flowlens::data;
    const std::span<const std::byte> bytes(reinterpret_cast<const std::byte*>(data), size);
    float sum = 0.0f;
    for (const PlyRequest& request :
         {PlyRequest{}, PlyRequest{.scalarProperty = "s"},
          PlyRequest{.scalarProperty = "x", .colors = PointColors::Required}}) {
        auto points = PlyReader::parse(bytes, request, "fuzz.ply");
        if (!points) {
            flowlens::fuzz::require(!points.error().empty()); // a refusal says why
            continue;
        }
        for (const auto& p : points.value().positions) {
            sum += p.x + p.y + p.z;
        }
        for (const float v : points.value().scalar) {
            sum += v;
        }
        // A colour for every point or none, a scalar for every point when one was asked for.
        flowlens::fuzz::require(points.value().colors.empty() ||
                                points.value().colors.size() == points.value().positions.size());
        flowlens::fuzz::require(request.scalarProperty.empty() ||
                                points.value().scalar.size() == points.value().positions.size());
    }
    flowlens::fuzz::keep(sum);
    return 0;
}
