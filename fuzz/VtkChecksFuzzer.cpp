// Feeds arbitrary bytes to the checks pack makes of VTK input before VTK's readers see it (XML
// and legacy): they read every file to the end or refuse it with a reason, and never crash or
// take memory beyond a few blocks, whatever the file declares.
#include "fuzz/FuzzCheck.h"
#include "platform/assets/data/VtkLegacyCheck.h"
#include "platform/assets/data/VtkXmlCheck.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace flowlens;
    const std::span<const std::byte> bytes(reinterpret_cast<const std::byte*>(data), size);
    const auto xml = data::checkVtkXml(bytes);
    fuzz::require(xml || !xml.error().empty());
    if (xml) {
        for (const std::string& file : xml.value().files) {
            fuzz::keep(static_cast<double>(file.size()));
        }
    }
    const auto legacy = data::checkVtkLegacy(bytes);
    fuzz::require(legacy || !legacy.error().empty());
    return 0;
}
