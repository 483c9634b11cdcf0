#pragma once
// Handles: references that read as empty once their target is destroyed.
//
// Everything that can be the target of a handle (scene objects, components, assets) derives
// from Lifetime. A handle keeps a weak reference to the target's token; destroying the target
// releases the token, so every handle to it reads as empty from then on. Dereferencing an empty
// handle throws NullReferenceError and never touches freed memory.
//
// Thread: frame thread only (the token's reference count is atomic, but targets are not).
#include "platform/engine/Errors.h"

#include <concepts>
#include <memory>
#include <string>
#include <typeinfo>
#include <unordered_map>

namespace flowlens {

class Lifetime {
public:
    Lifetime() : m_token(std::make_shared<char>(0)) {}
    // A copy is a new target: it gets a token of its own.
    Lifetime(const Lifetime&) : Lifetime() {}
    Lifetime& operator=(const Lifetime&) { return *this; }
    virtual ~Lifetime() = default;

    std::weak_ptr<const void> lifetimeToken() const { return m_token; }

protected:
    // Empties every handle to this target ahead of its destruction (the engine calls it when a
    // deferred destruction is carried out, before any destructor runs).
    void expireHandles() { m_token.reset(); }

private:
    std::shared_ptr<char> m_token;
};

// Maps targets inside a copied tree to their copies (see Component::remapReferences).
using ReferenceMap = std::unordered_map<const Lifetime*, Lifetime*>;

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
