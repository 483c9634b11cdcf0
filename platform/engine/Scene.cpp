/*
 * Keeps a scene's object trees in step with a flat registry of raw component pointers.
 * Instantiated trees are cloned, rewired, attached and only then registered, which also queues
 * their components for starting. Removal has two halves: destroy() marks and queues, and
 * flushDestroyed() later detaches the trees, purges the registry and frees the objects. Each join
 * or purge raises the registry version, which tells mainCamera() when its cached list is stale.
 */
#include "platform/engine/Scene.h"

#include "platform/engine/Camera.h"
#include "platform/engine/Engine.h"

#include <algorithm>

namespace flowlens {

Scene::Scene(Engine& engine, std::string name) : m_engine(&engine), m_name(std::move(name)) {}

Scene::~Scene() {
    // Both lists point into the trees without owning anything, so they are emptied before the
    // trees go.
    m_pendingStart.clear();
    m_components.clear();
    // Roots before templates before assets: instances may refer to both.
    while (!m_roots.empty()) {
        // Roots go one at a time from the last to the first, an order that clear() would not
        // promise.
        m_roots.pop_back();
    }
    m_templates.clear();
    m_assets.clear();
}

SceneObject& Scene::createObject(std::string name) {
    auto object = std::make_unique<SceneObject>(std::move(name));
    SceneObject& ref = *object;
    object->m_scene = this;
    m_roots.push_back(std::move(object));
    return ref;
}

SceneObject& Scene::createTemplate(std::string name) {
    // The template gets no m_scene, so destroy() ignores it and instantiate() refuses it as a
    // parent.
    m_templates.push_back(std::make_unique<SceneObject>(std::move(name)));
    return *m_templates.back();
}

SceneObject& Scene::root(int index) const {
    if (index < 0 || index >= rootCount()) {
        throw IndexError("Root index " + std::to_string(index) + " is out of range (" +
                         std::to_string(rootCount()) + " roots)");
    }
    return *m_roots[static_cast<std::size_t>(index)];
}

SceneObject* Scene::find(const std::string& name) const {
    for (const auto& root : m_roots) {
        if (auto* found = root->findActive(name)) {
            return found;
        }
    }
    return nullptr;
}

namespace {
SceneObject* findAny(SceneObject& object, const std::string& name) {
    if (object.name() == name) {
        return &object;
    }
    for (const auto& child : object.children()) {
        if (auto* found = findAny(*child, name)) {
            return found;
        }
    }
    return nullptr;
}
} // namespace

SceneObject* Scene::findIncludingInactive(const std::string& name) const {
    for (const auto& root : m_roots) {
        if (auto* found = findAny(*root, name)) {
            return found;
        }
    }
    return nullptr;
}

void Scene::registerComponent(Component& component) {
    m_components.push_back(&component);
    m_pendingStart.push_back(&component);
    ++m_registryVersion;
}

// Parents register before their children, and this order becomes the order of the registry.
void Scene::registerTree(SceneObject& object) {
    for (auto& c : object.m_components) {
        registerComponent(*c);
    }
    for (auto& child : object.m_children) {
        registerTree(*child);
    }
}

std::unique_ptr<SceneObject> Scene::detachRoot(SceneObject& object) {
    auto it = std::find_if(m_roots.begin(), m_roots.end(),
                           [&](const auto& r) { return r.get() == &object; });
    if (it == m_roots.end()) {
        return nullptr;
    }
    auto owned = std::move(*it);
    m_roots.erase(it);
    return owned;
}

void Scene::adoptRoot(std::unique_ptr<SceneObject> object) {
    object->m_parent = nullptr;
    SceneObject& ref = *object;
    m_roots.push_back(std::move(object));
    ref.m_activeInHierarchy = !ref.m_activeInHierarchy;
    ref.updateActiveInHierarchy();
}

// Components and children are copied in source order, because buildMap() pairs source and copy by
// index. Handles in the clones may still refer to the source tree until instantiate() remaps them.
std::unique_ptr<SceneObject> Scene::cloneTree(const SceneObject& source) {
    auto copy = std::make_unique<SceneObject>(source.name());
    copy->m_activeSelf = source.m_activeSelf;
    // Provisional: the copy has no parent yet, so its own flag decides; adoptRoot() has the value
    // recomputed.
    copy->m_activeInHierarchy = source.m_activeSelf;
    copy->m_transform.setLocalPosition(source.transform().localPosition());
    copy->m_transform.setLocalRotation(source.transform().localRotation());
    copy->m_transform.setLocalScale(source.transform().localScale());
    for (const auto& c : source.m_components) {
        auto clone = c->clone();
        clone->m_owner = copy.get();
        copy->m_components.push_back(std::move(clone));
    }
    for (const auto& child : source.m_children) {
        auto childCopy = cloneTree(*child);
        childCopy->m_parent = copy.get();
        copy->m_children.push_back(std::move(childCopy));
    }
    return copy;
}

namespace {
// Walks both trees in lockstep, so they must have the same shape: component 1 of the source's
// child 0 maps to component 1 of the copy's child 0.
void buildMap(const SceneObject& source, SceneObject& copy, ReferenceMap& map,
              std::vector<Component*>& clones) {
    map[&source] = &copy;
    for (std::size_t i = 0; i < source.components().size(); ++i) {
        map[source.components()[i].get()] = copy.components()[i].get();
        clones.push_back(copy.components()[i].get());
    }
    for (std::size_t i = 0; i < source.children().size(); ++i) {
        buildMap(*source.children()[i], *copy.children()[i], map, clones);
    }
}
} // namespace

SceneObject& Scene::instantiate(const SceneObject& tmpl, SceneObject* parent) {
    // Checked before anything is copied, so a refused parent leaves the scene unchanged.
    if (parent && parent->m_scene != this) {
        throw PlatformError("instantiate: the parent \"" + parent->name() +
                            "\" is not an object of scene \"" + m_name + "\"");
    }
    auto copy = cloneTree(tmpl);
    ReferenceMap map;
    std::vector<Component*> clones;
    buildMap(tmpl, *copy, map, clones);
    // Remapping waits for the complete map, since a component on the top object may refer to one
    // on the last child. Handles to targets outside the tree are not in the map and keep their
    // target.
    for (Component* c : clones) {
        c->remapReferences(map);
    }
    SceneObject& ref = *copy;
    copy->setSceneRecursive(this);
    if (parent) {
        parent->adoptChild(std::move(copy));
    } else {
        adoptRoot(std::move(copy));
    }
    // Registration comes last, so the registry never lists a clone whose references still await
    // remapping.
    registerTree(ref);
    return ref;
}

SceneObject& Scene::instantiate(const SceneObject& tmpl, Vec3 position, Quat rotation) {
    SceneObject& copy = instantiate(tmpl, nullptr);
    // The copy is a root here, so its local pose is its world pose; the scale stays the
    // template's.
    copy.transform().setLocalPosition(position);
    copy.transform().setLocalRotation(rotation);
    return copy;
}

void Scene::destroy(SceneObject& object) {
    if (object.m_scene != this || object.m_pendingDestroy) {
        return;
    }
    // The flag makes a second destroy() of the same object a no-op, so it is queued once. The
    // queue holds handles, which read as empty if the object goes before the flush.
    object.m_pendingDestroy = true;
    m_pendingDestroy.emplace_back(&object);
}

void Scene::destroy(const Handle<SceneObject>& object) {
    if (SceneObject* target = object.get()) {
        destroy(*target);
    }
}

// Only marks the components; compactRegistry() drops them in one pass for a whole batch.
void Scene::unregisterTree(SceneObject& object) {
    for (auto& c : object.m_components) {
        c->m_dead = true;
    }
    for (auto& child : object.m_children) {
        unregisterTree(*child);
    }
    m_registryDirty = true;
}

void Scene::compactRegistry() {
    if (!m_registryDirty) {
        return;
    }
    auto dead = [](Component* c) { return c->m_dead; };
    // remove_if keeps the survivors in order, which the update order rests on. It reads m_dead
    // through the raw pointers, so this must run before the components are freed.
    m_components.erase(std::remove_if(m_components.begin(), m_components.end(), dead),
                       m_components.end());
    ++m_registryVersion;
    m_pendingStart.erase(std::remove_if(m_pendingStart.begin(), m_pendingStart.end(), dead),
                         m_pendingStart.end());
    m_registryDirty = false;
}

void Scene::flushDestroyed() {
    while (!m_pendingDestroy.empty()) {
        std::vector<Handle<SceneObject>> batch;
        // The swap leaves an empty queue for objects destroyed during this pass, so the batch
        // being walked is not changed; the outer loop picks them up.
        batch.swap(m_pendingDestroy);
        std::vector<std::unique_ptr<SceneObject>> doomed;
        // With parent A and child B both queued, A first takes B along and B's handle then reads
        // as empty. With B first, B is detached on its own and A follows without it.
        for (auto& handle : batch) {
            SceneObject* object = handle.get();
            if (!object) {
                continue; // already gone with a destroyed ancestor
            }
            unregisterTree(*object);
            std::unique_ptr<SceneObject> owned =
                object->m_parent ? object->m_parent->detachChild(*object) : detachRoot(*object);
            // Expire now, so that later entries of the batch under this object read as gone.
            owned->expireRecursive();
            doomed.push_back(std::move(owned));
        }
        compactRegistry();
        // Destructors run last; one that destroys more objects queues them for the loop.
        doomed.clear();
    }
}

Camera* Scene::mainCamera() const {
    // The cached version starts at the largest 64-bit value and the registry's at 0, so the first
    // call scans.
    if (m_camerasVersion != m_registryVersion) {
        m_cameras.clear();
        for (Component* c : m_components) {
            if (auto* camera = dynamic_cast<Camera*>(c)) {
                m_cameras.push_back(camera);
            }
        }
        m_camerasVersion = m_registryVersion;
    }
    for (Camera* camera : m_cameras) {
        // These conditions can change without a new registry version, so they are tested on each
        // call. m_dead covers cameras marked but not yet purged.
        if (!camera->m_dead && camera->isMain() && camera->sceneObject().activeInHierarchy()) {
            return camera;
        }
    }
    return nullptr;
}

} // namespace flowlens
