#pragma once
// The target side of handles (see Handle.h): everything a handle can refer to (scene objects,
// components, assets, AR records) derives from Lifetime.
//
// Thread: frame thread only (the token's reference count is atomic, but targets are not).
#include <memory>
#include <unordered_map>

namespace flowlens {

class Lifetime {
public:
    Lifetime() : m_token(std::make_shared<char>(0)) {}
    // A copy is a new target: it gets a token of its own.
    Lifetime(const Lifetime&) : Lifetime() {}
    // Assignment keeps each side's own token, so a self-assignment has nothing to guard.
    // NOLINTNEXTLINE(bugprone-unhandled-self-assignment)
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

} // namespace flowlens
