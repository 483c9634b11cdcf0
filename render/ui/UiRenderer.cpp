/*
 * Turns the laid-out UI elements of a scene into one ImGui background draw list per frame and, in
 * GL mode, draws it over the bound framebuffer. build() refreshes the layout, frees textures whose
 * source is gone, sets the scale from engine screen to surface, then draws the elements and, after
 * them, the open dropdown lists. Text is wrapped, measured and shrunk to fit before drawText()
 * places it, with the line breaks passed on in m_lines. Image ids come from a cache that uploads
 * on first use and on a version change.
 */
#include "render/ui/UiRenderer.h"

#include "platform/assets/Texture.h"
#include "platform/engine/SceneObject.h"
#include "platform/ui/Button.h"
#include "platform/ui/Canvas.h"
#include "platform/ui/Dropdown.h"
#include "platform/ui/Image.h"
#include "platform/ui/Slider.h"
#include "platform/ui/Text.h"
#include "platform/ui/Toggle.h"
#include "render/gl/Gl.h"
#include "render/gl/OffscreenTarget.h"
#include "render/ui/ImGuiBackendApi.h"

#include <imgui.h>

#include <backends/imgui_impl_opengl3.h>

#ifdef __EMSCRIPTEN__
#include "render/ui/ImGuiWebGl.h"
#endif

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <fstream>

namespace flowlens::render::ui {
namespace {

// Pairs of first and last code point, ending in 0; ImGui keeps the pointer, so it is static.
constexpr ImWchar kGlyphRanges[] = {
    0x0020, 0x00FF, // Basic Latin, Latin-1
    0x2022, 0x2022, // bullet
    0x21BB, 0x21BB, // clockwise open circle arrow (the reconnect symbol)
    0x2026, 0x2026, // ellipsis
    0x2713, 0x2713, // check mark (downloaded datasets in the dropdown)
    0x2717, 0x2717, // ballot x
    0,
};

constexpr Color kDefaultButton{0.92f, 0.92f, 0.92f, 1.0f};
constexpr Color kBoxFill{1.0f, 1.0f, 1.0f, 1.0f};
constexpr Color kBoxBorder{0.55f, 0.55f, 0.55f, 1.0f};
constexpr Color kCaption{0.2f, 0.2f, 0.2f, 1.0f};
constexpr Color kSelectedEntry{0.78f, 0.87f, 1.0f, 1.0f};
constexpr Color kTrack{0.75f, 0.75f, 0.75f, 1.0f};
constexpr Color kTrackFill{0.26f, 0.52f, 0.96f, 1.0f};
constexpr Color kHandle{1.0f, 1.0f, 1.0f, 1.0f};

// `alpha` multiplies the colour's own alpha before clamping. NaN becomes 0 first, because
// std::clamp passes it through and rounding it to an integer has no defined result. A channel of
// 0.92 gives 234.6, rounded to 235.
ImU32 colorOf(Color c, float alpha) {
    auto byte = [](float v) {
        return static_cast<ImU32>(
            std::lround(std::clamp(std::isnan(v) ? 0.0f : v, 0.0f, 1.0f) * 255.0f));
    };
    return IM_COL32(byte(c.r), byte(c.g), byte(c.b), byte(c.a * alpha));
}

// ImGui asserts on a font file it cannot open; check first to fail with a text instead.
bool readable(const std::filesystem::path& path) {
    std::ifstream probe(path, std::ios::binary);
    return probe && probe.peek() != std::ifstream::traits_type::eof();
}

// Bytes of the UTF-8 sequence that starts with `lead` (1 for a stray continuation byte).
int utf8Length(char lead) {
    const auto b = static_cast<unsigned char>(lead);
    return b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
}

// Makes a context current for a block and puts the previous one back on every way out. Scopes
// nest: build() opens one inside that of renderOverlay(), and closing it leaves the context
// current that the outer one still needs.
class ContextScope {
public:
    explicit ContextScope(ImGuiContext* context) : m_previous(ImGui::GetCurrentContext()) {
        ImGui::SetCurrentContext(context);
    }
    ~ContextScope() { ImGui::SetCurrentContext(m_previous); }
    ContextScope(const ContextScope&) = delete;
    ContextScope& operator=(const ContextScope&) = delete;

private:
    ImGuiContext* m_previous;
};

} // namespace

// One cached image. The handle tells whether the source still exists and `key` keeps its address
// for the lookup. Both must match, so a new texture placed at a freed address does not inherit the
// old entry. `version` is the one last uploaded.
struct UiRenderer::TextureEntry {
    Handle<const Texture> texture;
    const Texture* key = nullptr;
    GLuint id = 0;
    unsigned long long version = 0;
    // The id ImGui is given: the GL name, or a stand-in without GL.
    void* imguiId = nullptr;
};

Result<std::unique_ptr<UiRenderer>> UiRenderer::create(GlApi api,
                                                       const UiRendererOptions& options) {
    if (api != kImGuiApi) {
        return failure(std::string("the UI needs ") + kImGuiApiText);
    }
    return make(Mode::Gl, options);
}

Result<std::unique_ptr<UiRenderer>> UiRenderer::createWithoutGl(const UiRendererOptions& options) {
    return make(Mode::WithoutGl, options);
}

// Checks the options, then creates the context, the fonts and, by mode, the GL backend. Once `ui`
// exists a failure can simply return: the scope, declared later, restores the previous context
// first, and the destructor then releases what was set up.
Result<std::unique_ptr<UiRenderer>> UiRenderer::make(Mode mode, const UiRendererOptions& options) {
    if (!readable(options.fontPath)) {
        return failure("the UI font " + options.fontPath.string() + " cannot be read");
    }
    if (options.fontSizes.empty()) {
        return failure("the UI needs at least one font size");
    }
    for (float size : options.fontSizes) {
        // The negated comparison refuses NaN too, which would break the ordering that std::sort
        // relies on.
        if (!(size > 0.0f)) {
            return failure("the UI font sizes must be above 0 pixels");
        }
    }
    std::unique_ptr<UiRenderer> ui(new UiRenderer);
    ui->m_mode = mode;
    ui->m_context = ImGui::CreateContext();
    ContextScope scope(ui->m_context);
    ImGuiIO& io = ImGui::GetIO();
    // No imgui.ini or log file in the working directory.
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;

    std::vector<float> sizes = options.fontSizes;
    std::sort(sizes.begin(), sizes.end());
    for (float size : sizes) {
        ImFontConfig config;
        config.OversampleH = 2;
        config.OversampleV = 1;
        ImFont* font =
            io.Fonts->AddFontFromFileTTF(options.fontPath.c_str(), size, &config, kGlyphRanges);
        if (font == nullptr) {
            break;
        }
        ui->m_fonts.emplace_back(size, font);
    }
    if (ui->m_fonts.size() != sizes.size() || !io.Fonts->Build()) {
        return failure("the UI font " + options.fontPath.string() + " is not a font");
    }
    if (mode == Mode::Gl) {
        if (!ImGui_ImplOpenGL3_Init(kImGuiGlslVersion)) {
            return failure("the ImGui OpenGL3 backend did not start");
        }
        ui->m_backendReady = true;
        ui->warmUpImages();
    } else {
        // The atlas pixels exist on the CPU; the draw lists only need some texture id.
        unsigned char* pixels = nullptr;
        int width = 0, height = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
        // NOLINTNEXTLINE(performance-no-int-to-ptr): ImGui's texture ids are pointers.
        io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(std::intptr_t(1)));
        // As the GL backend does, so that large frames split into draw commands the same way.
        io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
    }
    return Result<std::unique_ptr<UiRenderer>>(std::move(ui));
}

// Releases in order of dependence: the image textures, then the backend, whose state hangs on the
// ImGui context and needs it current, and last the context with its font atlas.
UiRenderer::~UiRenderer() {
    if (m_context == nullptr) {
        return;
    }
    {
        ContextScope scope(m_context);
        if (m_mode == Mode::Gl) {
            for (const auto& entry : m_textures) {
                glDeleteTextures(1, &entry->id);
            }
        }
        if (m_backendReady) {
            ImGui_ImplOpenGL3_Shutdown();
        }
    }
    // ImGui makes a new context current by itself when there was none, so this one can still be
    // current outside the scope above. It must not stay so once destroyed.
    if (ImGui::GetCurrentContext() == m_context) {
        ImGui::SetCurrentContext(nullptr);
    }
    ImGui::DestroyContext(m_context);
}

bool UiRenderer::hasGlyph(char32_t codepoint) const {
    if (codepoint > 0xFFFF) {
        // This ImGui build stores 16-bit characters.
        return false;
    }
    // One font answers for all, since every size is built from the same file and the same glyph
    // ranges.
    return m_fonts.front().second->FindGlyphNoFallback(ImWchar(codepoint)) != nullptr;
}

// Relies on make() adding the fonts in ascending order and refusing an empty size list. With sizes
// 16, 24 and 32, a 20 pixel text uses 24, and a 40 pixel text falls back to 32 and is scaled up.
const ImFont* UiRenderer::fontFor(float pixels) const {
    for (const auto& [size, font] : m_fonts) {
        if (size >= pixels) {
            return font;
        }
    }
    return m_fonts.back().second;
}

// Drivers that compile shader variants when a state is first drawn (Mesa's llvmpipe does, for
// each texture format and sampling) would compile the one of a mipmapped image, such as the
// colour legend's bar, in the frame that first shows one: about 40 ms on llvmpipe, in the frame
// in which a dataset appears. A legend-like texture (RGBA8 with mipmaps, as wide as no power of
// two) drawn once into a target of its own moves that to the start.
void UiRenderer::warmUpImages() {
    auto target = gl::OffscreenTarget::create(4, 4);
    if (!target) {
        return;
    }
    GLint previous = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous);
    target.value()->bind();
    {
        // The texture lives only in this block. Its handle is empty afterwards, so the
        // releaseGoneTextures() call that follows deletes the GL copy, after the draw that uses
        // it.
        const Texture texture("", 600, 1);
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = ImVec2(4.0f, 4.0f);
        io.DisplayFramebufferScale = ImVec2(1.0f, 1.0f);
        io.DeltaTime = 1.0f / 60.0f;
        ImGui_ImplOpenGL3_NewFrame();
        ImGui::NewFrame();
        ImGui::GetBackgroundDrawList()->AddImage(textureId(texture), ImVec2(0.0f, 0.0f),
                                                 ImVec2(4.0f, 4.0f));
        ImGui::Render();
#ifdef __EMSCRIPTEN__
        ImGui_ImplOpenGL3_RenderDrawDataWithoutSavedState(ImGui::GetDrawData());
#else
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
#endif
    }
    releaseGoneTextures();
    glBindFramebuffer(GL_FRAMEBUFFER, GLuint(previous));
}

void UiRenderer::renderOverlay(Scene& scene, Viewport viewport) {
    ContextScope scope(m_context);
    m_lastStats = build(scene, viewport);
    if (m_mode == Mode::Gl) {
#ifdef __EMSCRIPTEN__
        ImGui_ImplOpenGL3_RenderDrawDataWithoutSavedState(ImGui::GetDrawData());
#else
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
#endif
    }
}

UiFrameStats UiRenderer::build(Scene& scene, Viewport viewport) {
    ContextScope scope(m_context);
    UiFrameStats stats;
    if (viewport.width <= 0 || viewport.height <= 0) {
        return stats;
    }
    m_layout.build(scene);
    // Comes before any drawing, so no id put into this frame's draw list is deleted before the
    // list is rendered.
    releaseGoneTextures();

    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(float(viewport.width), float(viewport.height));
    io.DisplayFramebufferScale = ImVec2(1.0f, 1.0f);
    io.DeltaTime = 1.0f / 60.0f;
    // The pointer is handled by UiPointer against the layout, not by ImGui.
    io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
    if (m_mode == Mode::Gl) {
        ImGui_ImplOpenGL3_NewFrame();
    }
    ImGui::NewFrame();

    const Vec2 screen = m_layout.screen();
    // Each axis has its own scale: a viewport 1600 wide over a screen 800 wide gives 2. The lower
    // bound of 1 avoids dividing by zero. toSurface() and the text size read these, so they are
    // set before drawing starts.
    m_scaleX = float(viewport.width) / std::max(screen.x, 1.0f);
    m_scaleY = float(viewport.height) / std::max(screen.y, 1.0f);
    m_screenHeight = screen.y;

    ImDrawList& list = *ImGui::GetBackgroundDrawList();
    for (const UiElement& element : m_layout.elements()) {
        drawElement(list, element);
    }
    // A second pass, so that an open list also covers elements that come later in the layout than
    // its dropdown.
    for (std::size_t index : m_layout.openDropdowns()) {
        drawOpenList(list, m_layout.elements()[index]);
    }
    ImGui::Render();

    const ImDrawData* data = ImGui::GetDrawData();
    stats.elements = m_layout.elements().size();
    stats.vertices = std::size_t(data->TotalVtxCount);
    stats.indices = std::size_t(data->TotalIdxCount);
    return stats;
}

// Scales and flips the vertical axis, so the engine's top edge r.y + r.height becomes the smaller
// coordinate y0. With a screen height of 600, a vertical scale of 2, y = 100 and height = 50, y0
// is (600 - 150) × 2 = 900 and y1 is (600 - 100) × 2 = 1000.
void UiRenderer::toSurface(const Rect& r, float& x0, float& y0, float& x1, float& y1) const {
    x0 = r.x * m_scaleX;
    x1 = (r.x + r.width) * m_scaleX;
    y0 = (m_screenHeight - (r.y + r.height)) * m_scaleY;
    y1 = (m_screenHeight - r.y) * m_scaleY;
}

// Draws from back to front: image or default button, dropdown, slider, toggle, text. The parts are
// tested separately, so an element with several components gets them layered in that order.
void UiRenderer::drawElement(ImDrawList& list, const UiElement& e) {
    float x0, y0, x1, y1;
    toSurface(e.rect, x0, y0, x1, y1);
    const float w = x1 - x0;
    const float h = y1 - y0;
    const ImVec2 p0(x0, y0), p1(x1, y1);
    const float alpha = e.alpha;
    if (alpha <= 0.0f) {
        return;
    }

    if (e.image) {
        const ImU32 color = colorOf(e.image->color, alpha);
        const Handle<Texture> shown = e.image->shownTexture();
        // An outline wins over a texture. Its radius and thickness follow the shorter side: 100 ×
        // 40 gives 10 and 3.2, while a side of 20 would give a thickness of 1.6, raised to 2.
        if (e.image->outline) {
            const float m = std::min(w, h);
            list.AddRect(p0, p1, color, 0.25f * m, 0, std::max(2.0f, 0.08f * m));
        } else if (const Texture* texture = shown.get()) {
            // Texture row 0 is the bottom row: it goes to the bottom edge of the rectangle.
            list.AddImage(textureId(*texture), p0, p1, ImVec2(0.0f, 1.0f), ImVec2(1.0f, 0.0f),
                          color);
        } else {
            list.AddRectFilled(p0, p1, color);
        }
    } else if (e.button) {
        list.AddRectFilled(p0, p1, colorOf(kDefaultButton, alpha), 0.1f * h);
    }

    if (e.dropdown) {
        const Dropdown& d = *e.dropdown;
        if (!e.image) {
            list.AddRectFilled(p0, p1, colorOf(kBoxFill, alpha));
        }
        list.AddRect(p0, p1, colorOf(kBoxBorder, alpha));
        const int count = int(d.options().size());
        if (d.value() >= 0 && d.value() < count) {
            // The text area stops 0.8 h before the right edge to leave room for the arrow. With h
            // = 40 that is 32 pixels, and the arrow spans from 24 to 12 pixels before the edge.
            // The padding of 10 applies inside the area on both sides.
            drawText(list, d.optionText(d.value()), Vec4(x0, y0, x1 - 0.8f * h, y1), 0.5f * h,
                     TextAlignment::Left, colorOf(kCaption, alpha), 0.25f * h);
        }
        // The arrow that says "this opens".
        const float cx = x1 - 0.45f * h, cy = 0.5f * (y0 + y1), s = 0.15f * h;
        list.AddTriangleFilled(ImVec2(cx - s, cy - 0.5f * s), ImVec2(cx + s, cy - 0.5f * s),
                               ImVec2(cx, cy + 0.6f * s), colorOf(kCaption, alpha));
    }

    if (e.slider) {
        // Clamped so that the handle's centre stays on the track. With w = 200, h = 20 and t =
        // 0.25, the track is 5 pixels high and the handle, 10 in radius, sits 50 pixels from the
        // left.
        const float t = std::clamp(e.slider->normalizedValue(), 0.0f, 1.0f);
        const float cy = 0.5f * (y0 + y1);
        const float track = std::max(2.0f, 0.25f * h);
        const float hx = x0 + t * w;
        list.AddRectFilled(ImVec2(x0, cy - 0.5f * track), ImVec2(x1, cy + 0.5f * track),
                           colorOf(kTrack, alpha), 0.5f * track);
        list.AddRectFilled(ImVec2(x0, cy - 0.5f * track), ImVec2(hx, cy + 0.5f * track),
                           colorOf(kTrackFill, alpha), 0.5f * track);
        list.AddCircleFilled(ImVec2(hx, cy), 0.5f * h, colorOf(kHandle, alpha));
        list.AddCircle(ImVec2(hx, cy), 0.5f * h, colorOf(kBoxBorder, alpha));
    }

    if (e.toggle) {
        const float side = std::min(w, h);
        const float cy = 0.5f * (y0 + y1);
        const ImVec2 b0(x0, cy - 0.5f * side), b1(x0 + side, cy + 0.5f * side);
        list.AddRectFilled(b0, b1, colorOf(kBoxFill, alpha), 0.1f * side);
        list.AddRect(b0, b1, colorOf(kBoxBorder, alpha), 0.1f * side, 0,
                     std::max(1.0f, 0.06f * side));
        if (e.toggle->isOn()) {
            const ImVec2 check[] = {ImVec2(b0.x + 0.2f * side, b0.y + 0.55f * side),
                                    ImVec2(b0.x + 0.42f * side, b0.y + 0.75f * side),
                                    ImVec2(b0.x + 0.8f * side, b0.y + 0.28f * side)};
            list.AddPolyline(check, 3, colorOf(kCaption, alpha), 0, std::max(1.5f, 0.12f * side));
        }
    }

    if (e.text && !e.text->text.empty()) {
        // Only the vertical scale counts, so uneven axes do not stretch the glyphs. A font size of
        // 20, a canvas scale of 1.5 and a vertical scale of 2 give 60 pixels.
        const float pixels = e.text->fontSize * e.canvasScale * m_scaleY;
        drawText(list, e.text->text, Vec4(x0, y0, x1, y1), pixels, e.text->alignment,
                 colorOf(e.text->color, alpha), 0.0f);
    }
}

void UiRenderer::drawOpenList(ImDrawList& list, const UiElement& e) {
    const Dropdown& d = *e.dropdown;
    const int count = int(d.options().size());
    for (int i = 0; i < count; ++i) {
        float x0, y0, x1, y1;
        toSurface(m_layout.entryRect(e, i), x0, y0, x1, y1);
        const float h = y1 - y0;
        const Color fill = i == d.value() ? kSelectedEntry : kBoxFill;
        list.AddRectFilled(ImVec2(x0, y0), ImVec2(x1, y1), colorOf(fill, e.alpha));
        list.AddRect(ImVec2(x0, y0), ImVec2(x1, y1), colorOf(kBoxBorder, e.alpha));
        drawText(list, d.options()[std::size_t(i)], Vec4(x0, y0, x1, y1), 0.5f * h,
                 TextAlignment::Left, colorOf(kCaption, e.alpha), 0.25f * h);
    }
}

namespace {

// The lines of `text` drawn `fontPixels` high and wrapped at `wrapWidth`: the text's own line
// breaks, then word wrap (as ImGui wraps: blanks at the start of a wrapped line are dropped).
void breakLines(const ImFont& font, float fontPixels, std::string_view text, float wrapWidth,
                std::vector<std::pair<const char*, const char*>>& lines) {
    const float scale = fontPixels / font.FontSize;
    lines.clear();
    const char* s = text.data();
    const char* const end = text.data() + text.size();
    // The bound is inclusive so that a text ending in a line break gets an empty last line. After
    // the last paragraph s lies past `end`, which stops the loop. The stored pairs point into
    // `text`, which has to outlive them.
    while (s <= end) {
        const char* paragraphEnd = std::find(s, end, '\n');
        const char* line = s;
        if (line == paragraphEnd) {
            lines.emplace_back(line, line);
        }
        while (line < paragraphEnd) {
            const char* lineEnd = font.CalcWordWrapPositionA(scale, line, paragraphEnd, wrapWidth);
            // Forces progress, since an end not beyond the start would repeat this loop forever.
            // Stepping by a whole UTF-8 sequence keeps the character in one piece, and the minimum
            // stops a truncated one at the paragraph's end.
            if (lineEnd <= line) {
                // A single character wider than the rectangle still takes a line.
                lineEnd = std::min(paragraphEnd, line + utf8Length(*line));
            }
            lines.emplace_back(line, lineEnd);
            line = lineEnd;
            // Runs only after a line has been taken, so blanks that open a paragraph are kept as
            // its indent.
            while (line < paragraphEnd && (*line == ' ' || *line == '\t')) {
                ++line;
            }
        }
        s = paragraphEnd + 1;
    }
}

// A line without its trailing blanks.
const char* trimmedEnd(const char* begin, const char* end) {
    while (end > begin && (end[-1] == ' ' || end[-1] == '\t')) {
        --end;
    }
    return end;
}

} // namespace

// Wraps and measures at one size; `lines` is rewritten and holds the breaks for exactly that size.
// Tiny or empty text gives no lines, a zero size and `fits` left true.
TextExtent UiRenderer::measureLines(std::string_view text, float fontPixels, float wrapWidth,
                                    std::vector<std::pair<const char*, const char*>>& lines) const {
    TextExtent extent;
    extent.fontPixels = fontPixels;
    if (fontPixels <= 0.5f || text.empty()) {
        lines.clear();
        return extent;
    }
    const ImFont* font = fontFor(fontPixels);
    breakLines(*font, fontPixels, text, std::max(wrapWidth, 1.0f), lines);
    for (const auto& [begin, end] : lines) {
        // The line is already broken, so it is measured without wrapping or a width limit.
        // Trailing blanks are left out, as they are when drawn.
        const float width =
            font->CalcTextSizeA(fontPixels, FLT_MAX, 0.0f, begin, trimmedEnd(begin, end)).x;
        extent.width = std::max(extent.width, width);
    }
    extent.lines = int(lines.size());
    extent.height = fontPixels * float(lines.size());
    return extent;
}

TextExtent UiRenderer::fitText(std::string_view text, Vec2 box, float fontPixels,
                               std::vector<std::pair<const char*, const char*>>& lines) const {
    // Slack for the sums of floats: a text that fits exactly is not made smaller.
    constexpr float kSlack = 0.5f;
    TextExtent extent = measureLines(text, fontPixels, box.x, lines);
    const float smallest = fontPixels * kSmallestTextScale;
    float pixels = fontPixels;
    // Each step takes off 8 percent and wraps again, since smaller text may need fewer lines. From
    // 20 pixels the sizes are about 18.4, 16.9, 15.6, 14.3, 13.2 and 12.1, then the floor of 12.
    // std::max lands exactly on the floor, so there are at most seven steps.
    while ((extent.height > box.y + kSlack || extent.width > box.x + kSlack) && pixels > smallest) {
        pixels = std::max(smallest, pixels * 0.92f);
        extent = measureLines(text, pixels, box.x, lines);
    }
    extent.fits = extent.height <= box.y + kSlack && extent.width <= box.x + kSlack;
    return extent;
}

TextExtent UiRenderer::measureText(std::string_view text, Vec2 box, float fontPixels) const {
    std::vector<std::pair<const char*, const char*>> lines;
    return fitText(text, box, fontPixels, lines);
}

void UiRenderer::drawText(ImDrawList& list, std::string_view text, const Vec4& rect,
                          float fontPixels, TextAlignment alignment, ImU32 color, float padding) {
    if (fontPixels <= 0.5f || text.empty()) {
        return;
    }
    const float left = rect.x + padding;
    const float right = rect.z - padding;
    // A text too large for its rectangle is drawn smaller, down to a legible size; what still
    // does not fit is cut at the rectangle rather than drawn over its neighbours.
    const TextExtent extent =
        fitText(text, Vec2(right - left, rect.w - rect.y), fontPixels, m_lines);
    // fitText() left the breaks for this size in m_lines. The same size also picks the same font
    // as the measurement did, so the widths agree.
    const float pixels = extent.fontPixels;
    const ImFont* font = fontFor(pixels);
    // The clip is the unpadded rectangle, intersected with the clip in force. It is pushed only
    // when needed, because a changed clip starts a new draw command.
    if (!extent.fits) {
        list.PushClipRect(ImVec2(rect.x, rect.y), ImVec2(rect.z, rect.w), true);
    }
    // Centres the block of lines: between 100 and 200, two lines of 20 pixels start at 130 and
    // 150.
    float y = 0.5f * (rect.y + rect.w) - 0.5f * pixels * float(m_lines.size());
    for (const auto& [begin, lineEnd] : m_lines) {
        const char* trimmed = trimmedEnd(begin, lineEnd);
        const float width = font->CalcTextSizeA(pixels, FLT_MAX, 0.0f, begin, trimmed).x;
        float x = left;
        if (alignment == TextAlignment::Center) {
            x = 0.5f * (left + right) - 0.5f * width;
        } else if (alignment == TextAlignment::Right) {
            x = right - width;
        }
        // Rounded only for drawing; y keeps its fraction, so rounding errors do not add up over
        // the lines.
        list.AddText(font, pixels, ImVec2(std::round(x), std::round(y)), color, begin, trimmed);
        y += pixels;
    }
    if (!extent.fits) {
        list.PopClipRect();
    }
}

// Finds or creates the cache entry, then uploads if the versions differ. A changed texture keeps
// its id, because the new pixels go into the same GL name.
void* UiRenderer::textureId(const Texture& texture) {
    TextureEntry* entry = nullptr;
    for (const auto& e : m_textures) {
        if (e->key == &texture && e->texture.get() == &texture) {
            entry = e.get();
            break;
        }
    }
    if (!entry) {
        auto created = std::make_unique<TextureEntry>();
        created->texture = Handle<const Texture>(&texture);
        created->key = &texture;
        entry = created.get();
        m_textures.push_back(std::move(created));
        if (m_mode == Mode::Gl) {
            glGenTextures(1, &entry->id);
            // NOLINTNEXTLINE(performance-no-int-to-ptr): ImGui's texture ids are pointers.
            entry->imguiId = reinterpret_cast<void*>(std::intptr_t(entry->id));
        } else {
            // NOLINTNEXTLINE(performance-no-int-to-ptr): as above.
            entry->imguiId = reinterpret_cast<void*>(++m_lastStandInId);
        }
        // Forces the first upload.
        entry->version = texture.version() + 1;
    }
    if (entry->version != texture.version()) {
        entry->version = texture.version();
        if (m_mode == Mode::Gl) {
            GLint previous = 0;
            glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
            glBindTexture(GL_TEXTURE_2D, entry->id);
            // Rows are width × 4 bytes without gaps, which an alignment of 4 never pads. Both
            // values are set because they are GL state that an earlier upload may have changed.
            glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
            glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, texture.width(), texture.height(), 0, GL_RGBA,
                         GL_UNSIGNED_BYTE, texture.rgba8().data());
            // Built from level 0, so it has to follow each upload. The minifying filter set next
            // needs the full chain to sample the texture at all.
            glGenerateMipmap(GL_TEXTURE_2D);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
            glBindTexture(GL_TEXTURE_2D, GLuint(previous));
        }
    }
    return entry->imguiId;
}

void UiRenderer::releaseGoneTextures() {
    // erase() returns the next entry, so the loop advances by itself only past entries that stay.
    for (auto it = m_textures.begin(); it != m_textures.end();) {
        if ((*it)->texture) {
            ++it;
            continue;
        }
        if (m_mode == Mode::Gl) {
            glDeleteTextures(1, &(*it)->id);
        }
        it = m_textures.erase(it);
    }
}

} // namespace flowlens::render::ui
