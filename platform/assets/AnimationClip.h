#pragma once
// An animation of a bundle: keyframed channels that move, turn or scale objects of a template.
// Channels refer to their objects by index into the Animator's target list.
#include "platform/core/Math.h"
#include "platform/engine/Asset.h"

#include <vector>

namespace flowlens {

enum class AnimationPath { Translation, Rotation, Scale };
enum class Interpolation { Step, Linear };

struct AnimationChannel {
    int target = 0; // index into Animator::targets
    AnimationPath path = AnimationPath::Translation;
    Interpolation interpolation = Interpolation::Linear;
    std::vector<float> times;  // ascending, seconds
    std::vector<float> values; // 3 floats per key (4 for rotations: x, y, z, w)
};

class AnimationClip : public Asset {
public:
    using Asset::Asset;

    std::vector<AnimationChannel> channels;

    // The time of the last key of any channel.
    float duration() const;
    // The value of a channel at time t (clamped to its keys); 3 or 4 floats in `out`.
    static void sample(const AnimationChannel& channel, float t, float out[4]);
};

} // namespace flowlens
