#pragma once
// Answers "which of these component types is it?" by dynamic type, remembering the answer per
// type: after the first sight of a type a frame pays one pointer comparison per component, not a
// dynamic_cast per question (GCC compares type names with strcmp inside dynamic_cast, which made
// the per-frame walks over the scene cost tens of microseconds).
//
//   ComponentKinds<unsigned> kinds([](const Component& c) { return dynamic_cast<...> ? 1u : 0u; });
//   if (kinds.of(component) & 1u) { ... static_cast to the type ... }
//
// A type seen through two different type_info objects (possible across shared libraries) is
// merely classified twice. Ownership: plain value. Thread: the thread that uses it.
#include "platform/engine/Component.h"

#include <functional>
#include <typeinfo>
#include <utility>
#include <vector>

namespace flowlens::render {

template <class Flags> class ComponentKinds {
public:
    using Classify = std::function<Flags(const Component&)>;

    explicit ComponentKinds(Classify classify) : m_classify(std::move(classify)) {}

    Flags of(const Component& component) {
        const std::type_info* type = &typeid(component);
        for (const auto& [known, flags] : m_known) {
            if (known == type) {
                return flags;
            }
        }
        const Flags flags = m_classify(component);
        m_known.emplace_back(type, flags);
        return flags;
    }

private:
    Classify m_classify;
    std::vector<std::pair<const std::type_info*, Flags>> m_known;
};

} // namespace flowlens::render
