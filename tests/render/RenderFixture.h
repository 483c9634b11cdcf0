#pragma once
// A headless context, a renderer and an offscreen target for renderer tests, plus the pinhole
// projection the tests compute expectations with (written out here, not taken from the renderer).
#include "render/Renderer.h"
#include "render/egl/EglContext.h"
#include "render/gl/OffscreenTarget.h"

#include <gtest/gtest.h>

#include <glm/glm.hpp>

#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>

namespace flowlens::render::testing {

using Rgba = std::array<std::uint8_t, 4>;

class RenderFixture : public ::testing::Test {
protected:
    void startRenderer(int width, int height, GlApi api = GlApi::DesktopCore) {
        auto context = EglContext::create(api);
        ASSERT_TRUE(context) << context.error();
        m_context = std::move(context).value();
        auto renderer = Renderer::create(api);
        ASSERT_TRUE(renderer) << renderer.error();
        m_renderer = std::move(renderer).value();
        auto target = gl::OffscreenTarget::create(width, height);
        ASSERT_TRUE(target) << target.error();
        m_target = std::move(target).value();
        m_width = width;
        m_height = height;
    }

    void SetUp() override { startRenderer(128, 96); }

    void TearDown() override {
        m_target.reset();
        m_renderer.reset();
        m_context.reset();
    }

    // Draws the list and reads the frame back; the frame must raise no error.
    Image draw(const DrawList& list) {
        m_target->bind();
        const FrameReport report = m_renderer->render(list, {m_width, m_height});
        EXPECT_TRUE(report.errors.empty()) << report.errors.front();
        return m_target->readPixels();
    }

    // Where a camera-space point (engine convention: +z forward) lands, in pixels from the
    // top-left corner, for the default camera (60° vertical field of view, the frame's aspect).
    glm::vec2 pixelOf(glm::vec3 cameraSpace, float fovDegrees = 60.0f) const {
        const float t = std::tan(glm::radians(fovDegrees) * 0.5f);
        const float aspect = float(m_width) / float(m_height);
        const float ndcX = cameraSpace.x / (cameraSpace.z * t * aspect);
        const float ndcY = cameraSpace.y / (cameraSpace.z * t);
        return {(ndcX + 1.0f) * 0.5f * float(m_width), (1.0f - ndcY) * 0.5f * float(m_height)};
    }

    // Diameter in pixels of a world-space diameter seen at `distance`.
    float pixelDiameter(float diameter, float distance, float fovDegrees = 60.0f) const {
        return diameter * float(m_height) /
               (2.0f * distance * std::tan(glm::radians(fovDegrees) * 0.5f));
    }

    std::unique_ptr<EglContext> m_context;
    std::unique_ptr<Renderer> m_renderer;
    std::unique_ptr<gl::OffscreenTarget> m_target;
    int m_width = 0;
    int m_height = 0;
};

inline bool near(const Rgba& a, const Rgba& b, int tolerance = 2) {
    for (std::size_t i = 0; i < 4; ++i) {
        if (std::abs(int(a[i]) - int(b[i])) > tolerance) {
            return false;
        }
    }
    return true;
}

// Appended piece by piece: GCC 12 at -O3 warns falsely (-Wrestrict) on "(" + std::string.
inline std::string text(const Rgba& c) {
    std::string out(1, '(');
    for (std::size_t i = 0; i < 4; ++i) {
        out += std::to_string(c[i]);
        out += i < 3 ? ", " : ")";
    }
    return out;
}

// The bounding box and centre of the pixels of one colour.
struct Blob {
    int count = 0;
    int minX = 1 << 30, maxX = -1, minY = 1 << 30, maxY = -1;
    double sumX = 0, sumY = 0;
    glm::vec2 centre() const { return {float(sumX / count) + 0.5f, float(sumY / count) + 0.5f}; }
    int width() const { return maxX - minX + 1; }
    int height() const { return maxY - minY + 1; }
};

inline Blob findColor(const Image& image, const Rgba& color, int tolerance = 8) {
    Blob blob;
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            if (near(image.pixel(x, y), color, tolerance)) {
                ++blob.count;
                blob.minX = std::min(blob.minX, x);
                blob.maxX = std::max(blob.maxX, x);
                blob.minY = std::min(blob.minY, y);
                blob.maxY = std::max(blob.maxY, y);
                blob.sumX += x;
                blob.sumY += y;
            }
        }
    }
    return blob;
}

} // namespace flowlens::render::testing
