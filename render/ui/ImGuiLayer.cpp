/*
 * Sets up one ImGui context with its font and OpenGL3 backend, then turns a sequence of calls into
 * one frame of UI drawing. beginFrame() hands ImGui the size, time step and pointer, the panel,
 * label and button calls record into the frame, and endFrame() renders what was recorded. ImGui
 * works on a global current context, so these calls first make the layer's own one current.
 * Widgets belong between beginPanel() and endPanel(), inside a frame.
 */
#include "render/ui/ImGuiLayer.h"

#include "render/ui/ImGuiBackendApi.h"

#include <imgui.h>

#include <backends/imgui_impl_opengl3.h>

#include <fstream>
#include <string>

namespace flowlens::render {
namespace {

// Pairs of first and last code point, ending in 0; ImGui keeps the pointer, so it is static.
constexpr ImWchar kGlyphRanges[] = {
    0x0020, 0x00FF, // Basic Latin, Latin-1
    0x2022, 0x2022, // bullet
    0x2026, 0x2026, // ellipsis
    0x2713, 0x2713, // check mark
    0x2717, 0x2717, // ballot x
    0,
};

} // namespace

Result<std::unique_ptr<ImGuiLayer>> ImGuiLayer::create(GlApi api,
                                                       const ImGuiLayerOptions& options) {
    if (api != kImGuiApi) {
        return failure(std::string("the UI layer needs ") + kImGuiApiText);
    }
    // ImGui asserts on a font file it cannot open; check first to fail with a text instead.
    std::ifstream probe(options.fontPath, std::ios::binary);
    // An empty file, or a directory on Linux, can open and still yield no byte, so one byte is
    // peeked as well.
    if (!probe || probe.peek() == std::ifstream::traits_type::eof()) {
        return failure("the UI font " + options.fontPath.string() + " cannot be read");
    }
    probe.close();
    // The negated comparison refuses NaN along with zero and negative sizes.
    if (!(options.fontSizePixels > 0.0f)) {
        return failure("the UI font size must be above 0 pixels");
    }

    std::unique_ptr<ImGuiLayer> layer(new ImGuiLayer);
    ImGuiContext* previous = ImGui::GetCurrentContext();
    layer->m_context = ImGui::CreateContext();
    ImGui::SetCurrentContext(layer->m_context);
    ImGuiIO& io = ImGui::GetIO();
    // No imgui.ini or log file in the working directory.
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    layer->m_font = io.Fonts->AddFontFromFileTTF(options.fontPath.c_str(), options.fontSizePixels,
                                                 nullptr, kGlyphRanges);
    if (layer->m_font == nullptr || !io.Fonts->Build()) {
        const std::string error = "the UI font " + options.fontPath.string() + " is not a font";
        ImGui::SetCurrentContext(previous);
        return failure(error);
    }
    if (!ImGui_ImplOpenGL3_Init(kImGuiGlslVersion)) {
        ImGui::SetCurrentContext(previous);
        return failure("the ImGui OpenGL3 backend did not start");
    }
    // Set only after the backend has started: the destructor also runs on the failure returns
    // above and must not shut down a backend that was never initialised.
    layer->m_backendReady = true;
    return Result<std::unique_ptr<ImGuiLayer>>(std::move(layer));
}

ImGuiLayer::~ImGuiLayer() {
    if (m_context == nullptr) {
        return;
    }
    makeCurrent();
    // The backend keeps its data in the current context, so it shuts down before that context is
    // destroyed.
    if (m_backendReady) {
        ImGui_ImplOpenGL3_Shutdown();
    }
    ImGui::DestroyContext(m_context);
}

void ImGuiLayer::makeCurrent() const {
    ImGui::SetCurrentContext(m_context);
}

void ImGuiLayer::beginFrame(Viewport viewport, float deltaSeconds, const UiPointer& pointer) {
    makeCurrent();
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(float(viewport.width), float(viewport.height));
    // The viewport is already in framebuffer pixels, so ImGui must not scale its coordinates
    // again.
    io.DisplayFramebufferScale = ImVec2(1.0f, 1.0f);
    io.DeltaTime = deltaSeconds > 0.0f ? deltaSeconds : 1.0f / 60.0f;
    io.MousePos = ImVec2(pointer.position.x, pointer.position.y);
    io.MouseDown[0] = pointer.primary == PointerButton::Down;
    ImGui_ImplOpenGL3_NewFrame();
    // Reads the io fields set above to work out hovering and clicks, so they have to be filled in
    // first.
    ImGui::NewFrame();
}

void ImGuiLayer::endFrame() {
    makeCurrent();
    ImGui::Render();
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
}

void ImGuiLayer::beginPanel(std::string_view name, glm::vec2 position, glm::vec2 size) {
    makeCurrent();
    ImGui::SetNextWindowPos(ImVec2(position.x, position.y));
    ImGui::SetNextWindowSize(ImVec2(size.x, size.y));
    const std::string title(name);
    // The title is also the window's identity across frames. Begin's result can be ignored because
    // End() is due either way.
    ImGui::Begin(title.c_str(), nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground |
                     ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings);
}

void ImGuiLayer::endPanel() {
    makeCurrent();
    ImGui::End();
}

void ImGuiLayer::label(std::string_view text) {
    makeCurrent();
    // Passing the end pointer lets a view without a terminating null be drawn without a copy.
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
}

bool ImGuiLayer::button(std::string_view text) {
    makeCurrent();
    const std::string title(text);
    return ImGui::Button(title.c_str());
}

bool ImGuiLayer::hasGlyph(char32_t codepoint) const {
    // Cast to 16 bits, U+12713 would become 0x2713 and wrongly report the check mark's glyph.
    if (codepoint > 0xFFFF) {
        // This ImGui build stores 16-bit characters.
        return false;
    }
    return m_font->FindGlyphNoFallback(ImWchar(codepoint)) != nullptr;
}

} // namespace flowlens::render
