#pragma once
// Scene objects: the nodes of the scene graph.
//
// Ownership: a scene object owns its children and its components (std::unique_ptr). Roots are
// owned by their Scene; object templates (authored ones and those loaded from bundles) are trees
// that live outside any scene: they are never started, updated, drawn or found by name.
//
// Thread: frame thread only.
#include "platform/core/Handle.h"
#include "platform/engine/Component.h"
#include "platform/engine/Transform.h"

#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace flowlens {

class Scene;

class SceneObject : public Lifetime {
public:
    explicit SceneObject(std::string name);
    ~SceneObject() override;
    SceneObject(const SceneObject&) = delete;
    SceneObject& operator=(const SceneObject&) = delete;

    const std::string& name() const { return m_name; }
    void setName(std::string name) { m_name = std::move(name); }

    // The object's own flag, and whether it and every ancestor are active.
    bool activeSelf() const { return m_activeSelf; }
    bool activeInHierarchy() const { return m_activeInHierarchy; }
    void setActive(bool active);

    Transform& transform() { return m_transform; }
    const Transform& transform() const { return m_transform; }

    // The scene this object is in, or nullptr for a template.
    Scene* scene() const { return m_scene; }
    bool isTemplate() const { return m_scene == nullptr; }

    SceneObject* parent() const { return m_parent; }
    int childCount() const { return static_cast<int>(m_children.size()); }
    // Throws IndexError for an index outside [0, childCount()).
    SceneObject& child(int index) const;

    // Creates a child at the end of the child list, with identity local pose.
    SceneObject& createChild(std::string name);

    // Moves the object under `newParent` (nullptr: to the scene's roots), at the end of its
    // child list. With KeepWorldPose::Yes the world pose stays as it was. Both must belong to
    // the same scene (or both to no scene); a move under one's own subtree is refused with
    // PlatformError.
    void setParent(SceneObject* newParent, KeepWorldPose keep = KeepWorldPose::Yes);

    // Adds a component at the end of the component list. In a scene it starts before its first
    // per-frame hook (see Engine for when).
    template <class T, class... Args> T& addComponent(Args&&... args) {
        static_assert(std::is_base_of_v<Component, T>);
        auto component = std::make_unique<T>(std::forward<Args>(args)...);
        T& ref = *component;
        attachComponent(std::move(component));
        return ref;
    }
    void attachComponent(std::unique_ptr<Component> component);

    // The first component of type T on this object, or nullptr.
    template <class T> T* getComponent() const {
        for (const auto& c : m_components) {
            if (auto* t = dynamic_cast<T*>(c.get())) {
                return t;
            }
        }
        return nullptr;
    }
    // The first component of type T on this object or below it, depth first, considering
    // active objects only (an inactive object's subtree is skipped).
    template <class T> T* getComponentInChildren() const {
        if (!m_activeInHierarchy) {
            return nullptr;
        }
        if (auto* t = getComponent<T>()) {
            return t;
        }
        for (const auto& child : m_children) {
            if (!child->m_activeSelf) {
                continue;
            }
            if (auto* t = child->getComponentInChildren<T>()) {
                return t;
            }
        }
        return nullptr;
    }
    // Every component of type T on this object and below it, inactive objects included,
    // depth first.
    template <class T> std::vector<T*> getComponentsInChildren() const {
        std::vector<T*> out;
        collectComponents<T>(out);
        return out;
    }

    const std::vector<std::unique_ptr<Component>>& components() const { return m_components; }
    const std::vector<std::unique_ptr<SceneObject>>& children() const { return m_children; }

    // Finds the first object named `name` in this subtree, depth first, active ones only.
    SceneObject* findActive(const std::string& name);

private:
    friend class Scene;
    friend class Instantiator;

    template <class T> void collectComponents(std::vector<T*>& out) const {
        for (const auto& c : m_components) {
            if (auto* t = dynamic_cast<T*>(c.get())) {
                out.push_back(t);
            }
        }
        for (const auto& child : m_children) {
            child->collectComponents<T>(out);
        }
    }
    void updateActiveInHierarchy();
    void setSceneRecursive(Scene* scene);
    void expireRecursive();
    std::unique_ptr<SceneObject> detachChild(SceneObject& child);
    void adoptChild(std::unique_ptr<SceneObject> child);

    std::string m_name;
    bool m_activeSelf = true;
    bool m_activeInHierarchy = true;
    Transform m_transform;
    Scene* m_scene = nullptr;
    SceneObject* m_parent = nullptr;
    std::vector<std::unique_ptr<SceneObject>> m_children;
    std::vector<std::unique_ptr<Component>> m_components;
    bool m_pendingDestroy = false;
};

} // namespace flowlens
