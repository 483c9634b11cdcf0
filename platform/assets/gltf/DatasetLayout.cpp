/*
 * Walks from a template node through its first child to the time steps and checks that each step
 * has what drawing points needs. It stops at the first problem with a message naming the dataset
 * and step, so a returned layout has passed all the checks. Node, mesh, accessor and material
 * indices are used unchecked, so the document must come from a decoder that verified them.
 */
#include "platform/assets/gltf/DatasetLayout.h"

#include <string>

namespace flowlens::gltf {

Result<DatasetLayout> findDatasetLayout(const GltfDocument& document, std::size_t root) {
    if (root >= document.nodes.size()) {
        return failure("the dataset template " + std::to_string(root) + " is not a node");
    }
    const Node& template_ = document.nodes[root];
    const std::string what = "dataset \"" + template_.name + "\"";
    if (template_.children.empty()) {
        return failure(what + " has no time-step container (child 0)");
    }
    DatasetLayout layout;
    layout.root = root;
    layout.container = template_.children[0];
    layout.steps = document.nodes[layout.container].children;
    if (layout.steps.empty()) {
        return failure(what + " has no time steps");
    }
    for (std::size_t s = 0; s < layout.steps.size(); ++s) {
        const Node& step = document.nodes[layout.steps[s]];
        const std::string stepWhat =
            what + " time step " + std::to_string(s) + " (\"" + step.name + "\")";
        if (!step.mesh) {
            return failure(stepWhat + " has no mesh");
        }
        // Only the first POINTS primitive counts; others in the mesh are passed over.
        const Primitive* points = nullptr;
        for (const Primitive& p : document.meshes[*step.mesh].primitives) {
            if (p.mode == PrimitiveMode::Points) {
                points = &p;
                break;
            }
        }
        if (!points) {
            return failure(stepWhat + " has no POINTS primitive");
        }
        const auto position = points->attribute("POSITION");
        if (!position || !points->attribute("COLOR_0")) {
            return failure(stepWhat + " lacks POSITION or COLOR_0");
        }
        if (!points->material) {
            return failure(stepWhat + " has no material");
        }
        // The other steps need a material too, but it is not compared with this one.
        if (s == 0) {
            layout.pointMaterial = *points->material;
        }
        // Steps of 100 and 50 points give a total of 150.
        layout.totalPoints += document.accessors[*position].count();
    }
    const Material& material = document.materials[layout.pointMaterial];
    if (!material.floats.contains(kPointSizeProperty)) {
        return failure(what + ": the point material \"" + material.name + "\" has no " +
                       kPointSizeProperty);
    }
    return layout;
}

} // namespace flowlens::gltf
