// The ImGui layer on a headless context: a label, a button that clicks, and the check mark drawn
// from the font rather than as the missing-glyph fallback.
#include "render/ui/ImGuiLayer.h"
#include "tests/render/RenderFixture.h"

namespace flowlens::render::testing {
namespace {

constexpr const char* kCheckMark = "\xE2\x9C\x93"; // U+2713
constexpr const char* kMissing = "\xE4\xB8\x80";   // U+4E00, not in the layer's glyph ranges

class ImGuiLayerTest : public RenderFixture {
protected:
    void SetUp() override {
        startRenderer(160, 64);
        auto layer = ImGuiLayer::create(GlApi::DesktopCore, {});
        ASSERT_TRUE(layer) << layer.error();
        m_layer = std::move(layer).value();
    }
    void TearDown() override {
        m_layer.reset();
        RenderFixture::TearDown();
    }

    // One frame with the given UI code, over a black background.
    template <class Ui> Image frame(Ui&& ui, UiPointer pointer = {}) {
        m_target->bind();
        m_renderer->render(DrawList{}, {m_width, m_height});
        m_layer->beginFrame({m_width, m_height}, 1.0f / 60.0f, pointer);
        m_layer->beginPanel("test", {0, 0}, {float(m_width), float(m_height)});
        ui();
        m_layer->endPanel();
        m_layer->endFrame();
        return m_target->readPixels();
    }

    Image textFrame(const char* utf8) {
        return frame([&] { m_layer->label(utf8); });
    }

    std::unique_ptr<ImGuiLayer> m_layer;
};

int litPixels(const Image& image) {
    int lit = 0;
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            lit += image.pixel(x, y)[1] > 128 ? 1 : 0;
        }
    }
    return lit;
}

int differingPixels(const Image& a, const Image& b) {
    int differing = 0;
    for (std::size_t i = 0; i < a.rgba.size(); i += 4) {
        differing += (a.rgba[i + 1] > 128) != (b.rgba[i + 1] > 128) ? 1 : 0;
    }
    return differing;
}

TEST_F(ImGuiLayerTest, CheckMarkIsDrawnFromTheFontNotAsTheFallback) {
    EXPECT_TRUE(m_layer->hasGlyph(0x2713));
    EXPECT_FALSE(m_layer->hasGlyph(0x4E00));
    const Image check = textFrame(kCheckMark);
    const Image missing = textFrame(kMissing);
    const Image fallback = textFrame("?");
    EXPECT_GT(litPixels(check), 10) << "the mark is drawn";
    // A missing glyph is drawn as the fallback; the check mark must look different from it.
    EXPECT_EQ(differingPixels(missing, fallback), 0);
    EXPECT_GT(differingPixels(check, fallback), 10);
}

TEST_F(ImGuiLayerTest, LabelAndButtonAreDrawnAndTheButtonClicks) {
    bool clicked = false;
    auto ui = [&] {
        m_layer->label("Done");
        clicked = m_layer->button("OK");
    };
    const Image idle = frame(ui);
    EXPECT_GT(litPixels(idle), 20);
    EXPECT_FALSE(clicked);
    // The button's face: ImGui's default button colour (0.26, 0.59, 0.98, alpha 0.40) over black.
    const Rgba faceColor{std::uint8_t(std::lround(0.26 * 0.4 * 255)),
                         std::uint8_t(std::lround(0.59 * 0.4 * 255)),
                         std::uint8_t(std::lround(0.98 * 0.4 * 255)), 255};
    const Blob face = findColor(idle, faceColor, 3);
    ASSERT_GT(face.count, 50);

    const UiPointer over{{float(face.minX + 3), float(face.minY + 3)}, PointerButton::Up};
    UiPointer down = over;
    down.primary = PointerButton::Down;
    frame(ui, over);
    frame(ui, down);
    EXPECT_FALSE(clicked) << "a click is reported on release";
    frame(ui, over);
    EXPECT_TRUE(clicked);
}

TEST(ImGuiLayerSetupTest, MissingFontAndGlesAreRefusedWithAText) {
    auto context = EglContext::create();
    ASSERT_TRUE(context) << context.error();
    ImGuiLayerOptions options;
    options.fontPath = "/nonexistent/font.ttf";
    auto layer = ImGuiLayer::create(GlApi::DesktopCore, options);
    ASSERT_FALSE(layer);
    EXPECT_NE(layer.error().find("/nonexistent/font.ttf cannot be read"), std::string::npos);
    auto gles = ImGuiLayer::create(GlApi::Gles3, {});
    ASSERT_FALSE(gles);
    EXPECT_NE(gles.error().find("desktop OpenGL"), std::string::npos);
}

} // namespace
} // namespace flowlens::render::testing
