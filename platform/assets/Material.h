#pragma once
// A material: a shader name and float, colour and texture properties by name, shared by every
// renderer that uses it (writing a property affects all of them).
//
// The main colour is the colour property "_Color" (opaque white until set); the main texture is
// "_MainTex". Reading a float that was never set gives 0.
// Thread: frame thread only.
#include "platform/assets/Texture.h"
#include "platform/core/Handle.h"
#include "platform/core/Math.h"
#include "platform/engine/Asset.h"

#include <map>
#include <string>

namespace flowlens {

class Material : public Asset {
public:
    explicit Material(std::string name, std::string shaderName = "Unlit/Color")
        : Asset(std::move(name)), m_shaderName(std::move(shaderName)) {}

    const std::string& shaderName() const { return m_shaderName; }
    void setShaderName(std::string shader) { m_shaderName = std::move(shader); }

    bool hasFloat(const std::string& property) const { return m_floats.count(property) != 0; }
    float getFloat(const std::string& property) const {
        const auto it = m_floats.find(property);
        return it == m_floats.end() ? 0.0f : it->second;
    }
    void setFloat(const std::string& property, float value) { m_floats[property] = value; }
    const std::map<std::string, float>& floats() const { return m_floats; }

    Color getColor(const std::string& property) const {
        const auto it = m_colors.find(property);
        return it == m_colors.end() ? Color{1, 1, 1, 1} : it->second;
    }
    void setColor(const std::string& property, Color value) { m_colors[property] = value; }
    Color color() const { return getColor("_Color"); }
    void setColor(Color value) { setColor("_Color", value); }

    Handle<Texture> getTexture(const std::string& property) const {
        const auto it = m_textures.find(property);
        return it == m_textures.end() ? Handle<Texture>() : it->second;
    }
    void setTexture(const std::string& property, Handle<Texture> texture) {
        m_textures[property] = std::move(texture);
    }

private:
    std::string m_shaderName;
    std::map<std::string, float> m_floats;
    std::map<std::string, Color> m_colors;
    std::map<std::string, Handle<Texture>> m_textures;
};

} // namespace flowlens
