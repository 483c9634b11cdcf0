#pragma once
// Draws a mesh with a shared material. Both are handles: when the bundle they came from is
// unloaded they read empty, and the renderer draws nothing while the scene object stays.
#include "platform/assets/Material.h"
#include "platform/assets/Mesh.h"
#include "platform/engine/Component.h"

namespace flowlens {

class MeshRenderer : public ComponentOf<MeshRenderer> {
public:
    Handle<Mesh> mesh;
    Handle<Material> sharedMaterial;
    bool enabled = true;

    // Whether there is anything to draw.
    bool drawable() const { return enabled && mesh && sharedMaterial; }
};

} // namespace flowlens
