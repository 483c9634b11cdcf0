#pragma once
// Handles: references that read as empty once their target is destroyed.
//
// Everything that can be the target of a handle (scene objects, components, assets) derives
// from Lifetime. A handle keeps a weak reference to the target's token; destroying the target
// releases the token, so every handle to it reads as empty from then on. Dereferencing an empty
// handle throws NullReferenceError and never touches freed memory.
//
// Thread: frame thread only (the token's reference count is atomic, but targets are not).
#include "platform/core/Errors.h"
#include "platform/core/Lifetime.h"

#include <concepts>
#include <memory>
#include <string>
#include <typeinfo>

namespace flowlens {

// The type's name as written in code, without the "flowlens::" prefix (for error texts).
std::string demangledTypeName(const std::type_info& type);

template <class T> class Handle {
public:
    Handle() = default;
    Handle(std::nullptr_t) {}
    Handle(T* target) : m_target(target) {
        if (target) {
            m_token = static_cast<const Lifetime*>(target)->lifetimeToken();
        }
    }
    Handle(T& target) : Handle(&target) {}
    template <class U>
    requires std::convertible_to<U*, T*> Handle(const Handle<U>& other) : Handle(other.get()) {}

    bool alive() const { return m_target != nullptr && !m_token.expired(); }
    explicit operator bool() const { return alive(); }

    // The target, or nullptr when there is none.
    T* get() const { return alive() ? m_target : nullptr; }

    T& operator*() const {
        if (!alive()) {
            throw NullReferenceError("The " + demangledTypeName(typeid(T)) +
                                     " reference is empty or its target was destroyed");
        }
        return *m_target;
    }
    T* operator->() const { return &**this; }

    void reset() {
        m_target = nullptr;
        m_token.reset();
    }

    // Points the handle at the copy of its target, if its target is in `map` (instantiation).
    void remap(const ReferenceMap& map) {
        if (!m_target) {
            return;
        }
        const auto it = map.find(static_cast<const Lifetime*>(m_target));
        if (it != map.end()) {
            *this = Handle(static_cast<T*>(it->second));
        }
    }

    // Two handles are equal when they refer to the same live target, or are both empty.
    template <class U> bool operator==(const Handle<U>& other) const {
        return static_cast<const void*>(get()) == static_cast<const void*>(other.get());
    }
    bool operator==(std::nullptr_t) const { return !alive(); }

private:
    T* m_target = nullptr;
    std::weak_ptr<const void> m_token;
};

} // namespace flowlens
