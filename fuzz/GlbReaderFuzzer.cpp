// Feeds arbitrary bytes to GlbReader. Whatever it accepts must be safe to use in full: every
// accessor element is read, every animation channel sampled, the dataset layout checked and the
// document written again.
#include "platform/assets/gltf/AnimationSampling.h"
#include "platform/assets/gltf/DatasetLayout.h"
#include "platform/assets/gltf/GlbReader.h"
#include "platform/assets/gltf/GlbWriter.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace flowlens::gltf;
    auto read = GlbReader::read(copyBytes({reinterpret_cast<const std::byte*>(data), size}));
    if (!read) {
        return read.error().empty() ? 1 : 0; // a refusal always says why
    }
    const GltfDocument& doc = read.value();
    float sum = 0.0f;
    for (const AccessorView& view : doc.accessors) {
        for (std::size_t i = 0; i < view.count(); ++i) {
            sum += view.vec4(i).x;
        }
    }
    for (const Animation& animation : doc.animations) {
        for (const AnimationChannel& channel : animation.channels) {
            for (float t : {-1.0f, 0.0f, 0.5f, animation.duration(), animation.duration() + 1.0f}) {
                sum += sampleChannel(channel, t).x;
            }
        }
        sum += advanceAnimationTime(0.25f, 0.016f, -1.0f, animation.duration());
    }
    for (const AssetRef& asset : doc.assets) {
        if (asset.type == AssetType::Node) {
            (void)findDatasetLayout(doc, asset.index);
        }
    }
    auto written = GlbWriter::write(doc);
    if (written) {
        (void)GlbReader::read(copyBytes(written.value()));
    }
    return sum == 12345.678f ? 0 : 0;
}
