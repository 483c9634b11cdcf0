/*
 * Small lookups over the plain document data: names to and from component kinds, the place of a
 * packed field, and values derived from a primitive, an animation or the whole document.
 */
#include "platform/assets/gltf/GltfDocument.h"

#include <algorithm>

namespace flowlens::gltf {

const char* componentKindName(ComponentKind kind) {
    switch (kind) {
    case ComponentKind::Animator:
        return "Animator";
    case ComponentKind::AnimatorManagement:
        return "AnimatorManagement";
    case ComponentKind::PlaneClipping:
        return "PlaneClipping";
    }
    return "PlaneClipping";
}

std::string fieldGroupAttributeName(std::size_t group) {
    return "_FIELDS" + std::to_string(group);
}

// Any type but UnsignedShort counts as four to a group: field 6 gives group 1, component 2, but
// group 3, component 0 for UnsignedShort.
FieldPlace fieldPlace(std::size_t field, ComponentType type) {
    const std::size_t perGroup = type == ComponentType::UnsignedShort ? 2 : 4;
    return {field / perGroup, field % perGroup};
}

std::optional<ComponentKind> parseComponentKind(const std::string& name) {
    // A new kind must join this list as well as the switch in componentKindName(), or its name
    // will not parse.
    for (ComponentKind kind : {ComponentKind::Animator, ComponentKind::AnimatorManagement,
                               ComponentKind::PlaneClipping}) {
        if (name == componentKindName(kind)) {
            return kind;
        }
    }
    return std::nullopt;
}

std::optional<std::size_t> Primitive::attribute(const std::string& name) const {
    for (const Attribute& a : attributes) {
        if (a.name == name) {
            return a.accessor;
        }
    }
    return std::nullopt;
}

float Animation::duration() const {
    float d = 0.0f;
    for (const AnimationChannel& channel : channels) {
        if (!channel.times.empty()) {
            // Relies on the times being non-decreasing, so the last key is the channel's largest.
            d = std::max(d, channel.times.back());
        }
    }
    return d;
}

std::vector<AssetRef> GltfDocument::derivedAssets() const {
    std::vector<AssetRef> list;
    for (std::size_t root : sceneRoots) {
        // Stores the node's own index, not its position in sceneRoots: roots {3} and one material
        // give Node 3, Material 0.
        list.push_back({AssetType::Node, root});
    }
    for (std::size_t i = 0; i < materials.size(); ++i) {
        list.push_back({AssetType::Material, i});
    }
    for (std::size_t i = 0; i < textures.size(); ++i) {
        list.push_back({AssetType::Texture, i});
    }
    return list;
}

} // namespace flowlens::gltf
