// Triangle meshes, textures, the camera image and debug lines.
#include "tests/render/RenderFixture.h"

#include <glm/gtc/matrix_transform.hpp>

#include <vector>

namespace flowlens::render::testing {
namespace {

// A square of side 2 at z = 0 in its own frame, as two indexed triangles, with uvs (v = 0 on top).
struct Quad {
    // Corners run counter-clockwise from the lower left; uvs below is matched to them by index, so
    // the two lists must keep the same order and length.
    std::vector<glm::vec3> positions{{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}};
    std::vector<glm::vec2> uvs{{0, 1}, {1, 1}, {1, 0}, {0, 0}};
    // Both triangles share the diagonal from corner 0 to corner 2, so each of them reaches across
    // x = 0. The clip plane test depends on that.
    std::vector<std::uint16_t> indices{0, 1, 2, 0, 2, 3};

    // The item holds raw pointers into this Quad's vectors, not copies. The Quad has to outlive
    // the draws that read the item, and its vectors must not be resized in between.
    TrianglesItem item(MeshKey key) const {
        TrianglesItem item;
        item.mesh = key;
        item.vertexCount = positions.size();
        item.positions.data = &positions[0].x;
        item.texCoords.data = &uvs[0].x;
        item.indices = {indices.data(), IndexFormat::UInt16, indices.size()};
        return item;
    }
};

// A quad filling the view at distance z (the default camera sees ±z·tan 30° vertically).
glm::mat4 fillingTheView(float z) {
    // The scale acts first, so the corners end up at ±2z around the view axis at distance z. At z
    // = 5 that is ±10, while the view reaches only about ±2.9 vertically. The scale is uniform, so
    // a rotation appended to this matrix keeps its true angle.
    return glm::scale(glm::translate(glm::mat4(1.0f), {0, 0, z}), glm::vec3(z * 2.0f));
}

// Expects v in 0..1, as nothing is clamped. Halves round away from zero: 0.5 gives 127.5 and so
// 128.
std::uint8_t byte(float v) {
    return std::uint8_t(std::lround(v * 255.0f));
}

using RendererTrianglesTest = RenderFixture;

TEST_F(RendererTrianglesTest, TranslucentMeshBlendsOverTheBackground) {
    const glm::vec4 background(0.1f, 0.2f, 0.8f, 1.0f);
    const glm::vec4 color(1.0f, 0.8f, 0.0f, 0.25f);
    Quad quad;
    DrawList list;
    list.clearColor = background;
    TrianglesItem item = quad.item(1);
    item.model = fillingTheView(5);
    item.color = color;
    list.triangles.push_back(item);
    const Image frame = draw(list);
    const glm::vec3 expected = glm::vec3(color) * color.a + glm::vec3(background) * (1 - color.a);
    // With alpha 0.25 the sums are r = 0.25 + 0.075 = 0.325, g = 0.2 + 0.15 = 0.35 and b = 0 + 0.6
    // = 0.6, which gives (83, 89, 153).
    const Rgba want{byte(expected.r), byte(expected.g), byte(expected.b), 255};
    // The second sample sits close to a corner, which also shows that the quad reaches the edges
    // of the view.
    for (const auto& [x, y] : {std::pair{m_width / 2, m_height / 2}, std::pair{3, 3}}) {
        EXPECT_TRUE(near(frame.pixel(x, y), want))
            << text(frame.pixel(x, y)) << " vs " << text(want);
    }
}

TEST_F(RendererTrianglesTest, BlendedMeshesAreDrawnBackToFront) {
    // Two half-transparent quads; listed near first, they must still be blended far first.
    Quad quad;
    DrawList list;
    list.clearColor = {0, 0, 0, 1};
    TrianglesItem nearQuad = quad.item(1);
    nearQuad.model = fillingTheView(4);
    nearQuad.color = {1, 0, 0, 0.5f};
    // The copy keeps mesh key 1 and the same vertex pointers, so the two quads differ only in
    // model and colour.
    TrianglesItem farQuad = nearQuad;
    farQuad.model = fillingTheView(8);
    farQuad.color = {0, 0, 1, 0.5f};
    // Blending in list order would put blue over red and give (0.25, 0, 0.5), that is about (64,
    // 0, 128), so the expected centre colour tells the two orders apart.
    list.triangles = {nearQuad, farQuad};
    const Rgba centre = draw(list).pixel(m_width / 2, m_height / 2);
    // Far blue over black: (0, 0, .5); near red over it: (.5, 0, .25).
    EXPECT_TRUE(near(centre, {128, 0, 64, 255})) << text(centre);
}

TEST_F(RendererTrianglesTest, OpaqueMeshesUseTheDepthBuffer) {
    Quad quad;
    DrawList list;
    TrianglesItem nearQuad = quad.item(1);
    nearQuad.model = fillingTheView(4);
    nearQuad.color = {0, 1, 0, 1};
    TrianglesItem farQuad = nearQuad;
    farQuad.model = fillingTheView(8);
    farQuad.color = {1, 0, 0, 1};
    // Near is listed first: without a depth test, drawing in list order would let the far red quad
    // overwrite the green one.
    list.triangles = {nearQuad, farQuad};
    EXPECT_TRUE(near(draw(list).pixel(m_width / 2, m_height / 2), {0, 255, 0, 255}));
}

TEST_F(RendererTrianglesTest, ClipPlaneCutsTrianglesPerFragment) {
    Quad quad;
    DrawList list;
    list.clearColor = {0, 0, 0, 1};
    TrianglesItem item = quad.item(1);
    item.model = fillingTheView(5);
    item.color = {1, 1, 1, 1};
    // Keeps world x <= 0: the left half of the frame.
    item.clipPlane = ClipPlane{{0, 0, 5}, {1, 0, 0}};
    list.triangles.push_back(item);
    const Image frame = draw(list);
    EXPECT_TRUE(near(frame.pixel(m_width / 4, m_height / 2), {255, 255, 255, 255}));
    EXPECT_TRUE(near(frame.pixel(3 * m_width / 4, m_height / 2), {0, 0, 0, 255}));
    // These two samples pin the cut to within a few pixels of the centre column. Both triangles
    // cross the plane, so dropping or keeping whole triangles could not give this picture.
    EXPECT_TRUE(near(frame.pixel(m_width / 2 - 2, m_height / 2), {255, 255, 255, 255}));
    EXPECT_TRUE(near(frame.pixel(m_width / 2 + 1, m_height / 2), {0, 0, 0, 255}));
}

TEST_F(RendererTrianglesTest, HeadlightShadesByTheAngleToTheCamera) {
    Quad quad;
    // One normal for each of the quad's four vertices. The camera looks along +z, so −z points
    // back at it.
    const std::vector<glm::vec3> normals(4, glm::vec3(0, 0, -1));
    DrawList list;
    TrianglesItem facing = quad.item(1);
    facing.normals.data = &normals[0].x;
    facing.shading = Shading::Headlight;
    facing.model = fillingTheView(5);
    facing.color = {1, 1, 1, 1};
    // push_back copies the item, so the tilt further down has to be set on list.triangles[0]; a
    // change to facing would not reach the list.
    list.triangles.push_back(facing);
    // Facing the camera: full brightness at the centre.
    EXPECT_TRUE(near(draw(list).pixel(m_width / 2, m_height / 2), {255, 255, 255, 255}));
    // Tilted 60° about y: 0.35 + 0.65 · cos 60° at the centre.
    list.triangles[0].model =
        glm::rotate(fillingTheView(5), glm::radians(60.0f), glm::vec3(0, 1, 0));
    // 0.35 + 0.325 = 0.675, which becomes 172. The tilt turns about the quad's own centre, so the
    // sampled point stays at distance 5.
    const std::uint8_t v = byte(0.35f + 0.65f * 0.5f);
    EXPECT_TRUE(near(draw(list).pixel(m_width / 2, m_height / 2), {v, v, v, 255}, 3));
}

class LegendTest : public RenderFixture {
protected:
    // The view is 40 columns wider than the 600 pixel bar, which leaves background on the right to
    // check against.
    void SetUp() override { startRenderer(640, 8); }

    // 600 × 1: blue at 0, white at 300, red at 599, linear between.
    static std::vector<std::uint8_t> ramp(Rgba left, Rgba middle, Rgba right) {
        std::vector<std::uint8_t> pixels;
        for (int x = 0; x < 600; ++x) {
            const Rgba& a = x < 300 ? left : middle;
            const Rgba& b = x < 300 ? middle : right;
            // The divisors differ so that the named columns are exact: x = 300 starts the second
            // half at t = 0 and gives middle, and x = 599 gives 299 / 299 = 1 and so right.
            const float t = x < 300 ? float(x) / 300.0f : float(x - 300) / 299.0f;
            for (std::size_t c = 0; c < 4; ++c) {
                // The difference can be negative, as for green going from white to red (0 − 255),
                // so the narrowing to a byte comes only after the sum is rounded.
                pixels.push_back(std::uint8_t(std::lround(a[c] + (b[c] - a[c]) * t)));
            }
        }
        return pixels;
    }

    // The bar as a screen quad covering x 0..600, y 0..8 pixels.
    TrianglesItem bar(const Quad& quad, const std::vector<std::uint8_t>& pixels,
                      std::uint64_t version) const {
        TrianglesItem item = quad.item(7);
        item.space = TriangleSpace::ScreenPixels;
        // Corner x = −1 lands on −300 + 300 = 0 and x = 1 on 600; y goes from 0 to 8 in the same
        // way. With 600 texels over 600 pixels, the centre of pixel x falls on the centre of texel
        // x.
        item.model = glm::scale(glm::translate(glm::mat4(1.0f), {300, 4, 0}), {300, 4, 1});
        // Id 42 is the key that releaseTexture takes later. The texture points into pixels, so
        // that vector must stay alive and unchanged in size while the item can still be read.
        item.texture = TextureSource{42, version, pixels.data(), 600, 1};
        return item;
    }
};

TEST_F(LegendTest, RampTextureShowsItsColoursAtTheMatchingPixels) {
    const Rgba blue{0, 0, 255, 255}, white{255, 255, 255, 255}, red{255, 0, 0, 255};
    const auto pixels = ramp(blue, white, red);
    Quad quad;
    DrawList list;
    list.clearColor = {0, 0, 0, 1};
    list.triangles.push_back(bar(quad, pixels, 1));
    const Image frame = draw(list);
    EXPECT_TRUE(near(frame.pixel(0, 4), blue, 3)) << text(frame.pixel(0, 4));
    EXPECT_TRUE(near(frame.pixel(300, 4), white, 3)) << text(frame.pixel(300, 4));
    EXPECT_TRUE(near(frame.pixel(599, 4), red, 3)) << text(frame.pixel(599, 4));
    // Halfway from blue to white: t = 150 / 300 = 0.5, so red and green are 127.5, rounded to 128.
    EXPECT_TRUE(near(frame.pixel(150, 4), {128, 128, 255, 255}, 3)) << text(frame.pixel(150, 4));
    EXPECT_TRUE(near(frame.pixel(620, 4), {0, 0, 0, 255})) << "nothing right of the bar";
    EXPECT_EQ(m_renderer->stats().textures, 1u);
}

TEST_F(LegendTest, NewVersionReuploadsTheTextureAndTheSameVersionDoesNot) {
    const Rgba blue{0, 0, 255, 255}, white{255, 255, 255, 255}, red{255, 0, 0, 255};
    const Rgba green{0, 255, 0, 255};
    auto pixels = ramp(blue, white, red);
    Quad quad;
    DrawList list;
    list.triangles.push_back(bar(quad, pixels, 1));
    draw(list);
    EXPECT_EQ(m_renderer->stats().textureUploads, 1u);

    // Same version: the cached texture is drawn, the changed bytes are not read.
    pixels = ramp(green, green, green);
    draw(list);
    EXPECT_EQ(m_renderer->stats().textureUploads, 1u);

    // The item keeps a raw pointer, so the bar is rebuilt to pick up the buffer that pixels holds
    // now, along with version 2.
    list.triangles[0] = bar(quad, pixels, 2);
    const Image frame = draw(list);
    EXPECT_EQ(m_renderer->stats().textureUploads, 2u);
    // textureUploads keeps counting across frames, while textures counts what exists: the new
    // version replaces the picture under id 42 instead of adding a second one.
    EXPECT_EQ(m_renderer->stats().textures, 1u);
    EXPECT_TRUE(near(frame.pixel(0, 4), green, 3));
    EXPECT_TRUE(near(frame.pixel(599, 4), green, 3));

    // Releasing takes effect without another draw. The second call finds nothing under the id and
    // reports false.
    EXPECT_TRUE(m_renderer->releaseTexture(42));
    EXPECT_EQ(m_renderer->stats().textures, 0u);
    EXPECT_FALSE(m_renderer->releaseTexture(42));
}

TEST_F(RendererTrianglesTest, CameraImageFillsTheBackground) {
    // 2 × 2: top row red, bottom row green.
    const std::uint8_t pixels[] = {255, 0, 0, 255, 255, 0, 0, 255, 0, 255, 0, 255, 0, 255, 0, 255};
    DrawList list;
    // Blue occurs nowhere in the picture, so a background that was not drawn would fail both
    // samples.
    list.clearColor = {0, 0, 1, 1};
    list.cameraImage = CameraImage{pixels, 2, 2, 1, BackgroundFit::Stretch};
    const Image frame = draw(list);
    EXPECT_TRUE(near(frame.pixel(m_width / 2, 2), {255, 0, 0, 255})) << text(frame.pixel(64, 2));
    EXPECT_TRUE(near(frame.pixel(m_width / 2, m_height - 3), {0, 255, 0, 255}));

    // Drawn behind the world: a point in front of it covers it.
    const glm::vec3 point(0, 0, 5);
    PointsItem item;
    item.count = 1;
    item.positions.data = &point.x;
    item.tint = {1, 1, 1, 1};
    // At distance 5 this is about 8 pixels across on a 96 pixel high view: enough to cover the
    // centre sample, and far from the one in row 2.
    item.pointSize = 0.5f;
    list.points.push_back(item);
    // The same version without data: the uploaded picture stays.
    list.cameraImage->rgba = nullptr;
    const Image withPoint = draw(list);
    EXPECT_TRUE(near(withPoint.pixel(m_width / 2, m_height / 2), {255, 255, 255, 255}));
    EXPECT_TRUE(near(withPoint.pixel(m_width / 2, 2), {255, 0, 0, 255}));
}

TEST_F(RendererTrianglesTest, CameraImageCoverKeepsItsAspect) {
    // 4 × 1 image (red, green, green, blue) on a 128 × 96 view: Cover shows the middle part.
    const std::uint8_t pixels[] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255};
    DrawList list;
    // Scaled to the view's height, the picture is 384 pixels wide, and the 128 visible ones show
    // texels 1.33 to 2.67, both green. Pixel 10 falls at about 1.44, slightly left of the centre
    // of texel 1, so linear filtering would mix in some 6 % red, about 15 of 255. The tolerance of
    // 20 leaves room for that.
    list.cameraImage = CameraImage{pixels, 4, 1, 1, BackgroundFit::Cover};
    const Image cover = draw(list);
    EXPECT_TRUE(near(cover.pixel(10, m_height / 2), {0, 255, 0, 255}, 20))
        << text(cover.pixel(10, m_height / 2));
    list.cameraImage->fit = BackgroundFit::Stretch;
    list.cameraImage->version = 2;
    const Image stretch = draw(list);
    // Stretch shows the full width, so pixel 1 falls at about 0.05 of the four texels, inside the
    // red one.
    EXPECT_TRUE(near(stretch.pixel(1, m_height / 2), {255, 0, 0, 255}));
}

TEST_F(RendererTrianglesTest, DebugLinesAreDrawnOnTopOnlyWhenShown) {
    Quad quad;
    DrawList list;
    TrianglesItem wall = quad.item(1);
    wall.model = fillingTheView(2);
    wall.color = {0, 0, 1, 1};
    list.triangles.push_back(wall);
    // A horizontal line behind the wall, through the centre of the view.
    list.lines.push_back({{-10, 0, 8}, {10, 0, 8}, {1, 1, 0, 1}});
    const Rgba yellow{255, 255, 0, 255};
    // debugLines has not been touched yet, so this also checks that lines are hidden by default.
    EXPECT_EQ(findColor(draw(list), yellow).count, 0);
    list.debugLines = DebugLines::Shown;
    const Blob line = findColor(draw(list), yellow);
    // At z = 8 the view is only about ±6.2 wide on a 4:3 surface, so both ends of the line lie
    // outside it and it has to cross the frame. The opaque wall at z = 2 would hide it if lines
    // were depth tested.
    EXPECT_GE(line.width(), m_width - 1);
    EXPECT_LE(line.height(), 2);
}

} // namespace
} // namespace flowlens::render::testing
