// The GPU resource cache seen through the renderer: one upload per mesh key, release, versions,
// and bad input that is reported without drawing or uploading anything.
#include "tests/render/RenderFixture.h"

#include <glm/gtc/matrix_transform.hpp>

#include <type_traits>
#include <vector>

namespace flowlens::render::testing {
namespace {

// A key of one kind never passes for a key of another.
static_assert(!std::is_convertible_v<MeshKey, TextureKey>);
static_assert(!std::is_convertible_v<TextureKey, MeshKey>);
// The conversion works one way only: a plain integer becomes a key, as in cloud.item(5), but a key
// does not turn back into an integer.
static_assert(!std::is_convertible_v<MeshKey, std::uint64_t>);

const Rgba kRed{255, 0, 0, 255};

using GpuResourceCacheTest = RenderFixture;

// A line of `count` red points across the view at z = 5.
struct Cloud {
    // The points start at x = -1 and stop one step short of 1: with a count of 10 the step is 0.2
    // and the last point lies at 0.8.
    explicit Cloud(std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            positions.push_back({-1.0f + 2.0f * float(i) / float(count), 0.0f, 5.0f});
            colors.insert(colors.end(), kRed.begin(), kRed.end());
        }
    }
    // The item points into this cloud's vectors and copies nothing, so the cloud must outlive any
    // draw that uploads it. It must also hold at least one point, since positions[0] is read.
    PointsItem item(MeshKey key) const {
        PointsItem item;
        item.mesh = key;
        item.count = positions.size();
        item.positions.data = &positions[0].x;
        item.colors = {colors.data(), ColorFormat::Rgba8Unorm, 0};
        item.pointSize = 0.1f;
        return item;
    }
    std::vector<glm::vec3> positions;
    std::vector<std::uint8_t> colors;
};

TEST_F(GpuResourceCacheTest, ItemsWithTheSameKeyShareOneVertexBuffer) {
    const Cloud cloud(1000);
    DrawList list;
    PointsItem first = cloud.item(5);
    PointsItem second = first;
    // One unit up at distance 5 is about 17 pixels in a frame 96 high, while a single row of these
    // points is about 2 pixels tall. A red area taller than 5 pixels therefore needs both rows.
    second.model = glm::translate(glm::mat4(1.0f), {0, 1, 0});
    list.points = {first, second};
    const Image frame = draw(list);
    EXPECT_GT(findColor(frame, kRed).height(), 5) << "both instances drawn";
    GpuStats stats = m_renderer->stats();
    EXPECT_EQ(stats.meshes, 1u);
    EXPECT_EQ(stats.vertexBuffers, 1u);
    EXPECT_EQ(stats.meshUploads, 1u);
    // A point takes 16 bytes, 12 for the position and 4 for the colour. The check is a lower
    // bound, so the cache may use a larger buffer.
    EXPECT_GE(stats.bufferBytes, 1000u * 16u);

    // Later frames need neither the data nor the count.
    list.points[0].positions.data = nullptr;
    list.points[0].colors.data = nullptr;
    list.points[0].count = 0;
    // Both items now lack data, so neither of them can feed the other's upload.
    list.points[1] = list.points[0];
    EXPECT_GT(findColor(draw(list), kRed).count, 0);
    EXPECT_EQ(m_renderer->stats().meshUploads, 1u);

    // The result tells whether the key held a mesh: true here, false for the second release below.
    EXPECT_TRUE(m_renderer->releaseMesh(5));
    stats = m_renderer->stats();
    EXPECT_EQ(stats.meshes, 0u);
    EXPECT_EQ(stats.vertexBuffers, 0u);
    EXPECT_EQ(stats.bufferBytes, 0u);
    EXPECT_FALSE(m_renderer->releaseMesh(5)) << "releasing twice is harmless";
}

TEST_F(GpuResourceCacheTest, ReleasedMeshIsUploadedAgainWhenNamedWithData) {
    const Cloud cloud(10);
    DrawList list;
    list.points.push_back(cloud.item(5));
    draw(list);
    m_renderer->releaseMesh(5);

    // Without data the item cannot come back: reported, skipped.
    PointsItem withoutData = cloud.item(5);
    withoutData.positions.data = nullptr;
    list.points[0] = withoutData;
    m_target->bind();
    // Calls render directly because draw expects a frame without errors.
    const FrameReport report = m_renderer->render(list, {m_width, m_height});
    ASSERT_EQ(report.errors.size(), 1u);
    EXPECT_EQ(report.skippedItems, 1u);
    EXPECT_NE(report.errors[0].find("positions are missing"), std::string::npos)
        << report.errors[0];

    list.points[0] = cloud.item(5);
    EXPECT_GT(findColor(draw(list), kRed).count, 0);
    // The two uploads are the first one and the one after the release; the item without data added
    // none.
    EXPECT_EQ(m_renderer->stats().meshUploads, 2u);
}

TEST_F(GpuResourceCacheTest, NewVersionReplacesTheMeshUnderItsKey) {
    const Cloud small(10);
    const Cloud large(50);
    DrawList list;
    list.points.push_back(small.item(5));
    draw(list);
    const std::size_t smallBytes = m_renderer->stats().bufferBytes;
    PointsItem bigger = large.item(5);
    // The new version is what allows other data under a cached key. A changed count with the old
    // version is an error, as the "count differs" case further down shows.
    bigger.meshVersion = 1;
    list.points[0] = bigger;
    draw(list);
    const GpuStats stats = m_renderer->stats();
    EXPECT_EQ(stats.vertexBuffers, 1u);
    EXPECT_EQ(stats.meshUploads, 2u);
    // The byte count grows while the buffer count stays at 1, so the old buffer was replaced and
    // not kept beside the new one.
    EXPECT_GT(stats.bufferBytes, smallBytes);
}

TEST_F(GpuResourceCacheTest, TriangleMeshesKeepVertexAndIndexBuffers) {
    const std::vector<glm::vec3> positions{{-1, -1, 5}, {1, -1, 5}, {0, 1, 5}};
    const std::uint32_t indices[] = {0, 1, 2};
    TrianglesItem item;
    item.mesh = 9;
    item.vertexCount = 3;
    item.positions.data = &positions[0].x;
    item.indices = {indices, IndexFormat::UInt32, 3};
    DrawList list;
    // The same item is listed twice, so one buffer of each kind also shows that the second use
    // shares the first upload.
    list.triangles = {item, item};
    draw(list);
    GpuStats stats = m_renderer->stats();
    EXPECT_EQ(stats.vertexBuffers, 1u);
    EXPECT_EQ(stats.indexBuffers, 1u);
    m_renderer->releaseMesh(9);
    stats = m_renderer->stats();
    EXPECT_EQ(stats.vertexBuffers + stats.indexBuffers, 0u);
}

TEST_F(GpuResourceCacheTest, BadItemsAreReportedAndSkipped) {
    const std::vector<glm::vec3> positions{{-1, -1, 5}, {1, -1, 5}, {0, 1, 5}};
    // Three vertices allow the indices 0 to 2, so only the last entry is out of range.
    const std::uint16_t badIndices[] = {0, 1, 3};
    const std::uint8_t pixels[4] = {255, 255, 255, 255};
    // Key 1 already holds points; the cases use it where they need a cached mesh.
    PointsItem cached;
    cached.mesh = 1;
    cached.count = 3;
    cached.positions.data = &positions[0].x;

    // Each case fills either points or triangles, and message is a part of the error text expected
    // for it.
    struct Case {
        const char* name;
        std::optional<PointsItem> points;
        std::optional<TrianglesItem> triangles;
        const char* message;
    };
    std::vector<Case> cases;
    {
        // p is changed step by step and copied into each case, so the previous fault has to be
        // undone before the next is set; otherwise a case would hold two faults and could report
        // the wrong one.
        PointsItem p = cached;
        p.mesh = 2;
        p.count = 0;
        cases.push_back({"no count", p, std::nullopt, "vertex count above 0"});
        p.count = 3;
        // A position is three floats, 12 bytes, so elements 8 bytes apart would overlap.
        p.positions.stride = 8;
        cases.push_back({"short stride", p, std::nullopt, "shorter than one element"});
        p.positions.stride = 0;
        p.colors = {nullptr, ColorFormat::Rgba8Unorm, 0};
        cases.push_back({"colours missing", p, std::nullopt, "colours are missing"});
        // Same key and version as the cached mesh, but 4 points instead of 3.
        PointsItem mismatch = cached;
        mismatch.count = 4;
        cases.push_back(
            {"count differs from the cached mesh", mismatch, std::nullopt, "bump meshVersion"});
    }
    {
        TrianglesItem t;
        t.mesh = 3;
        t.vertexCount = 3;
        t.positions.data = &positions[0].x;
        t.indices = {badIndices, IndexFormat::UInt16, 3};
        cases.push_back({"index out of range", std::nullopt, t, "outside the 3 vertices"});
        // The first two indices, 0 and 1, are in range, so the count is the only fault left.
        t.indices = {badIndices, IndexFormat::UInt16, 2};
        cases.push_back({"index count not a multiple of 3", std::nullopt, t, "multiple of 3"});
        // Without indices the three vertices form a valid triangle, which leaves the texture as
        // the only fault.
        t.indices = {};
        t.vertexCount = 3;
        t.texture = TextureSource{1, 0, nullptr, 1, 1};
        cases.push_back({"texture without pixels", std::nullopt, t, "no pixels"});
        t.texture = TextureSource{1, 0, pixels, 0, 1};
        cases.push_back({"texture of width 0", std::nullopt, t, "has a size of 0 x 1"});
        // With the texture gone the item is sound in itself; what fails is that key 1 already
        // belongs to points.
        t.texture.reset();
        t.mesh = 1;
        cases.push_back({"key holds points", std::nullopt, t, "holds points, not triangles"});
    }

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DrawList list;
        // The good item comes first, so key 1 is cached before the bad item is looked at, in the
        // first case too. It is not released between cases, which is why exactly one mesh is
        // expected each time.
        list.points.push_back(cached);
        if (c.points) {
            list.points.push_back(*c.points);
        }
        if (c.triangles) {
            list.triangles.push_back(*c.triangles);
        }
        m_target->bind();
        const FrameReport report = m_renderer->render(list, {m_width, m_height});
        ASSERT_EQ(report.errors.size(), 1u);
        EXPECT_NE(report.errors[0].find(c.message), std::string::npos) << report.errors[0];
        EXPECT_EQ(report.skippedItems, 1u);
        EXPECT_EQ(report.drawnItems, 1u) << "the good item is still drawn";
        const GpuStats stats = m_renderer->stats();
        EXPECT_EQ(stats.meshes, 1u) << "nothing uploaded for the bad item";
        EXPECT_EQ(stats.textures, 0u);
        // Clears the keys of the bad items, so that anything wrongly uploaded for them cannot
        // affect the next case.
        m_renderer->releaseMesh(2);
        m_renderer->releaseMesh(3);
    }
}

TEST_F(GpuResourceCacheTest, EmptyViewportIsReported) {
    DrawList list;
    // No target is bound here, as a viewport of width 0 is to be refused with an error naming its
    // size.
    const FrameReport report = m_renderer->render(list, {0, 10});
    ASSERT_EQ(report.errors.size(), 1u);
    EXPECT_NE(report.errors[0].find("0 x 10"), std::string::npos);
}

} // namespace
} // namespace flowlens::render::testing
