#pragma once
// Plays an animation clip of a bundle on objects of the instance it sits in. Each frame the
// clip time advances by the frame's delta time × the float parameter "AnimationSpeed" and wraps
// at both ends into [0, duration): 0 holds, a negative speed plays backwards.
#include "platform/assets/AnimationClip.h"
#include "platform/engine/Component.h"
#include "platform/engine/SceneObject.h"

#include <map>
#include <string>
#include <vector>

namespace flowlens {

class Animator : public ComponentOf<Animator> {
public:
    Handle<AnimationClip> clip;
    std::vector<Handle<SceneObject>> targets;
    std::map<std::string, float> parameters{{"AnimationSpeed", 1.0f}};

    void setFloat(const std::string& name, float value) { parameters[name] = value; }
    float getFloat(const std::string& name) const {
        const auto it = parameters.find(name);
        return it == parameters.end() ? 0.0f : it->second;
    }
    float time() const { return m_time; }

    // Advances by `deltaTime` × "AnimationSpeed" and applies the clip (the per-frame hook does
    // this with the frame's delta time).
    void advance(float deltaTime);
    void update() override;
    template <class Visit> void visitReferences(Visit&& visit) { visit(targets); }

private:
    void apply() const;
    float m_time = 0.0f;
};

} // namespace flowlens
