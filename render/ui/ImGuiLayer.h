#pragma once
// Immediate-mode UI drawing with Dear ImGui on the renderer's GL context: begin a frame, place
// panels, labels and buttons, end the frame to draw them over whatever is in the framebuffer.
//
//   auto ui = ImGuiLayer::create(GlApi::DesktopCore, {});
//   ui->beginFrame({1280, 720}, 1.0f / 60.0f, pointer);
//   ui->beginPanel("status", {10, 10}, {300, 80});
//   ui->label("Download complete \u2713");
//   if (ui->button("OK")) { ... }
//   ui->endPanel();
//   ui->endFrame();
//
// Text is UTF-8. The font (DejaVu Sans by default) carries Basic Latin, Latin-1 and the marks the
// UI shows (U+2713 CHECK MARK, U+2717 BALLOT X, U+2022 BULLET); any other character is drawn as
// the font's fallback glyph.
//
// Ownership: owns one ImGui context and the backend's GL objects (font texture, shader, buffers).
// Thread: the GL thread with the context current, also for the destructor. ImGui keeps a global
// "current context": the layer makes its own current in every call, so one layer at a time.
// Failure: create() returns a text (font missing or unreadable, GLES context, backend failure).
// Calls out of order (a button outside a frame) are programming errors that ImGui asserts on.
#include "platform/core/Result.h"
#include "render/GlApi.h"
#include "render/Renderer.h"

#include <glm/glm.hpp>

#include <filesystem>
#include <memory>
#include <string_view>

struct ImGuiContext;
struct ImFont;

namespace flowlens::render {

struct ImGuiLayerOptions {
    std::filesystem::path fontPath = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    float fontSizePixels = 18.0f;
};

enum class PointerButton { Up, Down };

// The pointer in viewport pixels from the top-left corner (ImGui's convention).
struct UiPointer {
    glm::vec2 position{-1.0f, -1.0f};
    PointerButton primary = PointerButton::Up;
};

class ImGuiLayer {
public:
    static Result<std::unique_ptr<ImGuiLayer>> create(GlApi api, const ImGuiLayerOptions& options);
    ~ImGuiLayer();
    ImGuiLayer(const ImGuiLayer&) = delete;
    ImGuiLayer& operator=(const ImGuiLayer&) = delete;

    // deltaSeconds must be above 0 (a smaller value is taken as 1/60 s).
    void beginFrame(Viewport viewport, float deltaSeconds, const UiPointer& pointer);
    // Draws the frame's UI into the bound framebuffer, over its contents, with alpha blending.
    void endFrame();

    // A borderless, transparent panel at a position and size in pixels (top-left origin).
    void beginPanel(std::string_view name, glm::vec2 position, glm::vec2 size);
    void endPanel();
    void label(std::string_view text);
    // True in the frame the button is released over (a click).
    bool button(std::string_view text);

    // Whether the font atlas has a glyph of its own for the character (not the fallback).
    bool hasGlyph(char32_t codepoint) const;
    ImGuiContext* context() const { return m_context; }
    ImFont* font() const { return m_font; }

private:
    ImGuiLayer() = default;
    void makeCurrent() const;

    ImGuiContext* m_context = nullptr;
    ImFont* m_font = nullptr;
    bool m_backendReady = false;
};

} // namespace flowlens::render
