/*
 * Checks the layout of glTF accessor data once and then reads its elements as floats, vectors or
 * unsigned integers. The factories that take data go through create(), which does the range
 * arithmetic, so a later read only has to compare its index with the count. Reads find their
 * address through elementData(); component() decodes on top of it and serves vec3(), vec4() and
 * the fallback of unsignedValue(). The size tables feed both the range check and the address of a
 * component, so a wrong size there would break both.
 */
#include "platform/assets/gltf/AccessorView.h"

#include "platform/core/Errors.h"

#include <algorithm>
#include <cstring>

namespace flowlens::gltf {

namespace {

// Copies the bytes instead of casting the pointer: create() does not ask for an aligned offset or
// stride, and reading a T through a misaligned pointer is undefined.
template <class T> T load(const std::byte* p) {
    T value;
    std::memcpy(&value, p, sizeof(T));
    return value;
}

} // namespace

std::size_t componentSize(ComponentType type) {
    switch (type) {
    case ComponentType::Byte:
    case ComponentType::UnsignedByte:
        return 1;
    case ComponentType::Short:
    case ComponentType::UnsignedShort:
        return 2;
    case ComponentType::UnsignedInt:
    case ComponentType::Float:
        return 4;
    }
    // Reached only by a value that is none of the enumerators.
    return 4;
}

std::size_t componentCount(ElementType type) {
    switch (type) {
    case ElementType::Scalar:
        return 1;
    case ElementType::Vec2:
        return 2;
    case ElementType::Vec3:
        return 3;
    case ElementType::Vec4:
    case ElementType::Mat2:
        return 4;
    case ElementType::Mat3:
        return 9;
    case ElementType::Mat4:
        return 16;
    }
    return 1;
}

const char* elementTypeName(ElementType type) {
    switch (type) {
    case ElementType::Scalar:
        return "SCALAR";
    case ElementType::Vec2:
        return "VEC2";
    case ElementType::Vec3:
        return "VEC3";
    case ElementType::Vec4:
        return "VEC4";
    case ElementType::Mat2:
        return "MAT2";
    case ElementType::Mat3:
        return "MAT3";
    case ElementType::Mat4:
        return "MAT4";
    }
    return "SCALAR";
}

// Compares with the names elementTypeName() gives, so both directions share one table. The match
// is exact: "vec3" in lower case gives nothing.
std::optional<ElementType> parseElementType(const std::string& name) {
    for (ElementType type :
         {ElementType::Scalar, ElementType::Vec2, ElementType::Vec3, ElementType::Vec4,
          ElementType::Mat2, ElementType::Mat3, ElementType::Mat4}) {
        if (name == elementTypeName(type)) {
            return type;
        }
    }
    return std::nullopt;
}

// The enumerators carry glTF's codes as their values, so a cast is enough once the code is known
// to be listed. 5124 is a gap in the list and gives nothing.
std::optional<ComponentType> componentTypeFromCode(std::uint64_t code) {
    switch (code) {
    case 5120:
    case 5121:
    case 5122:
    case 5123:
    case 5125:
    case 5126:
        return static_cast<ComponentType>(code);
    default:
        return std::nullopt;
    }
}

const char* componentTypeName(ComponentType type) {
    switch (type) {
    case ComponentType::Byte:
        return "BYTE";
    case ComponentType::UnsignedByte:
        return "UNSIGNED_BYTE";
    case ComponentType::Short:
        return "SHORT";
    case ComponentType::UnsignedShort:
        return "UNSIGNED_SHORT";
    case ComponentType::UnsignedInt:
        return "UNSIGNED_INT";
    case ComponentType::Float:
        return "FLOAT";
    }
    return "FLOAT";
}

// The checks build on each other: the buffer is known to exist before its size is read, and the
// count is known not to be 0 before 1 is taken from it.
Result<AccessorView> AccessorView::create(SharedBytes bytes, std::size_t offset, std::size_t count,
                                          std::size_t stride, ComponentType componentType,
                                          ElementType elementType, Normalization normalization) {
    if (!bytes) {
        return failure("accessor view without a buffer");
    }
    if (count == 0) {
        return failure("accessor view with a count of 0");
    }
    const std::size_t elementSize =
        componentSize(componentType) * gltf::componentCount(elementType);
    // An element has at least one byte, so this also rules out a stride of 0, by which the range
    // check below divides.
    if (stride < elementSize) {
        return failure("stride " + std::to_string(stride) + " is smaller than the element size " +
                       std::to_string(elementSize));
    }
    // component() has no scaling for these two types and would hand out their raw values.
    if (normalization == Normalization::Normalized &&
        (componentType == ComponentType::Float || componentType == ComponentType::UnsignedInt)) {
        return failure(std::string("normalized is not allowed for ") +
                       componentTypeName(componentType));
    }
    // offset + stride * (count - 1) + elementSize <= size, without overflow.
    const std::size_t size = bytes->size();
    // Each subtraction is guarded by the test before it, so none wraps below 0. With size 100,
    // offset 4, elements of 12 bytes and stride 16, (100 - 4 - 12) / 16 is 5, so up to 6 elements
    // fit: the last starts at 84 and ends at 96. The last element needs its own 12 bytes only, not
    // a whole stride.
    if (offset > size || elementSize > size - offset ||
        (count - 1) > (size - offset - elementSize) / stride) {
        return failure(std::to_string(count) + " elements of " + std::to_string(elementSize) +
                       " bytes, " + std::to_string(stride) + " bytes apart from offset " +
                       std::to_string(offset) + ", do not fit in " + std::to_string(size) +
                       " bytes");
    }
    AccessorView view;
    view.m_bytes = std::move(bytes);
    view.m_offset = offset;
    view.m_count = count;
    view.m_stride = stride;
    view.m_componentType = componentType;
    view.m_elementType = elementType;
    view.m_normalization = normalization;
    return view;
}

// Nothing is checked here: count and stride are taken as given. The buffer pointer stays null,
// which is what elementData() tests for.
AccessorView AccessorView::unbound(std::size_t count, std::size_t stride,
                                   ComponentType componentType, ElementType elementType,
                                   Normalization normalization) {
    AccessorView view;
    view.m_count = count;
    view.m_stride = stride;
    view.m_componentType = componentType;
    view.m_elementType = elementType;
    view.m_normalization = normalization;
    return view;
}

// Six floats as Vec3 give 2 elements, 12 bytes apart; seven floats give an empty view.
AccessorView AccessorView::fromFloats(std::span<const float> values, ElementType elementType) {
    const std::size_t n = gltf::componentCount(elementType);
    if (values.empty() || values.size() % n != 0) {
        return {};
    }
    auto bytes = copyBytes(std::as_bytes(values));
    auto view = create(std::move(bytes), 0, values.size() / n, n * sizeof(float),
                       ComponentType::Float, elementType, Normalization::Raw);
    // A failure of create() becomes the same empty view, so its text is lost to the caller.
    return view ? std::move(view).value() : AccessorView{};
}

AccessorView AccessorView::fromUnsignedBytes(std::span<const std::uint8_t> values,
                                             ElementType elementType, Normalization normalization) {
    const std::size_t n = gltf::componentCount(elementType);
    if (values.empty() || values.size() % n != 0) {
        return {};
    }
    auto bytes = copyBytes(std::as_bytes(values));
    // The stride is the bare component count: Vec3 elements lie 3 bytes apart, without padding.
    auto view = create(std::move(bytes), 0, values.size() / n, n, ComponentType::UnsignedByte,
                       elementType, normalization);
    return view ? std::move(view).value() : AccessorView{};
}

const std::byte* AccessorView::elementData(std::size_t i) const {
    // Tested before the buffer: a default view has a count of 0 and stops here for any index, so a
    // null buffer further down means an unbound view.
    if (i >= m_count) {
        throw IndexError("AccessorView::elementData: element " + std::to_string(i) +
                         " of a view with " + std::to_string(m_count) + " elements");
    }
    if (!m_bytes) {
        throw IndexError("AccessorView::elementData: the view's data has not been read yet");
    }
    // create() has shown that the last element ends inside the buffer, so for an index below the
    // count neither the product nor the sum can overflow.
    return m_bytes->data() + m_offset + i * m_stride;
}

float AccessorView::component(std::size_t i, std::size_t c) const {
    // elementData() checks only the element index; a component index too large would read into the
    // next element or past the buffer.
    if (c >= componentCount()) {
        throw IndexError("AccessorView::component: component " + std::to_string(c) + " of a " +
                         elementTypeName(m_elementType) + " element");
    }
    const std::byte* p = elementData(i) + c * componentSize(m_componentType);
    const bool normalized = m_normalization == Normalization::Normalized;
    switch (m_componentType) {
    case ComponentType::Float:
        return load<float>(p);
    case ComponentType::UnsignedByte: {
        const float v = load<std::uint8_t>(p);
        return normalized ? v / 255.0f : v;
    }
    case ComponentType::Byte: {
        const float v = load<std::int8_t>(p);
        // Two's complement has one more negative value: -128 / 127 is about -1.008, so the clamp
        // makes both -128 and -127 read as -1.
        return normalized ? std::max(v / 127.0f, -1.0f) : v;
    }
    case ComponentType::UnsignedShort: {
        const float v = load<std::uint16_t>(p);
        return normalized ? v / 65535.0f : v;
    }
    case ComponentType::Short: {
        const float v = load<std::int16_t>(p);
        // As for bytes: -32768 and -32767 both read as -1.
        return normalized ? std::max(v / 32767.0f, -1.0f) : v;
    }
    case ComponentType::UnsignedInt:
        // A float holds whole numbers exactly only up to 16,777,216; larger ones may be rounded
        // here. unsignedValue() gives them exactly.
        return static_cast<float>(load<std::uint32_t>(p));
    }
    return 0.0f;
}

glm::vec3 AccessorView::vec3(std::size_t i) const {
    glm::vec3 v(0.0f);
    // Every element type has at least one component, so the loop runs at least once and a bad
    // index throws rather than giving zeros.
    const std::size_t n = std::min<std::size_t>(3, componentCount());
    for (std::size_t c = 0; c < n; ++c) {
        v[static_cast<glm::length_t>(c)] = component(i, c);
    }
    return v;
}

glm::vec4 AccessorView::vec4(std::size_t i, float missingW) const {
    // missingW survives only when the type has fewer than four components: a Vec3 of (1, 2, 3)
    // gives (1, 2, 3, 1) by default.
    glm::vec4 v(0.0f, 0.0f, 0.0f, missingW);
    const std::size_t n = std::min<std::size_t>(4, componentCount());
    for (std::size_t c = 0; c < n; ++c) {
        v[static_cast<glm::length_t>(c)] = component(i, c);
    }
    return v;
}

// Reads only the first component of the element. Unsigned types come back as stored, even in a
// normalized view: a byte of 255 gives 255, not 1.
std::uint32_t AccessorView::unsignedValue(std::size_t i) const {
    const std::byte* p = elementData(i);
    switch (m_componentType) {
    case ComponentType::UnsignedByte:
        return load<std::uint8_t>(p);
    case ComponentType::UnsignedShort:
        return load<std::uint16_t>(p);
    case ComponentType::UnsignedInt:
        return load<std::uint32_t>(p);
    default:
        // Signed and float data goes through component(), so normalization applies here. Negative
        // values become 0 first, since converting them to an unsigned type is undefined; fractions
        // are cut off, so 2.7 gives 2 and -3 gives 0.
        return static_cast<std::uint32_t>(std::max(0.0f, component(i, 0)));
    }
}

} // namespace flowlens::gltf
