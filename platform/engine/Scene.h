#pragma once
// A scene: its root objects, the templates and assets authored with it, and the registry of the
// components that run in it.
//
// Ownership: the scene owns its roots, its authored templates and its authored assets. It is
// destroyed as a whole by a scene switch (see Engine).
//
// Thread: frame thread only.
#include "platform/engine/Asset.h"
#include "platform/engine/SceneObject.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace flowlens {

class Camera;
class Engine;

class Scene {
public:
    Scene(Engine& engine, std::string name);
    ~Scene();
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;

    const std::string& name() const { return m_name; }
    Engine& engine() const { return *m_engine; }

    // A new root object of the scene.
    SceneObject& createObject(std::string name);
    // A new authored template: a root outside the scene graph, owned by the scene.
    SceneObject& createTemplate(std::string name);
    // Takes ownership of an authored asset (a material, a mesh, ...); returns it.
    template <class T> T& addAsset(std::unique_ptr<T> asset) {
        T& ref = *asset;
        m_assets.push_back(std::move(asset));
        return ref;
    }

    int rootCount() const { return static_cast<int>(m_roots.size()); }
    SceneObject& root(int index) const;

    // The first active object with this name, depth first over the roots in order; nullptr if
    // there is none.
    SceneObject* find(const std::string& name) const;
    // The first object with this name, active or not (tools and scripts use it; components use
    // find()).
    SceneObject* findIncludingInactive(const std::string& name) const;

    // Deep-copies `tmpl` (objects, order of children, transforms, components with their field
    // values) under `parent`, keeping the template's local pose relative to it; nullptr puts the
    // copy at the roots with the template's local pose as its world pose. Handles that point into
    // the copied tree are remapped to the copies; assets are shared. Works for templates and for
    // objects of the scene alike.
    SceneObject& instantiate(const SceneObject& tmpl, SceneObject* parent);
    // As above, at a world position with identity rotation and no parent.
    SceneObject& instantiate(const SceneObject& tmpl, Vec3 position, Quat rotation);

    // Deferred destruction: the object stays in its parent's child list for the rest of the
    // frame's update and is gone before end-of-frame tasks run. Destroying a destroyed or
    // template object does nothing.
    void destroy(SceneObject& object);
    void destroy(const Handle<SceneObject>& object);
    // Carries out the deferred destructions (the engine calls it once per frame).
    void flushDestroyed();

    // The main camera: the first live camera marked main on an active object, or nullptr.
    Camera* mainCamera() const;

    // The registry of components in the scene, in the order in which they joined it.
    const std::vector<Component*>& components() const { return m_components; }
    std::size_t componentCount() const { return m_components.size(); }
    // Changes whenever a component joins or leaves the registry: code that keeps a list of the
    // components of some type (found by a dynamic_cast over the registry, which is slow to do
    // every frame, in WebAssembly most of all) looks for them again only when it changed.
    std::uint64_t registryVersion() const { return m_registryVersion; }

private:
    friend class SceneObject;
    friend class Engine;

    void registerComponent(Component& component);
    void registerTree(SceneObject& object);
    void unregisterTree(SceneObject& object);
    void compactRegistry();
    std::unique_ptr<SceneObject> detachRoot(SceneObject& object);
    void adoptRoot(std::unique_ptr<SceneObject> object);
    std::unique_ptr<SceneObject> cloneTree(const SceneObject& source);

    Engine* m_engine;
    std::string m_name;
    std::vector<std::unique_ptr<SceneObject>> m_roots;
    std::vector<std::unique_ptr<SceneObject>> m_templates;
    std::vector<std::unique_ptr<Asset>> m_assets;
    std::vector<Component*> m_components;
    std::vector<Component*> m_pendingStart;
    std::vector<Handle<SceneObject>> m_pendingDestroy;
    bool m_registryDirty = false;
    std::uint64_t m_registryVersion = 0;
    // The cameras of the registry, in its order, as of m_camerasVersion (for mainCamera()).
    mutable std::vector<Camera*> m_cameras;
    mutable std::uint64_t m_camerasVersion = ~std::uint64_t{0};
};

} // namespace flowlens
