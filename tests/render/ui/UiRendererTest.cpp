// The retained UI drawn over a headless frame: images and their textures (the legend bar),
// canvas groups, canvas order and activity, texts, dropdowns with the check mark, sliders,
// toggles, outlines. Expected colours are computed here.
#include "render/ui/UiRenderer.h"
#include "render/scene/HeadlessSurface.h"
#include "render/scene/SceneRenderer.h"
#include "tests/render/RenderFixture.h"
#include "tests/render/ui/UiTestScene.h"

#include "platform/assets/Texture.h"
#include "platform/ui/Button.h"
#include "platform/ui/CanvasGroup.h"
#include "platform/ui/Dropdown.h"
#include "platform/ui/Image.h"
#include "platform/ui/Slider.h"
#include "platform/ui/Text.h"
#include "platform/ui/Toggle.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace flowlens::render::testing {
namespace {

// The size leaves a margin of 20 pixels on each side of the 600-pixel legend bar. Sample points
// and rows counted from the top are worked out from these two numbers, so changing them moves the
// expected places in several tests.
constexpr int kWidth = 640;
constexpr int kHeight = 160;
constexpr Rgba kBlack{0, 0, 0, 255};
constexpr const char* kCheck = " \xE2\x9C\x93";   // " ✓"
constexpr const char* kMissing = " \xE4\xB8\x80"; // a character the font atlas does not carry

// Each test builds elements in m_world, calls frame() and checks the pixels read back. The
// renderers are reached through plain references and pointers (the overlay list and the engine),
// while the fixture owns them, so SetUp and TearDown must connect and release them in matching
// order.
class UiRendererTest : public ::testing::Test {
protected:
    // A failed ASSERT leaves SetUp at once; gtest then skips the test body but still runs
    // TearDown, with some of the pointers still null.
    void SetUp() override {
        auto surface = HeadlessSurface::create(kWidth, kHeight);
        ASSERT_TRUE(surface) << surface.error();
        m_surface = std::move(surface).value();
        SceneRendererOptions options;
        // Opaque black equals kBlack, so a pixel that no element touched can be compared with a
        // tolerance of 0.
        options.backgroundColor = {0.0f, 0.0f, 0.0f, 1.0f};
        auto scene = SceneRenderer::create(*m_surface, options);
        ASSERT_TRUE(scene) << scene.error();
        m_sceneRenderer = std::move(scene).value();
        auto ui = ui::UiRenderer::create(m_surface->api());
        ASSERT_TRUE(ui) << ui.error();
        m_ui = std::move(ui).value();
        // The overlay is passed by reference and m_ui keeps the ownership. Without this call the
        // frame would show just the scene's background.
        m_sceneRenderer->addOverlay(*m_ui);
        m_world.engine().setRenderer(m_sceneRenderer.get());
    }
    void TearDown() override {
        // The engine lives in m_world, which is declared first and so outlives the renderers. It
        // has to let go of its raw pointer before they are freed. The surface goes last because
        // the scene renderer was created from it.
        m_world.engine().setRenderer(nullptr);
        m_ui.reset();
        m_sceneRenderer.reset();
        m_surface.reset();
    }

    // Runs one engine frame, which draws through the renderer set in SetUp, then copies the pixels
    // out. The returned picture stays as it was when later frames are drawn, so tests can compare
    // two states. Unqualified Image is this picture; flowlens::Image is the UI component.
    Image frame() {
        m_world.engine().runFrame();
        return m_surface->readPixels();
    }

    // A pixel given in screen pixels from the bottom-left corner.
    static Rgba at(const Image& image, float x, float y) {
        // Picture rows count from the top while screen y counts from the bottom: y = 55 is row 160
        // - 1 - 55 = 104. The casts cut off fractions, so x = 20.5 reads column 20.
        return image.pixel(int(x), kHeight - 1 - int(y));
    }

    SceneObject& imageElement(SceneObject& parent, const char* name, Vec2 position, Vec2 size,
                              Color color) {
        SceneObject& object = m_world.element(parent, name, position, size);
        object.addComponent<flowlens::Image>().color = color;
        return object;
    }

    UiTestScene m_world{kWidth, kHeight};
    std::unique_ptr<HeadlessSurface> m_surface;
    std::unique_ptr<SceneRenderer> m_sceneRenderer;
    std::unique_ptr<ui::UiRenderer> m_ui;
};

// Lit pixels (any channel above 100) that differ between two frames inside a box given from the
// top-left corner.
int differing(const Image& a, const Image& b, int x0, int y0, int x1, int y1) {
    // The far edges x1 and y1 are excluded. A pixel counts when it crosses the brightness limit in
    // either direction; one that changes colour but is lit in both frames does not count.
    int count = 0;
    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
            const Rgba p = a.pixel(x, y), q = b.pixel(x, y);
            const bool litP = std::max({p[0], p[1], p[2]}) > 100;
            const bool litQ = std::max({q[0], q[1], q[2]}) > 100;
            count += litP != litQ ? 1 : 0;
        }
    }
    return count;
}

// The alpha is fixed at 255 because the result is compared with a pixel of the finished, opaque
// frame. It therefore suits opaque texels alone. A channel of 0.5 becomes 127.5 and rounds to 128.
Rgba expectedTexel(const Texture& texture, int x) {
    const Color c = texture.getPixel(x, 0);
    auto byte = [](float v) { return std::uint8_t(std::lround(v * 255.0f)); };
    return {byte(c.r), byte(c.g), byte(c.b), 255};
}

TEST_F(UiRendererTest, LegendBarTextureReachesTheScreenAndFollowsItsVersion) {
    // The three-point example of the colour legend: blue at 0, white at 300, red at 599.
    auto legend = std::make_unique<Texture>("legend", 600, 1);
    std::vector<Color> pixels(600);
    for (int x = 0; x < 600; ++x) {
        // The two halves have different divisors so that both ends are exact: x = 300 gives t = 1
        // (white), x = 301 gives 1/299, and x = 599 gives 299/299 = 1 (red). At x = 150, t = 0.5
        // gives a half-blue.
        const float t = x <= 300 ? float(x) / 300.0f : float(x - 300) / 299.0f;
        pixels[std::size_t(x)] =
            x <= 300 ? Color{t, t, 1.0f, 1.0f} : Color{1.0f, 1.0f - t, 1.0f - t, 1.0f};
    }
    legend->setPixels(pixels);
    legend->apply();
    Material material("legend material", "UI/Default");
    material.setTexture("_MainTex", Handle<Texture>(*legend));

    SceneObject& canvas = m_world.canvas("legendCanvas");
    // The bar is as many pixels wide as the texture has texels, so texel x lands in column 20 + x
    // and neighbouring texels can be told apart. White as the image colour leaves the texture's
    // colours as they are.
    SceneObject& bar =
        imageElement(canvas, "bar", {20.0f, 40.0f}, {600.0f, 30.0f}, Color{1, 1, 1, 1});
    bar.getComponent<flowlens::Image>()->material = Handle<Material>(material);

    Image image = frame();
    // The samples take both ends, the middle of each half and the texels around the join at 300,
    // where a shift by one texel or a wrong divisor would show.
    for (int x : {0, 1, 150, 299, 300, 301, 450, 598, 599}) {
        const Rgba seen = at(image, 20.0f + float(x) + 0.5f, 55.0f);
        EXPECT_TRUE(near(seen, expectedTexel(*legend, x), 3))
            << "texel " << x << ": " << text(seen) << " vs " << text(expectedTexel(*legend, x));
    }
    // These colours are written out instead of read from the texture, so a mistake shared by the
    // texture and expectedTexel() cannot hide. Column 320 is texel 300, column 619 is texel 599.
    EXPECT_TRUE(near(at(image, 20.0f, 55.0f), Rgba{0, 0, 255, 255}, 3));
    EXPECT_TRUE(near(at(image, 320.0f, 55.0f), Rgba{255, 255, 255, 255}, 3));
    EXPECT_TRUE(near(at(image, 619.0f, 55.0f), Rgba{255, 0, 0, 255}, 3));
    EXPECT_TRUE(near(at(image, 320.0f, 20.0f), kBlack, 0)) << "nothing outside the bar";
    EXPECT_EQ(m_ui->textureCount(), 1u);

    // New pixels take effect on apply(), the next frame.
    std::fill(pixels.begin(), pixels.end(), Color{0.0f, 1.0f, 0.0f, 1.0f});
    legend->setPixels(pixels);
    legend->apply();
    image = frame();
    EXPECT_TRUE(near(at(image, 320.0f, 55.0f), Rgba{0, 255, 0, 255}, 3));

    // The texture is gone with its bundle: its GL copy is freed, the image falls back to colour.
    legend.reset();
    // The count is read after a frame has run, since the renderer has to meet the dead handle
    // first. The sampled pixel was green in the frame before, so white here comes from the image's
    // own colour and not from a stale copy.
    image = frame();
    EXPECT_EQ(m_ui->textureCount(), 0u);
    EXPECT_TRUE(near(at(image, 320.0f, 55.0f), Rgba{255, 255, 255, 255}, 3));
}

TEST_F(UiRendererTest, CanvasGroupsMultiplyAlpha) {
    struct Case {
        const char* what;
        std::vector<float> groups; // from the canvas down to the image
    };
    const Case cases[] = {
        {"one group at 0.25", {0.25f}},
        {"nested 0.5 × 0.5", {0.5f, 0.5f}},
        {"no group", {}},
    };
    // Each group becomes the parent of the next and the image hangs under the last one. The groups
    // sit at the origin and fill the screen, so nesting does not move the image. 0.5 × 0.5 must
    // look the same as a single 0.25.
    for (const Case& c : cases) {
        SceneObject& canvas = m_world.canvas("canvas");
        SceneObject* parent = &canvas;
        float alpha = 1.0f;
        for (float a : c.groups) {
            parent = &m_world.element(*parent, "group", {0.0f, 0.0f}, {kWidth, kHeight});
            parent->addComponent<CanvasGroup>().alpha = a;
            alpha *= a;
        }
        imageElement(*parent, "image", {100.0f, 50.0f}, {200.0f, 60.0f}, Color{1, 1, 0, 1});
        const Image image = frame();
        // The colour is blended over black with the alpha rounded to 8 bits.
        const auto expected =
            std::uint8_t(std::lround(255.0f * std::round(alpha * 255.0f) / 255.0f));
        const Rgba seen = at(image, 200.0f, 80.0f);
        EXPECT_TRUE(near(seen, Rgba{expected, expected, 0, 255}, 2))
            << c.what << ": " << text(seen) << ", expected " << int(expected);
        // The next case makes a canvas of the same name, so the old one is destroyed and a frame
        // is run first; otherwise its image would still lie under the new one.
        m_world.scene().destroy(canvas);
        m_world.engine().runFrame();
    }
}

TEST_F(UiRendererTest, CanvasOrderAndActivityDecideWhatIsShown) {
    // Created first but sorted higher: drawn on top.
    SceneObject& top = m_world.canvas("top", 2);
    // Red spans x 100..200 and blue 150..250. So x = 175 lies in the overlap, 225 in blue alone
    // and 120 in red alone.
    imageElement(top, "red", {100.0f, 40.0f}, {100.0f, 80.0f}, Color{1, 0, 0, 1});
    SceneObject& bottom = m_world.canvas("bottom", 1);
    imageElement(bottom, "blue", {150.0f, 40.0f}, {100.0f, 80.0f}, Color{0, 0, 1, 1});
    SceneObject& hiddenChild =
        imageElement(bottom, "hidden", {400.0f, 40.0f}, {50.0f, 50.0f}, Color{0, 1, 0, 1});
    hiddenChild.setActive(false);

    Image image = frame();
    EXPECT_TRUE(near(at(image, 175.0f, 80.0f), Rgba{255, 0, 0, 255}, 2)) << "overlap: the top";
    EXPECT_TRUE(near(at(image, 225.0f, 80.0f), Rgba{0, 0, 255, 255}, 2));
    EXPECT_TRUE(near(at(image, 420.0f, 60.0f), kBlack, 0)) << "inactive element";

    // With the upper canvas off, the overlap must show the blue that was covered, and the part
    // that was red alone must turn black.
    top.setActive(false);
    image = frame();
    EXPECT_TRUE(near(at(image, 175.0f, 80.0f), Rgba{0, 0, 255, 255}, 2));
    EXPECT_TRUE(near(at(image, 120.0f, 80.0f), kBlack, 0)) << "inactive canvas draws nothing";
    bottom.setActive(false);
    image = frame();
    // The whole frame is compared, so a single leftover pixel of either canvas fails the test.
    EXPECT_EQ(findColor(image, kBlack, 0).count, kWidth * kHeight);
}

TEST_F(UiRendererTest, TextIsAlignedInItsRectangle) {
    struct Case {
        TextAlignment alignment;
        float expectedLeft;  // where the ink starts, or
        float expectedRight; // ends (negative: not checked)
    };
    const Case cases[] = {
        {TextAlignment::Left, 100.0f, -1.0f},
        {TextAlignment::Right, -1.0f, 500.0f},
        {TextAlignment::Center, -1.0f, -1.0f},
    };
    for (const Case& c : cases) {
        SceneObject& canvas = m_world.canvas("canvas");
        SceneObject& label = m_world.element(canvas, "label", {100.0f, 40.0f}, {400.0f, 60.0f});
        auto& t = label.addComponent<Text>();
        t.text = "Waiting";
        t.fontSize = m_world.fontSize(24.0f);
        t.color = Color{1, 1, 1, 1};
        t.alignment = c.alignment;
        const Image image = frame();
        // The wide tolerance also takes in the blended edge pixels of the letters, which would
        // otherwise be missing from the ink's bounds.
        const Blob ink = findColor(image, Rgba{255, 255, 255, 255}, 120);
        ASSERT_GT(ink.count, 30);
        EXPECT_NEAR(float(ink.maxY - ink.minY), 18.0f, 6.0f) << "cap height of 24 px text";
        // The rectangle spans y 40..100, so its middle is 70 from the bottom. The blob's rows
        // count from the top, which makes it 160 - 70 = 90.
        EXPECT_NEAR(0.5f * float(ink.minY + ink.maxY), float(kHeight) - 70.0f, 4.0f)
            << "centred vertically";
        if (c.expectedLeft >= 0) {
            EXPECT_NEAR(float(ink.minX), c.expectedLeft, 3.0f);
        }
        if (c.expectedRight >= 0) {
            EXPECT_NEAR(float(ink.maxX), c.expectedRight, 3.0f);
        }
        if (c.alignment == TextAlignment::Center) {
            // The rectangle starts at 100 and is 400 wide, so its middle is at 300.
            EXPECT_NEAR(0.5f * float(ink.minX + ink.maxX), 300.0f, 3.0f);
        }
        m_world.scene().destroy(canvas);
        m_world.engine().runFrame();
    }
}

TEST_F(UiRendererTest, TextsTooLargeForTheirRectangleAreDrawnSmallerAndNeverLeaveIt) {
    // Two lines of 24 px text into a box 40 px high: drawn smaller; a text that does not fit
    // even at the smallest size is cut at the box, so it never runs into its neighbours.
    const char* kTexts[] = {"Failed to connect to the dataset directory at all",
                            "Failed to connect to the dataset directory at all, and here is a "
                            "great deal more that no box of this size can hold at any legible "
                            "size of the font"};
    const Vec2 box(300.0f, 40.0f);
    // measureText() is asked first with the same box and size that the label gets below. The first
    // text must fit by shrinking, the second must not fit at all; this makes the loop cover both
    // the shrinking and the cutting.
    EXPECT_TRUE(m_ui->measureText(kTexts[0], box, 24.0f).fits);
    EXPECT_LT(m_ui->measureText(kTexts[0], box, 24.0f).fontPixels, 24.0f);
    EXPECT_FALSE(m_ui->measureText(kTexts[1], box, 24.0f).fits);
    EXPECT_EQ(m_ui->measureText("Waiting", box, 24.0f).fontPixels, 24.0f) << "a fitting text";
    // Inside this loop the name text hides the helper text() that prints colours, so the helper
    // cannot be called here.
    for (const char* text : kTexts) {
        SceneObject& canvas = m_world.canvas("canvas");
        SceneObject& label = m_world.element(canvas, "label", {100.0f, 50.0f}, box);
        auto& t = label.addComponent<Text>();
        t.text = text;
        t.fontSize = m_world.fontSize(24.0f);
        t.color = Color{1, 1, 1, 1};
        const Image image = frame();
        const Blob ink = findColor(image, Rgba{255, 255, 255, 255}, 120);
        // This stops the test before the bounds are read when nothing was drawn, as the bounds of
        // an empty blob would say nothing.
        ASSERT_GT(ink.count, 30) << text;
        // The box spans x 100..400 and, from the top, 70..110.
        EXPECT_GE(ink.minX, 100) << text;
        EXPECT_LE(ink.maxX, 400) << text;
        EXPECT_GE(ink.minY, 70) << text;
        EXPECT_LE(ink.maxY, 110) << text;
        m_world.scene().destroy(canvas);
        m_world.engine().runFrame();
    }
}

TEST_F(UiRendererTest, DropdownShowsTheCheckMarkFromTheFont) {
    // Both facts are needed for the comparisons below: the check mark must have a glyph of its
    // own, and the other character must lack one so that it is drawn as the fallback.
    ASSERT_TRUE(m_ui->hasGlyph(0x2713));
    ASSERT_FALSE(m_ui->hasGlyph(0x4E00));
    SceneObject& canvas = m_world.canvas("canvas");
    SceneObject& object =
        m_world.element(canvas, "dropdownObject", {100.0f, 100.0f}, {300.0f, 40.0f});
    Dropdown& dropdown = object.addComponent<Dropdown>();
    // Rebuilds the options, selects the second entry so that the suffix appears in the caption,
    // and returns the picture. The value is set without telling listeners, and the list stays
    // closed.
    auto captionWith = [&](const std::string& suffix) {
        dropdown.clearOptions();
        dropdown.addOptions({"Select dataset", "Vortex street" + suffix});
        dropdown.setValueWithoutNotify(1);
        return frame();
    };
    const Image plain = captionWith("");
    const Image checked = captionWith(kCheck);
    const Image fallback = captionWith(kMissing);
    // The caption box, from the top-left corner.
    const int x0 = 100, y0 = kHeight - 140, x1 = 400, y1 = kHeight - 100;
    EXPECT_GT(differing(plain, checked, x0, y0, x1, y1), 0) << "the mark is drawn";
    // The check mark of DejaVu Sans is not the fallback '?': their ink differs by many pixels.
    EXPECT_GT(differing(checked, fallback, x0, y0, x1, y1), 10);
    // Dark ink on the white box: the mark adds dark pixels.
    auto dark = [&](const Image& image) {
        int n = 0;
        for (int y = y0; y < y1; ++y) {
            for (int x = x0; x < x1; ++x) {
                n += image.pixel(x, y)[0] < 128 ? 1 : 0;
            }
        }
        return n;
    };
    EXPECT_GT(dark(checked), dark(plain) + 10);

    // Open: the entries below the box, the selected one highlighted.
    dropdown.expanded = true;
    const Image open = frame();
    // Each entry is as tall as the box: entry 0 spans y 60..100 and entry 1 spans 20..60, so 80
    // and 40 are their middles. x = 104 is close to the left edge, where the background colour is
    // expected and not ink.
    EXPECT_TRUE(near(at(open, 104.0f, 80.0f), Rgba{255, 255, 255, 255}, 2))
        << "entry 0: " << text(at(open, 104.0f, 80.0f));
    EXPECT_TRUE(near(at(open, 104.0f, 40.0f), Rgba{199, 222, 255, 255}, 2))
        << "entry 1, selected: " << text(at(open, 104.0f, 40.0f));
    // The earlier picture was taken while the list was closed, so the same point must still show
    // the bare background there.
    EXPECT_TRUE(near(at(plain, 104.0f, 80.0f), kBlack, 0)) << "closed: no list";
}

TEST_F(UiRendererTest, ButtonSliderToggleAndOutlineShapes) {
    SceneObject& canvas = m_world.canvas("canvas");
    SceneObject& button =
        imageElement(canvas, "Visualize", {20.0f, 90.0f}, {160.0f, 50.0f}, Color{0, 0, 1, 1});
    button.addComponent<Button>();
    SceneObject& label = m_world.element(button, "Text", {0.0f, 0.0f}, {160.0f, 50.0f});
    label.addComponent<Text>().text = "Go";
    label.getComponent<Text>()->fontSize = m_world.fontSize(30.0f);

    SceneObject& sliderObject = m_world.element(canvas, "xPos", {220.0f, 100.0f}, {200.0f, 20.0f});
    Slider& slider = sliderObject.addComponent<Slider>();
    slider.setRange(0.0f, 1.0f);
    // The track runs from x = 220 to 420, so 0.75 puts the handle at 220 + 150 = 370. The samples
    // at 250 and 415 lie on either side of it.
    slider.setValueWithoutNotify(0.75f);

    SceneObject& toggleObject = m_world.element(canvas, "toggle", {460.0f, 90.0f}, {40.0f, 40.0f});
    Toggle& toggle = toggleObject.addComponent<Toggle>();

    SceneObject& anchor =
        imageElement(canvas, "d1", {540.0f, 20.0f}, {80.0f, 80.0f}, Color{1, 0, 0, 1});
    anchor.getComponent<flowlens::Image>()->outline = true;

    Image on = frame();
    EXPECT_TRUE(near(at(on, 25.0f, 95.0f), Rgba{0, 0, 255, 255}, 2)) << "button image";
    EXPECT_GT(findColor(on, Rgba{255, 255, 255, 255}, 60).count, 0);
    bool labelInk = false;
    for (int x = 80; x < 120 && !labelInk; ++x) {
        // The button is pure blue, with red and green at 0, so a high value in either channel can
        // come from the white label alone. The scan covers the middle of the button because the
        // exact place of a stroke depends on the font.
        labelInk = std::max({at(on, float(x), 115.0f)[0], at(on, float(x), 115.0f)[1]}) > 200;
    }
    EXPECT_TRUE(labelInk) << "the child label over the button";

    EXPECT_TRUE(near(at(on, 370.0f, 110.0f), Rgba{255, 255, 255, 255}, 2)) << "handle at 0.75";
    EXPECT_TRUE(near(at(on, 250.0f, 110.0f), Rgba{66, 133, 245, 255}, 2)) << "filled track";
    EXPECT_TRUE(near(at(on, 415.0f, 110.0f), Rgba{191, 191, 191, 255}, 2)) << "empty track";

    // The square spans x 540..620 and y 20..100: (580, 60) is its centre and x = 541 lies just
    // inside its left edge.
    EXPECT_TRUE(near(at(on, 580.0f, 60.0f), kBlack, 0)) << "outline: hollow";
    EXPECT_TRUE(near(at(on, 541.0f, 60.0f), Rgba{255, 0, 0, 255}, 2)) << "outline: frame";

    // The toggle was not set before the first frame and starts switched on, so this is the one
    // change between the two pictures.
    toggle.setIsOnWithoutNotify(false);
    const Image off = frame();
    EXPECT_GT(differing(on, off, 460, kHeight - 130, 500, kHeight - 90), 10) << "check mark";
    // Columns 0 to 439 hold the button and the slider, which must not change when the toggle does.
    EXPECT_EQ(differing(on, off, 0, 0, 440, kHeight), 0);
}

TEST(UiRendererWithoutGl, BuildsDrawListsWithoutAContext) {
    auto created = ui::UiRenderer::createWithoutGl();
    ASSERT_TRUE(created) << created.error();
    auto ui = std::move(created).value();
    UiTestScene world(540, 960);
    SceneObject& canvas = world.canvas("main");
    SceneObject& label = world.element(canvas, "statusText", {10.0f, 10.0f}, {300.0f, 40.0f});
    label.addComponent<Text>().text = "Waiting for downlaod";
    // The texture is a local that the image reaches through a handle, so it has to stay alive
    // until build() has run.
    Texture texture("legend", 600, 1);
    SceneObject& bar = world.element(canvas, "bar", {10.0f, 100.0f}, {300.0f, 20.0f});
    bar.addComponent<flowlens::Image>().texture = Handle<Texture>(texture);
    const ui::UiFrameStats stats = ui->build(world.scene(), {540, 960});
    // The label and the bar are counted; the canvas has nothing of its own to draw and is not.
    EXPECT_EQ(stats.elements, 2u);
    // The text has 18 letters and two spaces. At four vertices a letter that is 72, plus the bar,
    // so the bound of 60 proves that the text was laid out without tying the test to an exact
    // count.
    EXPECT_GT(stats.vertices, 4u * 15u);
    EXPECT_EQ(ui->textureCount(), 1u);
}

TEST(UiRendererOptions, BadFontsFailWithAText) {
    ui::UiRendererOptions missing;
    missing.fontPath = "/nonexistent/font.ttf";
    auto a = ui::UiRenderer::createWithoutGl(missing);
    EXPECT_FALSE(a);
    // The message has to name the path, so that whoever reads it can tell which font could not be
    // loaded.
    EXPECT_NE(a.error().find("/nonexistent/font.ttf"), std::string::npos);
    ui::UiRendererOptions noSizes;
    // An empty list of sizes leaves no size to draw text at, so creation must fail here although
    // the font path keeps its default.
    noSizes.fontSizes.clear();
    EXPECT_FALSE(ui::UiRenderer::createWithoutGl(noSizes));
    // No surface or context exists in this test, so the unsupported API must be turned down with
    // an error text.
    auto gles = ui::UiRenderer::create(GlApi::Gles3);
    EXPECT_FALSE(gles);
    EXPECT_NE(gles.error().find("desktop OpenGL"), std::string::npos);
}

} // namespace
} // namespace flowlens::render::testing
