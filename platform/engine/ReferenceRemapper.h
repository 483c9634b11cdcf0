#pragma once
// Points a copied component's references at the copies of their targets (instantiation).
//
// A component lists its references once, in a member template:
//
//     template <class Visit> void visitReferences(Visit&& visit) {
//         visit(statusText, prompt, buttons, visualizersByIndex);
//     }
//
// and ComponentOf's remapReferences() runs it with a ReferenceRemapper. Everything else of the
// copy comes from the component's (defaulted) copy constructor; what a copy must not share is
// held in a PerInstance member. A reference is a Handle, or a container of them (vector, array,
// optional, the values of a map). The types the listed handles refer to must be complete where
// the component is made (include their headers rather than declaring them).
//
// Thread: frame thread only.
#include "platform/core/Handle.h"

#include <array>
#include <map>
#include <optional>
#include <unordered_map>
#include <vector>

namespace flowlens {

class ReferenceRemapper {
public:
    explicit ReferenceRemapper(const ReferenceMap& map) : m_map(map) {}

    template <class... Refs> void operator()(Refs&... refs) const { (remap(refs), ...); }

private:
    template <class T> void remap(Handle<T>& handle) const { handle.remap(m_map); }
    template <class T> void remap(std::optional<T>& value) const {
        if (value) {
            remap(*value);
        }
    }
    template <class T> void remap(std::vector<T>& list) const {
        for (T& item : list) {
            remap(item);
        }
    }
    template <class T, std::size_t N> void remap(std::array<T, N>& list) const {
        for (T& item : list) {
            remap(item);
        }
    }
    template <class K, class V> void remap(std::map<K, V>& map) const {
        for (auto& entry : map) {
            remap(entry.second);
        }
    }
    template <class K, class V> void remap(std::unordered_map<K, V>& map) const {
        for (auto& entry : map) {
            remap(entry.second);
        }
    }

    const ReferenceMap& m_map;
};

// A component type that lists its references (see above).
template <class T>
concept ListsReferences = requires(T& component, const ReferenceRemapper& remapper) {
    component.visitReferences(remapper);
};

} // namespace flowlens
