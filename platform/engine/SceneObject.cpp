/*
 * Builds, rearranges and tears down the scene tree. Each parent owns its children through
 * m_children, while m_parent is only a back pointer, so a move takes the owning pointer out with a
 * detach call and hands it on with an adopt call. The scene pointer and the combined active flag
 * are stored in every node rather than looked up through the parents.
 */
#include "platform/engine/SceneObject.h"

#include "platform/engine/Scene.h"

#include <algorithm>

namespace flowlens {

SceneObject::SceneObject(std::string name) : m_name(std::move(name)), m_transform(*this) {}

SceneObject::~SceneObject() {
    // Handles to the subtree read empty before any destructor below runs.
    expireRecursive();
    // Components go before children, so the child objects still exist while this object's
    // component destructors run.
    m_components.clear();
    m_children.clear();
}

void SceneObject::expireRecursive() {
    expireHandles();
    for (auto& c : m_components) {
        c->m_dead = true;
        c->expireHandles();
    }
    for (auto& child : m_children) {
        child->expireRecursive();
    }
}

SceneObject& SceneObject::child(int index) const {
    if (index < 0 || index >= childCount()) {
        throw IndexError("Child index " + std::to_string(index) + " is out of range: \"" + m_name +
                         "\" has " + std::to_string(childCount()) + " children");
    }
    return *m_children[static_cast<std::size_t>(index)];
}

SceneObject& SceneObject::createChild(std::string name) {
    auto child = std::make_unique<SceneObject>(std::move(name));
    SceneObject& ref = *child;
    adoptChild(std::move(child));
    if (m_scene) {
        ref.setSceneRecursive(m_scene);
    }
    return ref;
}

void SceneObject::setActive(bool active) {
    if (m_activeSelf == active) {
        return;
    }
    m_activeSelf = active;
    updateActiveInHierarchy();
}

void SceneObject::updateActiveInHierarchy() {
    // An inactive parent wins: with m_activeSelf true below it, the result is still false. The
    // descent stops when the result is unchanged, because children depend on this node only
    // through that flag.
    const bool value = m_activeSelf && (m_parent == nullptr || m_parent->m_activeInHierarchy);
    if (value == m_activeInHierarchy) {
        return;
    }
    m_activeInHierarchy = value;
    for (auto& child : m_children) {
        child->updateActiveInHierarchy();
    }
}

void SceneObject::setSceneRecursive(Scene* scene) {
    m_scene = scene;
    for (auto& child : m_children) {
        child->setSceneRecursive(scene);
    }
}

std::unique_ptr<SceneObject> SceneObject::detachChild(SceneObject& child) {
    auto it = std::find_if(m_children.begin(), m_children.end(),
                           [&](const auto& c) { return c.get() == &child; });
    if (it == m_children.end()) {
        return nullptr;
    }
    auto owned = std::move(*it);
    m_children.erase(it);
    owned->m_parent = nullptr;
    return owned;
}

void SceneObject::adoptChild(std::unique_ptr<SceneObject> child) {
    child->m_parent = this;
    SceneObject& ref = *child;
    m_children.push_back(std::move(child));
    // Always recomputed: a freshly made object starts with the flag of a root.
    ref.m_activeInHierarchy = !ref.m_activeInHierarchy;
    ref.updateActiveInHierarchy();
}

void SceneObject::setParent(SceneObject* newParent, KeepWorldPose keep) {
    if (newParent == m_parent) {
        return;
    }
    if (newParent && newParent->m_scene != m_scene) {
        throw PlatformError("setParent: \"" + m_name + "\" and \"" + newParent->m_name +
                            "\" do not belong to the same scene");
    }
    // The walk starts at newParent itself, so making an object its own parent is refused as well.
    // Without this check the object would end up owned from inside its own subtree.
    for (SceneObject* p = newParent; p; p = p->m_parent) {
        if (p == this) {
            throw PlatformError("setParent: \"" + m_name +
                                "\" cannot be moved under its own descendant \"" +
                                newParent->m_name + "\"");
        }
    }
    // Read while the old parent is still linked, since the world values are computed through it;
    // after detachChild() they would come out as the local ones.
    const Vec3 worldPosition = m_transform.position();
    const Quat worldRotation = m_transform.rotation();
    const Vec3 worldScale = m_transform.lossyScale();

    std::unique_ptr<SceneObject> self;
    if (m_parent) {
        self = m_parent->detachChild(*this);
    } else if (m_scene) {
        self = m_scene->detachRoot(*this);
    }
    if (!self) {
        throw PlatformError("setParent: \"" + m_name +
                            "\" is a template root; templates cannot be re-parented");
    }
    if (newParent) {
        newParent->adoptChild(std::move(self));
    } else {
        m_scene->adoptRoot(std::move(self));
    }
    if (keep == KeepWorldPose::Yes) {
        m_transform.setPosition(worldPosition);
        m_transform.setRotation(worldRotation);
        const Vec3 parentScale = m_parent ? m_parent->transform().lossyScale() : Vec3(1.0f);
        // World scale 2 under a parent scale of 4 gives local scale 0.5. Where the parent's scale
        // is 0 there is nothing to divide by, so 0 is stored instead of an infinity or NaN.
        auto safeDiv = [](float a, float b) { return b != 0.0f ? a / b : 0.0f; };
        m_transform.setLocalScale(Vec3(safeDiv(worldScale.x, parentScale.x),
                                       safeDiv(worldScale.y, parentScale.y),
                                       safeDiv(worldScale.z, parentScale.z)));
    }
}

void SceneObject::attachComponent(std::unique_ptr<Component> component) {
    // Owner and list entry are in place before the scene is told, so registerComponent() receives
    // a component that already knows its object. On a template nothing is registered.
    component->m_owner = this;
    Component& ref = *component;
    m_components.push_back(std::move(component));
    if (m_scene) {
        m_scene->registerComponent(ref);
    }
}

SceneObject* SceneObject::findActive(const std::string& name) {
    if (!m_activeInHierarchy) {
        return nullptr;
    }
    if (m_name == name) {
        return this;
    }
    // A match deep under the first child wins over a direct child further along the list.
    for (auto& child : m_children) {
        if (auto* found = child->findActive(name)) {
            return found;
        }
    }
    return nullptr;
}

} // namespace flowlens
