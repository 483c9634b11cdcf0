#pragma once
// AccessorView: a typed view of glTF accessor data inside a shared buffer (the bundle file as
// read, or a buffer built by a tool): element count, byte stride, component type, element type
// and whether integers are normalised. It holds a SharedBytes, so the bytes outlive the document.
//
// The data is exactly the bytes of the file: POSITION data is in glTF (right-handed) axes. Use
// the functions of AxisMapping.h (readEnginePositions, ...) to read it in engine axes, and
// makeGltfPositions to build a POSITION view from engine-space points.
//
// A non-empty view is only made by create(), which checks that every element lies inside the
// buffer, so element access within count() never leaves the buffer. Access beyond count() is a
// programming error and throws flowlens::IndexError.
//
// Thread: immutable; safe to read from several threads.
#include "platform/assets/gltf/ByteBuffer.h"
#include "platform/core/Result.h"

#include <glm/glm.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace flowlens::gltf {

// glTF's accessor component types, with their glTF codes.
enum class ComponentType : std::uint32_t {
    Byte = 5120,
    UnsignedByte = 5121,
    Short = 5122,
    UnsignedShort = 5123,
    UnsignedInt = 5125,
    Float = 5126,
};

enum class ElementType { Scalar, Vec2, Vec3, Vec4, Mat2, Mat3, Mat4 };

enum class Normalization { Raw, Normalized };

std::size_t componentSize(ComponentType type);
std::size_t componentCount(ElementType type);
// "SCALAR", "VEC3", ... as glTF names them.
const char* elementTypeName(ElementType type);
std::optional<ElementType> parseElementType(const std::string& name);
// The component type of a glTF code, or nothing for a code glTF does not define.
std::optional<ComponentType> componentTypeFromCode(std::uint64_t code);
const char* componentTypeName(ComponentType type);

class AccessorView {
public:
    AccessorView() = default;

    // A view of `count` elements starting at byte `offset` of `bytes`, `stride` bytes apart.
    // Fails when the elements do not fit in the buffer, the stride is smaller than an element,
    // the count is zero, or Normalized is given for floats or 32-bit integers.
    static Result<AccessorView> create(SharedBytes bytes, std::size_t offset, std::size_t count,
                                       std::size_t stride, ComponentType componentType,
                                       ElementType elementType, Normalization normalization);

    // A view whose data is not at hand yet: a time step of a bundle read by ranges, before the
    // step is read (GlbHead). It tells its count and layout; its elements cannot be read
    // (elementData() throws) until GlbHead::decodeStep() gives the bound view.
    static AccessorView unbound(std::size_t count, std::size_t stride, ComponentType componentType,
                                ElementType elementType, Normalization normalization);

    // Tightly packed views over a new buffer holding a copy of `values` (for tools and tests).
    // values.size() must be a non-zero multiple of the element's component count; otherwise an
    // empty view is returned.
    static AccessorView fromFloats(std::span<const float> values, ElementType elementType);
    static AccessorView fromUnsignedBytes(std::span<const std::uint8_t> values,
                                          ElementType elementType, Normalization normalization);

    bool empty() const { return m_count == 0; }
    // Whether the elements can be read (false only for an unbound() view).
    bool bound() const { return m_count == 0 || m_bytes != nullptr; }
    std::size_t count() const { return m_count; }
    std::size_t stride() const { return m_stride; }
    std::size_t offset() const { return m_offset; }
    ComponentType componentType() const { return m_componentType; }
    ElementType elementType() const { return m_elementType; }
    Normalization normalization() const { return m_normalization; }
    std::size_t componentCount() const { return gltf::componentCount(m_elementType); }
    std::size_t elementSize() const { return componentSize(m_componentType) * componentCount(); }
    const SharedBytes& bytes() const { return m_bytes; }

    // The first byte of element i inside the shared buffer.
    const std::byte* elementData(std::size_t i) const;
    // Component c of element i as a float: normalised integers map to [0, 1] (unsigned) or
    // [-1, 1] (signed), raw integers to their value.
    float component(std::size_t i, std::size_t c) const;
    // The first three components of element i (components the type lacks read as 0).
    glm::vec3 vec3(std::size_t i) const;
    // The first four components of element i; a missing fourth reads as `missingW`.
    glm::vec4 vec4(std::size_t i, float missingW = 1.0f) const;
    // The file's "min" and "max" of each component, as stated (raw component values: integers
    // for integer types, before normalisation); empty when the file gives none.
    const std::vector<float>& statedMin() const { return m_statedMin; }
    const std::vector<float>& statedMax() const { return m_statedMax; }
    void setStatedBounds(std::vector<float> min, std::vector<float> max) {
        m_statedMin = std::move(min);
        m_statedMax = std::move(max);
    }

    // An unsigned integer scalar element (for index data).
    std::uint32_t unsignedValue(std::size_t i) const;

private:
    SharedBytes m_bytes;
    std::size_t m_offset = 0;
    std::size_t m_count = 0;
    std::size_t m_stride = 0;
    ComponentType m_componentType = ComponentType::Float;
    ElementType m_elementType = ElementType::Scalar;
    Normalization m_normalization = Normalization::Raw;
    std::vector<float> m_statedMin;
    std::vector<float> m_statedMax;
};

} // namespace flowlens::gltf
