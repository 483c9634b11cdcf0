// The GL errors a frame reports: by default each frame's own (what other code left before it is
// cleared); with a check every few frames, an error raised in between reaches the report of the
// frame that reads the flag, and only that one.
#include "render/gl/Gl.h"
#include "tests/render/RenderFixture.h"

namespace flowlens::render::testing {
namespace {

using RendererErrorsTest = RenderFixture;

constexpr GLenum kNoSuchCapability = 0xFFFF;

TEST_F(RendererErrorsTest, AnErrorOfOtherCodeIsNotTheFramesOwnWhenEveryFrameIsChecked) {
    const DrawList list;
    glEnable(kNoSuchCapability);
    m_target->bind();
    EXPECT_TRUE(m_renderer->render(list, {m_width, m_height}).errors.empty());
}

TEST_F(RendererErrorsTest, ACheckEveryThirdFrameReportsAnErrorRaisedBetweenChecksOnce) {
    const DrawList list;
    m_renderer->setErrorCheckInterval(3);
    m_target->bind();
    glEnable(kNoSuchCapability);
    std::vector<std::vector<std::string>> reports;
    for (int frame = 0; frame < 6; ++frame) {
        reports.push_back(m_renderer->render(list, {m_width, m_height}).errors);
    }
    const std::vector<std::string> none;
    const std::vector<std::string> invalidEnum{"GL error 0x0500 since the last check"};
    EXPECT_EQ(reports,
              (std::vector<std::vector<std::string>>{none, none, invalidEnum, none, none, none}));
}

} // namespace
} // namespace flowlens::render::testing
