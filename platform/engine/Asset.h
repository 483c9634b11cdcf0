#pragma once
// Assets: meshes, materials, textures and other data that scene objects use but do not own.
//
// An asset belongs to whoever loaded or authored it (a dataset bundle, or a scene for authored
// ones); everybody else holds a Handle<...> to it, which reads empty once its owner destroys it
// (for example when a bundle is unloaded). Assets are shared, never copied, by instantiation.
#include "platform/core/Handle.h"

#include <string>

namespace flowlens {

class Asset : public Lifetime {
public:
    explicit Asset(std::string name) : m_name(std::move(name)) {}
    Asset(const Asset&) = delete;
    Asset& operator=(const Asset&) = delete;

    const std::string& name() const { return m_name; }
    void setName(std::string name) { m_name = std::move(name); }

private:
    std::string m_name;
};

} // namespace flowlens
