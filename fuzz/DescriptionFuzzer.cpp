// Feeds arbitrary text to the dataset description's line readers as the app reads a downloaded
// description: "PLYScale", "OverlayOrientation" (in the invariant format and a device format
// with a decimal comma) and "Unit". A reader either gives a value or fails with one of the
// platform's errors, which the engine catches; nothing else may escape, and nothing may crash.
#include "description/DescriptionReaders.h"
#include "fuzz/FuzzCheck.h"
#include "platform/core/Errors.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace flowlens;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    fuzz::keep(static_cast<double>(splitDescriptionLines(text).size()));
    try {
        fuzz::keep(readPlyScaleOrDefault(text));
    } catch (const PlatformError&) {
    }
    for (const NumberFormat& device : {NumberFormat::invariant(), NumberFormat::custom(",")}) {
        try {
            if (const auto orientation = readOverlayOrientation(text, device)) {
                fuzz::keep(orientation->x + orientation->y + orientation->z);
            }
        } catch (const PlatformError&) {
        }
    }
    // A unit is at most 32 bytes; "" is a quantity without one.
    if (const auto unit = readUnit(text)) {
        fuzz::require(unit->size() <= 32);
    }
    return 0;
}
