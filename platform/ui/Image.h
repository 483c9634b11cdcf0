#pragma once
// An image: a rectangle filled with a colour, or showing a material's "_MainTex" texture (the
// legend bar), or a texture given directly.
#include "platform/assets/Material.h"
#include "platform/engine/Component.h"

namespace flowlens {

class Image : public ComponentOf<Image> {
public:
    Color color{1, 1, 1, 1};
    Handle<Material> material;
    Handle<Texture> texture;
    // Drawn as a rounded frame instead of a filled rectangle (the screen anchors' look).
    bool outline = false;

    // The texture to show: the direct one, else the material's main texture; empty for a plain
    // colour.
    Handle<Texture> shownTexture() const {
        if (texture) {
            return texture;
        }
        if (const Material* m = material.get()) {
            return m->getTexture("_MainTex");
        }
        return {};
    }
};

} // namespace flowlens
