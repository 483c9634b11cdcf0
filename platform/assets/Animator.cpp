/*
 * Runs a clip clock, folds it into the clip's length and writes the sampled channel values to the
 * target objects; without a clip the clock stands still.
 */
#include "platform/assets/Animator.h"

#include "platform/engine/Engine.h"

#include <cmath>

namespace flowlens {

void Animator::update() {
    advance(engine().deltaTime());
}

void Animator::advance(float deltaTime) {
    const AnimationClip* c = clip.get();
    if (!c) {
        return;
    }
    const float duration = c->duration();
    m_time += deltaTime * getFloat("AnimationSpeed");
    if (duration > 0.0f) {
        // The remainder keeps the sign of the time, so backward play needs the addition below:
        // with a duration of 2, a time of −0.5 becomes 1.5.
        m_time = std::fmod(m_time, duration);
        if (m_time < 0.0f) {
            m_time += duration;
        }
        // Adding the duration to a tiny negative time can round to the duration itself, which lies
        // outside the range.
        if (m_time >= duration) {
            m_time = 0.0f;
        }
    } else {
        m_time = 0.0f;
    }
    apply();
}

void Animator::apply() const {
    const AnimationClip& c = *clip;
    for (const auto& channel : c.channels) {
        // A channel whose target is out of range or gone is skipped, and the others still play.
        if (channel.target < 0 || static_cast<std::size_t>(channel.target) >= targets.size()) {
            continue;
        }
        SceneObject* target = targets[static_cast<std::size_t>(channel.target)].get();
        if (!target) {
            continue;
        }
        // These values remain when sample() finds no usable keys; the final 1 then makes an
        // identity rotation, where four zeros could not be normalised.
        float v[4] = {0, 0, 0, 1};
        AnimationClip::sample(channel, m_time, v);
        Transform& t = target->transform();
        switch (channel.path) {
        case AnimationPath::Translation:
            t.setLocalPosition(Vec3(v[0], v[1], v[2]));
            break;
        case AnimationPath::Scale:
            t.setLocalScale(Vec3(v[0], v[1], v[2]));
            break;
        case AnimationPath::Rotation:
            t.setLocalRotation(glm::normalize(Quat(v[3], v[0], v[1], v[2])));
            break;
        }
    }
}

} // namespace flowlens
