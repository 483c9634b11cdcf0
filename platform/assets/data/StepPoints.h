#pragma once
// StepPoints: what an importer hands to pack for one time step, whatever the input's format:
// the points in glTF/PLY axes (right-handed, as written), their colours and the asked-for scalar.
//
// Kept plain so that every importer (the program's own PLY reader, the VTK input module) fills
// the same struct; cells or triangles of a surface, or more arrays per point, are further
// members beside these, left empty by importers that do not give them.
#include <glm/glm.hpp>

#include <vector>

namespace flowlens::data {

// Whether an importer reads the points' own colours.
enum class PointColors { Ignore, IfPresent, Required };

struct StepPoints {
    std::vector<glm::vec3> positions;
    // One per point, each channel from 0 to 1; empty when the input has no colours or they were
    // not asked for.
    std::vector<glm::vec3> colors;
    // One per point when a scalar was asked for; empty otherwise.
    std::vector<float> scalar;
    // The further fields asked for (ImportRequest::fields), in that order, one value per point
    // each; empty when none were asked for.
    std::vector<std::vector<float>> fields;
};

} // namespace flowlens::data
