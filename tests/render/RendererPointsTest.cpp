// Point clouds: where they land, how big they are, what the clip plane leaves and how colour
// streams are read.
#include "tests/render/RenderFixture.h"

#include <glm/gtc/matrix_transform.hpp>

#include <cstring>
#include <vector>

namespace flowlens::render::testing {
namespace {

// Draws small point clouds offscreen and checks the pixels read back against positions and sizes
// computed by the fixture's own pinhole formulas. Each test fills a DrawList with PointsItems,
// renders it and then searches the frame for a colour or samples it where a point should be. Items
// borrow their arrays, so the data must live until the frame is drawn. The renderer keeps uploads
// by mesh key, so tests that reuse a key for other data release it first, while the field test
// keeps its key to count uploads.
const Rgba kRed{255, 0, 0, 255};

// Parallel arrays: add() appends four colour bytes for each position, and item() takes its count
// from the positions alone.
struct PointCloud {
    std::vector<glm::vec3> positions;
    std::vector<std::uint8_t> colors;

    void add(glm::vec3 p, Rgba c) {
        positions.push_back(p);
        colors.insert(colors.end(), c.begin(), c.end());
    }

    // Needs at least one point, as it takes the address of positions[0]. The item points into both
    // vectors, so the cloud must outlive the draw, and an add() after this call may reallocate
    // them and leave the pointers dangling. The colour stride of 0 stands for packed colours.
    PointsItem item(MeshKey key, float size) const {
        PointsItem item;
        item.mesh = key;
        item.count = positions.size();
        item.positions.data = &positions[0].x;
        item.colors = {colors.data(), ColorFormat::Rgba8Unorm, 0};
        item.pointSize = size;
        return item;
    }
};

using RendererPointsTest = RenderFixture;

TEST_F(RendererPointsTest, PointLandsWhereTheCameraSeesIt) {
    struct Case {
        const char* name;
        glm::mat4 cameraWorld;
        glm::vec3 world;
        // The same point in the camera's frame (x right, y up, z forward), worked out by hand.
        glm::vec3 cameraSpace;
    };
    const glm::mat4 turnedRight = glm::rotate(glm::mat4(1.0f), glm::radians(90.0f), {0, 1, 0});
    const Case cases[] = {
        {"straight ahead", glm::mat4(1.0f), {0, 0, 5}, {0, 0, 5}},
        {"right and up", glm::mat4(1.0f), {1, 0.5f, 5}, {1, 0.5f, 5}},
        {"left and down", glm::mat4(1.0f), {-1.5f, -1, 4}, {-1.5f, -1, 4}},
        {"camera moved back",
         glm::translate(glm::mat4(1.0f), {0, 0, -5}),
         {1, -0.5f, 0},
         {1, -0.5f, 5}},
        // Turned 90° about y the camera looks along world +x; world +z is then on its left.
        {"camera turned", turnedRight, {5, 0, 1}, {-1, 0, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PointCloud cloud;
        cloud.add(c.world, kRed);
        DrawList list;
        // The view matrix takes world to camera space, hence the inverse. With the camera at z =
        // -5 it adds 5 to z, so world (1, -0.5, 0) becomes (1, -0.5, 5).
        list.camera.view = glm::inverse(c.cameraWorld);
        list.points.push_back(cloud.item(1, 0.4f));
        const Image frame = draw(list);
        const Blob blob = findColor(frame, kRed);
        // Stops here on an empty blob, because centre() divides by the count.
        ASSERT_GT(blob.count, 0);
        // For (1, 0.5, 5) in the 128 x 96 frame, x is 1 / (5 * 0.577 * 1.333) = 0.26 in NDC, which
        // is pixel 80.6; y is 0.173, which is pixel 39.7 from the top.
        const glm::vec2 expected = pixelOf(c.cameraSpace);
        EXPECT_NEAR(blob.centre().x, expected.x, 1.0f);
        EXPECT_NEAR(blob.centre().y, expected.y, 1.0f);
        // The next case uses key 1 for another position; without the release the renderer could go
        // on drawing the one it has already uploaded.
        m_renderer->releaseMesh(1);
    }
}

// Packs the stored integers into bytes by hand, lets the renderer decode them and the model matrix
// map them onto a box, then compares with the same arithmetic done on the CPU. Both points of each
// format are drawn alone, so each blob has one known centre.
TEST_F(RendererPointsTest, QuantisedPositionsLandWhereTheModelMatrixDequantisesThem) {
    // A quantised bundle's points: 8- or 16-bit integers, read as their values or normalised as
    // glTF says (unsigned c / max, signed max(c / max, -1)), over a box in the model matrix.
    struct Case {
        const char* name;
        PositionFormat format;
        // Bytes from one point to the next. Strides of 8 for 16-bit and 4 for 8-bit formats leave
        // padding after the three components, while 6 is tightly packed.
        std::size_t stride;
        std::vector<std::int32_t> stored; // two points
        float max;                        // the normalising divisor (1: values as they are)
        bool isSigned;
        float span; // the decoded values' extent, mapped onto the box
    };
    const Case cases[] = {
        {"unorm16", PositionFormat::Unorm16x3, 6, {0, 0, 65535, 65535, 32768, 0}, 65535, false, 1},
        {"uint16", PositionFormat::Uint16x3, 8, {0, 0, 1000, 1000, 500, 0}, 1, false, 1000},
        {"snorm16",
         PositionFormat::Snorm16x3,
         6,
         {-32768, 0, 32767, 32767, -16384, -32767},
         32767,
         true,
         2},
        {"sint16", PositionFormat::Sint16x3, 8, {-300, 0, 300, 300, -150, -300}, 1, true, 600},
        {"unorm8", PositionFormat::Unorm8x3, 4, {0, 0, 255, 255, 128, 0}, 255, false, 1},
        {"uint8", PositionFormat::Uint8x3, 4, {0, 0, 200, 200, 100, 0}, 1, false, 200},
        {"snorm8", PositionFormat::Snorm8x3, 4, {-128, 0, 127, 127, -64, -127}, 127, true, 2},
        {"sint8", PositionFormat::Sint8x3, 4, {-100, 0, 100, 100, -50, -100}, 1, true, 200},
    };
    const std::uint8_t colors[8] = {255, 0, 0, 255, 255, 0, 0, 255};
    // The box runs from -1 to 1 in x, -0.5 to 0.5 in y and 4 to 6 in z, so it lies wholly in front
    // of the camera.
    const glm::vec3 low(-1.0f, -0.5f, 4.0f), size(2.0f, 1.0f, 2.0f);
    for (const Case& c : cases) {
        const bool wide =
            c.format == PositionFormat::Unorm16x3 || c.format == PositionFormat::Uint16x3 ||
            c.format == PositionFormat::Snorm16x3 || c.format == PositionFormat::Sint16x3;
        std::vector<std::uint8_t> bytes(2 * c.stride, 0);
        for (std::size_t i = 0; i < 6; ++i) {
            // i / 3 is the point and i % 3 the component. With 16-bit values and a stride of 8, i
            // = 4 is the second point's y, at byte 8 + 2 = 10.
            std::uint8_t* at = bytes.data() + (i / 3) * c.stride + (i % 3) * (wide ? 2 : 1);
            // The unsigned cast keeps the two's complement bits, so the shifts below work for
            // negative values too: -300 ends in 0xFED4 and is stored as D4, FE, low byte first.
            const auto v = static_cast<std::uint32_t>(c.stored[i]);
            at[0] = static_cast<std::uint8_t>(v);
            if (wide) {
                at[1] = static_cast<std::uint8_t>(v >> 8);
            }
        }
        // The box's corner where the decoded values start.
        const float origin = c.isSigned ? -c.span / 2.0f : 0.0f;
        for (int i = 0; i < 2; ++i) {
            PointsItem item;
            item.mesh = 1;
            item.count = 1;
            // Starting the stream at point i with a count of 1 draws only that point.
            item.positions = {bytes.data() + i * c.stride, c.stride, c.format};
            item.colors = {colors, ColorFormat::Rgba8Unorm, 0};
            item.pointSize = 0.3f;
            // Applied to a point from right to left: subtract the origin, scale the span to the
            // box, move to its low corner. For sint16, x = -300 becomes 0 and then -1, and x = 300
            // becomes 600, then 2, then 1.
            item.model =
                glm::translate(glm::scale(glm::translate(glm::mat4(1.0f), low), size / c.span),
                               glm::vec3(-origin));
            DrawList list;
            list.points.push_back(item);
            const Blob blob = findColor(draw(list), kRed);
            ASSERT_GT(blob.count, 0) << c.name;
            glm::vec3 decoded;
            for (int k = 0; k < 3; ++k) {
                const float v = static_cast<float>(c.stored[i * 3 + k]) / c.max;
                // Only the signed normalised formats clamp: -32768 / 32767 is just below -1 and
                // has to count as -1. A divisor of 1 marks plain integers, whose negative values
                // must stay as they are.
                decoded[k] = c.isSigned && c.max > 1 ? std::max(v, -1.0f) : v;
            }
            // The same mapping as the model matrix, written out without it, so that a mistake in
            // either one shows up as a shifted blob.
            const glm::vec3 world = low + size * (decoded - origin) / c.span;
            const glm::vec2 expected = pixelOf(world);
            EXPECT_NEAR(blob.centre().x, expected.x, 1.0f) << c.name << " " << i;
            EXPECT_NEAR(blob.centre().y, expected.y, 1.0f) << c.name << " " << i;
            m_renderer->releaseMesh(1);
        }
    }
}

TEST_F(RendererPointsTest, PointBehindTheCameraIsNotDrawn) {
    PointCloud cloud;
    // On the camera's axis, so dividing by the negative depth without clipping would still project
    // it to the middle of the frame.
    cloud.add({0, 0, -5}, kRed);
    DrawList list;
    list.points.push_back(cloud.item(1, 0.4f));
    EXPECT_EQ(findColor(draw(list), kRed).count, 0);
}

TEST_F(RendererPointsTest, DiscDiameterFollowsTheWorldSizeAndDistance) {
    struct Case {
        float distance;
        float diameter;
    };
    // From a couple of pixels to half the frame height.
    const Case cases[] = {{5, 0.15f}, {5, 0.6f}, {2, 0.6f}, {3, 2.0f}, {8, 5.0f}};
    for (const Case& c : cases) {
        // At 96 pixels high, a diameter of 0.6 at distance 5 gives 0.6 * 96 / (2 * 5 * 0.577),
        // about 10 pixels.
        const float expected = pixelDiameter(c.diameter, c.distance);
        SCOPED_TRACE("diameter " + std::to_string(c.diameter) + " at " +
                     std::to_string(c.distance) + ": " + std::to_string(expected) + " px");
        PointCloud cloud;
        cloud.add({0, 0, c.distance}, kRed);
        DrawList list;
        list.points.push_back(cloud.item(1, c.diameter));
        const Blob blob = findColor(draw(list), kRed);
        ASSERT_GT(blob.count, 0);
        EXPECT_NEAR(blob.width(), expected, 1.5f);
        EXPECT_NEAR(blob.height(), expected, 1.5f);
        // Smaller discs are too coarse for a fill ratio to tell round from square. The cases of
        // about 25, 55 and 52 pixels get this far.
        if (expected > 20.0f) {
            // Round, not square: a disc covers about π/4 of its bounding square (a little more
            // once it is cut into pixels).
            const float fill = float(blob.count) / float(blob.width() * blob.height());
            EXPECT_GT(fill, 0.72f);
            EXPECT_LT(fill, 0.88f);
        }
        m_renderer->releaseMesh(1);
    }
}

// The point size is in world units, whatever the model matrix does. The disc should be about 10
// pixels wide; if the scale of 5 also applied to its size, it would be about 50.
TEST_F(RendererPointsTest, ModelScaleDoesNotChangeTheWorldDiameter) {
    PointCloud cloud;
    cloud.add({0, 0, 1}, kRed);
    DrawList list;
    PointsItem item = cloud.item(1, 0.6f);
    // Object (0, 0, 1) scaled by 5 lands at world (0, 0, 5).
    item.model = glm::scale(glm::mat4(1.0f), glm::vec3(5.0f));
    list.points.push_back(item);
    const Blob blob = findColor(draw(list), kRed);
    EXPECT_NEAR(blob.width(), pixelDiameter(0.6f, 5.0f), 1.5f);
}

TEST_F(RendererPointsTest, SizeIsClampedToTheContextRange) {
    const PointSizeRange range = m_renderer->pointSizeRange();
    EXPECT_GE(range.min, 1.0f);
    EXPECT_GE(range.max, range.min);

    PointCloud cloud;
    cloud.add({0, 0, 5}, kRed);
    DrawList list;
    // About 0.002 pixels wide at this distance, far below the smallest size a context can draw.
    list.points.push_back(cloud.item(1, 0.0001f));
    const Blob tiny = findColor(draw(list), kRed);
    EXPECT_EQ(tiny.count, 1) << "a point below one pixel still covers one pixel";

    // Replaces the whole fixture state with a larger frame. The new renderer has no earlier
    // uploads, so the list can be drawn again under the same key; the framework's own TearDown
    // later frees this second set.
    TearDown();
    startRenderer(320, 320);
    // Some 5500 pixels wide unclamped, so the visible width is the context's maximum or the
    // frame's 320, whichever is smaller.
    list.points[0].pointSize = 100.0f;
    const Blob huge = findColor(draw(list), kRed);
    EXPECT_NEAR(huge.width(), std::min(range.max, 320.0f), 1.5f);
}

// A point is cut when the dot product of the normal with (point - plane point) is above 0. The
// normal's length therefore doesn't matter, a point on the plane stays, and a zero normal gives 0
// everywhere and cuts nothing.
TEST_F(RendererPointsTest, ClipPlaneRemovesThePointsOnItsPositiveSide) {
    struct Case {
        const char* name;
        std::optional<ClipPlane> plane;
        glm::vec3 modelOffset;
        // Which of the points at object x = -2, -1, 0, 1, 2 stay.
        std::array<bool, 5> kept;
    };
    const Case cases[] = {
        {"off", std::nullopt, {0, 0, 0}, {true, true, true, true, true}},
        {"x > 0 cut", ClipPlane{{0, 0, 0}, {1, 0, 0}}, {0, 0, 0}, {true, true, true, false, false}},
        {"x < 0 cut",
         ClipPlane{{0, 0, 0}, {-1, 0, 0}},
         {0, 0, 0},
         {false, false, true, true, true}},
        // The plane is in world space: moving the cloud by -1 moves object x = 1 onto it.
        {"moved cloud",
         ClipPlane{{0, 0, 0}, {1, 0, 0}},
         {-1, 0, 0},
         {true, true, true, true, false}},
        // Object x = 1 is world x = 0.5, on the plane: kept (only > 0 is cut).
        {"unnormalised normal, point on the plane",
         ClipPlane{{0.5f, 0, 0}, {3, 0, 0}},
         {0, 0, 0},
         {true, true, true, true, false}},
        {"zero normal", ClipPlane{{0, 0, 0}, {0, 0, 0}}, {0, 0, 0}, {true, true, true, true, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PointCloud cloud;
        for (int i = -2; i <= 2; ++i) {
            // Neighbours are 0.5 apart in x, so the five points stand at -1, -0.5, 0, 0.5 and 1.
            // The case's offset is halved below to match: -1 in the table shifts the cloud by one
            // spacing, which brings the fourth point to x = 0, on the plane.
            cloud.add({float(i) * 0.5f, 0, 5}, kRed);
        }
        DrawList list;
        PointsItem item = cloud.item(1, 0.2f);
        // Spread the points 1 apart in world x while object x stays -2..2 for the plane cases.
        item.model = glm::translate(glm::mat4(1.0f), c.modelOffset * 0.5f);
        item.clipPlane = c.plane;
        list.points.push_back(item);
        const Image frame = draw(list);
        for (int i = 0; i < 5; ++i) {
            const glm::vec3 world = glm::vec3(float(i - 2) * 0.5f, 0, 5) + c.modelOffset * 0.5f;
            const glm::vec2 at = pixelOf(world);
            // Discs of about 3 pixels stand about 8 pixels apart, so the sampled pixel can only be
            // lit by its own point.
            const bool lit = near(frame.pixel(int(at.x), int(at.y)), kRed, 8);
            EXPECT_EQ(lit, c.kept[std::size_t(i)]) << "point " << i;
        }
        m_renderer->releaseMesh(1);
    }
}

// The six arrays encode one colour: 51 / 255 and 13107 / 65535 are both 0.2, and 153 / 255 and
// 39321 / 65535 are both 0.6. The formats without alpha must come out opaque.
TEST_F(RendererPointsTest, ColourStreamsOfEveryFormat) {
    // One point of colour (0.2, 0.6, 1.0, 1.0) in each format, with tint white.
    const std::uint8_t rgba8[] = {51, 153, 255, 255};
    const std::uint8_t rgb8[] = {51, 153, 255};
    const std::uint16_t rgba16[] = {13107, 39321, 65535, 65535};
    const std::uint16_t rgb16[] = {13107, 39321, 65535};
    const float rgbaF[] = {0.2f, 0.6f, 1.0f, 1.0f};
    const float rgbF[] = {0.2f, 0.6f, 1.0f};
    struct Case {
        const char* name;
        ColorFormat format;
        const void* data;
    };
    const Case cases[] = {
        {"rgba8", ColorFormat::Rgba8Unorm, rgba8},     {"rgb8", ColorFormat::Rgb8Unorm, rgb8},
        {"rgba16", ColorFormat::Rgba16Unorm, rgba16},  {"rgb16", ColorFormat::Rgb16Unorm, rgb16},
        {"rgba float", ColorFormat::RgbaFloat, rgbaF}, {"rgb float", ColorFormat::RgbFloat, rgbF}};
    const glm::vec3 position(0, 0, 5);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        DrawList list;
        PointsItem item;
        // A key of its own for each format, so every stream is uploaded afresh and no release is
        // needed.
        item.mesh = 100 + i;
        item.count = 1;
        item.positions.data = &position.x;
        item.colors = {cases[i].data, cases[i].format, 0};
        item.pointSize = 0.5f;
        list.points.push_back(item);
        const Image frame = draw(list);
        const Rgba centre = frame.pixel(m_width / 2, m_height / 2);
        EXPECT_TRUE(near(centre, {51, 153, 255, 255})) << text(centre);
    }
}

TEST_F(RendererPointsTest, InterleavedStreamsAndTintWithoutColours) {
    // 12 bytes of position, 4 of colour and 4 of padding. Both streams start inside the first
    // vertex and step by sizeof(Vertex), so a stride that was ignored would read colours or
    // padding as coordinates.
    struct Vertex {
        float position[3];
        std::uint8_t color[4];
        float padding;
    };
    const Vertex vertices[] = {{{-1, 0, 5}, {0, 255, 0, 255}, 0}, {{1, 0, 5}, {0, 0, 255, 255}, 0}};
    DrawList list;
    PointsItem interleaved;
    interleaved.mesh = 1;
    interleaved.count = 2;
    interleaved.positions = {vertices[0].position, sizeof(Vertex)};
    interleaved.colors = {vertices[0].color, ColorFormat::Rgba8Unorm, sizeof(Vertex)};
    interleaved.pointSize = 0.4f;
    list.points.push_back(interleaved);

    const glm::vec3 plain(0, 1, 5);
    // Has no colour stream, so the tint alone must give yellow. It follows an item that has
    // colours, which means state left over from that item would show here.
    PointsItem tinted;
    tinted.mesh = 2;
    tinted.count = 1;
    tinted.positions.data = &plain.x;
    tinted.tint = {1.0f, 1.0f, 0.0f, 1.0f};
    tinted.pointSize = 0.4f;
    list.points.push_back(tinted);

    const Image frame = draw(list);
    const glm::vec2 left = pixelOf({-1, 0, 5});
    const glm::vec2 right = pixelOf({1, 0, 5});
    const glm::vec2 top = pixelOf({0, 1, 5});
    EXPECT_TRUE(near(frame.pixel(int(left.x), int(left.y)), {0, 255, 0, 255}));
    EXPECT_TRUE(near(frame.pixel(int(right.x), int(right.y)), {0, 0, 255, 255}));
    EXPECT_TRUE(near(frame.pixel(int(top.x), int(top.y)), {255, 255, 0, 255}));
}

TEST_F(RendererPointsTest, AFieldColoursThePointsThroughItsMapAndSwitchesWithoutAReupload) {
    // Three red points whose two fields run 0, 0.5, 1 (8 bits) and 1, 0, 1 (16 bits, over
    // 10..20): through a black-to-white-to-green map they take its colours, over the range the
    // item shows, clamped beyond it.
    PointCloud cloud;
    for (int i = 0; i < 3; ++i) {
        cloud.add({float(i - 1) * 1.2f, 0, 5}, kRed);
    }
    // One value byte in every four, matching the stride of 4: 0, 128 and 255, or 0, 0.502 and 1.
    const std::vector<std::uint8_t> first = {0, 0, 0, 0, 128, 0, 0, 0, 255, 0, 0, 0};
    // The stride is in bytes here as well: 4 covers one value and one unused 16-bit element,
    // giving 1, 0 and 1.
    const std::vector<std::uint16_t> second = {65535, 0, 0, 0, 65535, 0};
    const std::vector<std::uint8_t> map = {0, 0, 0, 255, 255, 255, 255, 255, 0, 255, 0, 255};
    // The stored range turns the normalised value into a field value, and the shown range turns
    // that into a place in the map. In the last case a raw 0 over 10..20 is 10, which is halfway
    // through 0..20 and so white.
    const auto colored = [&](std::uint32_t field, glm::vec2 stored, glm::vec2 shown) {
        PointsItem item = cloud.item(7, 0.5f);
        FieldColoring coloring;
        coloring.field = field;
        coloring.values = field == 0 ? FieldStream{first.data(), FieldFormat::Unorm8, 4}
                                     : FieldStream{second.data(), FieldFormat::Unorm16, 4};
        coloring.stored = stored;
        coloring.shown = shown;
        // Every item names the same map key, so the three texels need uploading only once.
        coloring.map = TextureSource{TextureKey(3), 1, map.data(), 3, 1};
        item.field = coloring;
        return item;
    };
    const auto colourAt = [&](const Image& frame, int point) {
        const glm::vec2 at = pixelOf({float(point - 1) * 1.2f, 0, 5});
        // Byte offset of the pixel, four bytes each in rows from the top. The middle point is at
        // (64, 48), so its offset is (48 * 128 + 64) * 4 = 24832.
        const std::size_t i = (std::size_t(at.y) * std::size_t(m_width) + std::size_t(at.x)) * 4;
        return Rgba{frame.rgba[i], frame.rgba[i + 1], frame.rgba[i + 2], frame.rgba[i + 3]};
    };
    const Rgba black{0, 0, 0, 255}, white{255, 255, 255, 255}, green{0, 255, 0, 255};
    struct Case {
        const char* what;
        std::uint32_t field;
        glm::vec2 stored, shown;
        std::array<Rgba, 3> expected;
    };
    const Case cases[] = {
        {"the first field over its own range", 0, {0, 1}, {0, 1}, {black, white, green}},
        {"a narrower range clamps", 0, {0, 1}, {0.5f, 1}, {black, black, green}},
        {"the second field, 16 bits over 10..20", 1, {10, 20}, {10, 20}, {green, black, green}},
        {"the second over a wider range", 1, {10, 20}, {0, 20}, {green, white, green}},
    };
    DrawList list;
    list.camera.view = glm::mat4(1.0f);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Mesh key 7 is deliberately not released between cases; the upload counts checked after
        // the loop depend on that.
        list.points = {colored(c.field, c.stored, c.shown)};
        const Image frame = draw(list);
        for (int point = 0; point < 3; ++point) {
            // 128 / 255 lies slightly above one half, so the middle colours may be a little off
            // pure black or white; the tolerance of 3 allows for it.
            EXPECT_TRUE(near(colourAt(frame, point), c.expected[std::size_t(point)], 3))
                << "point " << point << ": " << text(colourAt(frame, point));
        }
    }
    // The mesh went up once, each field and the map once: switching is a change of uniforms.
    EXPECT_EQ(m_renderer->stats().meshUploads, 1u);
    EXPECT_EQ(m_renderer->stats().textureUploads, 1u);
    // One buffer for the mesh and one for each of the two fields.
    EXPECT_EQ(m_renderer->stats().vertexBuffers, 3u);
    // Without the field the points are in their own colours again.
    list.points = {cloud.item(7, 0.5f)};
    EXPECT_TRUE(near(colourAt(draw(list), 1), kRed, 3));
    // A field without values for its first upload is reported, and the points keep their own.
    PointsItem missing = colored(2, {0, 1}, {0, 1});
    missing.field->values.data = nullptr;
    list.points = {missing};
    m_target->bind();
    // Rendered directly, because draw() expects a frame without errors.
    const FrameReport report = m_renderer->render(list, {m_width, m_height});
    ASSERT_EQ(report.errors.size(), 1u);
    EXPECT_NE(report.errors[0].find("field values are missing"), std::string::npos)
        << report.errors[0];
    EXPECT_TRUE(near(colourAt(m_target->readPixels(), 1), kRed, 3));
}
} // namespace
} // namespace flowlens::render::testing
