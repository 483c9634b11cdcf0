#pragma once
// Components: behaviours attached to a scene object.
//
// Lifecycle (see Engine for the frame order): the start hook runs once, before the first
// per-frame hook, in the first frame in which the object is active in hierarchy; the per-frame
// hook runs every frame while the object is active in hierarchy. Components of templates never
// run. A component owns the frame tasks it starts; they end with it and are never resumed after.
//
// Instantiation copies components with clone() (the copy constructor of the concrete type: it
// copies field values; lifecycle state and tasks are not copied) and then calls
// remapReferences() on the copy, so that handles into the copied tree point at the copies. A
// component lists its handles once, in visitReferences() (see ReferenceRemapper.h), and keeps
// its copy constructor the compiler's (PerInstance.h holds what a copy must not share).
//
// Thread: frame thread only.
#include "platform/core/Handle.h"
#include "platform/engine/ReferenceRemapper.h"
#include "platform/engine/Task.h"

#include <memory>
#include <vector>

namespace flowlens {

class Engine;
class Log;
class Scene;
class SceneObject;
class Transform;

class Component : public Lifetime {
public:
    Component() = default;
    // Copies carry field values only: no owner, not started, no tasks; and a lifetime token of
    // their own, which is why the base is default-constructed rather than copied.
    // NOLINTNEXTLINE(bugprone-copy-constructor-init)
    Component(const Component&) : Lifetime() {}
    Component& operator=(const Component&) = delete;
    ~Component() override;

    virtual std::unique_ptr<Component> clone() const = 0;
    // Points handle fields at their copies after instantiation. ComponentOf implements it from
    // the component's visitReferences().
    virtual void remapReferences(const ReferenceMap&) {}

    virtual void start() {}
    virtual void update() {}

    // The object this component is on. Throws MissingObjectError for a component that was
    // created on its own (on no object).
    SceneObject& sceneObject() const;
    Transform& transform() const;
    bool hasSceneObject() const { return m_owner != nullptr; }
    bool started() const { return m_started; }

    // The engine running this component's scene. Throws MissingObjectError for a component of
    // a template or one on no object.
    Engine& engine() const;
    Scene& scene() const;
    Log& log() const;

    // Starts a frame task owned by this component: it runs at once up to its first wait.
    void startTask(Task task);
    // Tasks of this component that have not finished.
    int runningTaskCount() const;

private:
    friend class SceneObject;
    friend class Scene;
    friend class Engine;

    SceneObject* m_owner = nullptr;
    bool m_started = false;
    bool m_dead = false;
    std::vector<std::shared_ptr<TaskState>> m_tasks;
};

// Gives a concrete component its clone() and, when it lists references (visitReferences), its
// remapReferences(): `class Foo : public ComponentOf<Foo> { ... };`. `Base` lets a component
// derive from another component type (whose visitReferences() the derived one inherits, or
// calls from its own).
template <class Derived, class Base = Component> class ComponentOf : public Base {
public:
    using Base::Base;
    std::unique_ptr<Component> clone() const override {
        return std::make_unique<Derived>(static_cast<const Derived&>(*this));
    }
    void remapReferences(const ReferenceMap& map) override {
        if constexpr (ListsReferences<Derived>) {
            static_cast<Derived&>(*this).visitReferences(ReferenceRemapper(map));
        } else {
            Base::remapReferences(map);
        }
    }
};

} // namespace flowlens
