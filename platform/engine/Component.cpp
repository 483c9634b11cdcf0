/*
 * Finds a component's surroundings along one chain, from owner object to scene to engine to log,
 * so a missing link throws at the step that needs it. It also keeps the tasks the component
 * started, whose states it shares with the engine's scheduler.
 */
#include "platform/engine/Component.h"

#include "platform/engine/Engine.h"
#include "platform/engine/SceneObject.h"

#include <algorithm>

namespace flowlens {

Component::~Component() {
    // Tasks end with their component: their coroutine frames are destroyed here and the
    // scheduler drops them.
    m_tasks.clear();
}

SceneObject& Component::sceneObject() const {
    if (!m_owner) {
        throw MissingObjectError(demangledTypeName(typeid(*this)) + " is on no scene object");
    }
    return *m_owner;
}

Transform& Component::transform() const {
    return sceneObject().transform();
}

Scene& Component::scene() const {
    Scene* s = sceneObject().scene();
    if (!s) {
        throw MissingObjectError(demangledTypeName(typeid(*this)) + " on \"" + m_owner->name() +
                                 "\" belongs to a template, not to a scene");
    }
    return *s;
}

Engine& Component::engine() const {
    return scene().engine();
}

Log& Component::log() const {
    return engine().log();
}

void Component::startTask(Task task) {
    // Finished tasks are pruned whenever a new one starts, so the list does not grow with every
    // task ever started.
    std::erase_if(m_tasks, [](const auto& t) { return t->finished; });
    auto& scheduler = engine().tasks();
    m_tasks.push_back(scheduler.start(std::move(task)));
}

int Component::runningTaskCount() const {
    // Finished tasks can linger until the next startTask(), so the size of the list could be too
    // high.
    return static_cast<int>(
        std::count_if(m_tasks.begin(), m_tasks.end(), [](const auto& t) { return !t->finished; }));
}

} // namespace flowlens
