#pragma once
// Draws the scene's retained UI (platform/ui) with Dear ImGui over the frame: every active canvas
// in sortingOrder, its active elements at their RectTransform::screenRect(), scaled from the
// engine's screen to the surface. The rules (docs/renderer.md, "Retained UI"):
//
//   Image     a filled rectangle in its colour, or the texture of shownTexture() stretched over
//             the rectangle (an RGBA8 GL texture with mipmaps, uploaded again when
//             Texture::version() changes, freed when the texture is gone); a rounded frame when
//             `outline` is set.
//   Text      its text in DejaVu Sans at fontSize × the canvas scale, wrapped to the rectangle's
//             width, aligned by `alignment`, centred vertically, in its colour; a text that does
//             not fit is drawn smaller, down to kSmallestTextScale of its size, and what still
//             does not fit is cut at the rectangle.
//   Button    its Image (a light default box without one); its label is a child Text.
//   Dropdown  a box with the selected entry's text (drawn here: author no label child); while
//             `expanded`, the list of entries below it, the selected one highlighted, on top of
//             every canvas.
//   Slider    a track with the filled part and a round handle at normalizedValue().
//   Toggle    a box at the left of its rectangle with a check mark when on; its label is a child.
//   CanvasGroup alphas multiply every colour below them.
//
// Modes: create() draws with ImGui's OpenGL3 backend on the current desktop GL context;
// createWithoutGl() lays out and builds ImGui's draw lists only (no GL call), for benchmarks.
//
// Ownership: owns one ImGui context, its font atlas and the GL textures of shown images. Refers to
// no scene object between frames (textures are tracked by handle).
// Thread: the GL thread with the context current, also for the destructor. ImGui's current
// context is set for each call and restored after it.
// Failure: create() returns a text (font missing or unreadable, GLES context, backend failure).
#include "platform/core/Result.h"
#include "render/GlApi.h"
#include "render/scene/FrameOverlay.h"
#include "render/ui/UiLayout.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

struct ImGuiContext;
struct ImFont;
struct ImDrawList;

namespace flowlens {
class Texture;
enum class TextAlignment;
} // namespace flowlens

namespace flowlens::render::ui {

struct UiRendererOptions {
    std::filesystem::path fontPath = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    // The font is rasterised at these pixel sizes; a text is drawn from the nearest size at or
    // above its own (the largest for bigger texts), scaled to its size.
    std::vector<float> fontSizes = {16.0f, 24.0f, 32.0f, 48.0f, 64.0f};
};

// How a text is drawn in its box: the font size it is drawn at (its own, or smaller where it
// would not fit), its lines, and the size they take, in the pixels it was measured in.
struct TextExtent {
    float fontPixels = 0.0f;
    int lines = 0;
    float width = 0.0f;
    float height = 0.0f;
    // False when the text does not fit even at the smallest size (it is then cut at the box).
    bool fits = true;
};

// What the last frame built.
struct UiFrameStats {
    std::size_t elements = 0;
    std::size_t vertices = 0;
    std::size_t indices = 0;
};

class UiRenderer final : public FrameOverlay {
public:
    // The smallest a text is drawn, as a share of its own size, to fit its rectangle.
    static constexpr float kSmallestTextScale = 0.6f;

    // On the current context, which must be desktop GL (the Debian build of ImGui's OpenGL3
    // backend speaks GLSL 3.30; GLES is refused with a text).
    static Result<std::unique_ptr<UiRenderer>> create(GlApi api,
                                                      const UiRendererOptions& options = {});
    static Result<std::unique_ptr<UiRenderer>>
    createWithoutGl(const UiRendererOptions& options = {});
    ~UiRenderer() override;
    UiRenderer(const UiRenderer&) = delete;
    UiRenderer& operator=(const UiRenderer&) = delete;

    // Lays out and builds the frame's UI, then (with GL) draws it over the bound framebuffer.
    void renderOverlay(Scene& scene, Viewport viewport) override;
    // Lays out and builds the draw lists only.
    UiFrameStats build(Scene& scene, Viewport viewport);
    // What the last renderOverlay() drew.
    const UiFrameStats& lastStats() const { return m_lastStats; }

    const UiLayout& layout() const { return m_layout; }
    // How `text` is drawn `fontPixels` high into a box of `box` pixels (no padding).
    TextExtent measureText(std::string_view text, Vec2 box, float fontPixels) const;
    // Whether the font has a glyph of its own for the character (not the fallback).
    bool hasGlyph(char32_t codepoint) const;
    // GL textures held for shown images.
    std::size_t textureCount() const { return m_textures.size(); }

private:
    struct TextureEntry;
    enum class Mode { Gl, WithoutGl };

    static Result<std::unique_ptr<UiRenderer>> make(Mode mode, const UiRendererOptions& options);
    UiRenderer() = default;
    void drawElement(ImDrawList& list, const UiElement& element);
    void drawOpenList(ImDrawList& list, const UiElement& element);
    // `rect` in surface pixels (x0, y0, x1, y1 as ImGui's corners).
    void drawText(ImDrawList& list, std::string_view text, const Vec4& rect, float fontPixels,
                  TextAlignment alignment, std::uint32_t color, float padding);
    // The ImGui texture id of a texture, uploading it when new or changed (with GL).
    void* textureId(const Texture& texture);
    void releaseGoneTextures();
    // Draws an image once, into a small target of its own (see the definition).
    void warmUpImages();
    const ImFont* fontFor(float pixels) const;
    using Lines = std::vector<std::pair<const char*, const char*>>;
    TextExtent measureLines(std::string_view text, float fontPixels, float wrapWidth,
                            Lines& lines) const;
    TextExtent fitText(std::string_view text, Vec2 box, float fontPixels, Lines& lines) const;
    // Engine screen rectangle (bottom-left origin) to surface pixels (top-left origin).
    void toSurface(const Rect& r, float& x0, float& y0, float& x1, float& y1) const;

    Mode m_mode = Mode::Gl;
    UiFrameStats m_lastStats;
    ImGuiContext* m_context = nullptr;
    std::vector<std::pair<float, ImFont*>> m_fonts;
    bool m_backendReady = false;
    UiLayout m_layout;
    std::vector<std::unique_ptr<TextureEntry>> m_textures;
    // Texture ids handed to ImGui without GL (1 is the font atlas).
    std::intptr_t m_lastStandInId = 1;
    // Per frame: surface pixels per engine screen pixel.
    float m_scaleX = 1.0f;
    float m_scaleY = 1.0f;
    float m_screenHeight = 0.0f;
    // Line breaks of the text being drawn (kept to spare allocations).
    std::vector<std::pair<const char*, const char*>> m_lines;
};

} // namespace flowlens::render::ui
