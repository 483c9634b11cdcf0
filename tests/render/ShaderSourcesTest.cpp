// Every shader builds for desktop GL 3.3 core and for GLES 3.0, and the sources stay inside the
// subset both accept. The renderer also draws on a GLES 3 context.
#include "render/ShaderSources.h"
#include "render/gl/GlProgram.h"
#include "tests/render/RenderFixture.h"

#include <regex>

namespace flowlens::render::testing {
namespace {

// Holds no state of its own: each test runs once for each GlApi listed in the instantiation below
// and makes its own context for GetParam().
class ShaderDialectTest : public ::testing::TestWithParam<GlApi> {};

TEST_P(ShaderDialectTest, EveryProgramCompilesAndLinks) {
    // Compiling needs a current context. Nothing here calls makeCurrent, so the test relies on
    // create leaving the new context current. It is declared outside the loop so that each program
    // is destroyed before it.
    auto context = EglContext::create(GetParam());
    ASSERT_TRUE(context) << context.error();
    for (const ShaderProgramSource& source : shaders::all()) {
        SCOPED_TRACE(std::string(source.name));
        auto program =
            gl::GlProgram::create(GetParam(), source.name, source.vertex, source.fragment);
        // EXPECT and not ASSERT: one broken program does not keep the remaining ones from being
        // tried, and the trace above names the one that failed.
        EXPECT_TRUE(program) << program.error();
    }
}

TEST_P(ShaderDialectTest, BrokenShaderReportsTheCompilerLog) {
    auto context = EglContext::create(GetParam());
    ASSERT_TRUE(context) << context.error();
    // Assigning an int to the vec4 gl_Position is a type error in both dialects. The fragment
    // shader is one of the real ones, so the reported failure has to come from the vertex stage.
    auto program = gl::GlProgram::create(GetParam(), "broken", "void main() { gl_Position = 1; }",
                                         shaders::kLines.fragment);
    ASSERT_FALSE(program);
    EXPECT_NE(program.error().find("vertex shader of 'broken' does not compile"), std::string::npos)
        << program.error();
}

INSTANTIATE_TEST_SUITE_P(Apis, ShaderDialectTest,
                         ::testing::Values(GlApi::DesktopCore, GlApi::Gles3), [](const auto& info) {
                             // googletest needs a distinct, alphanumeric name for each parameter.
                             // A third GlApi value would also be named "Gles3" here and clash, so
                             // extend this when adding one.
                             return info.param == GlApi::DesktopCore ? "DesktopCore" : "Gles3";
                         });

TEST(ShaderSubsetTest, SourcesAvoidWhatOneOfTheDialectsLacks) {
    struct Rule {
        const char* pattern;
        const char* why;
    };
    // The patterns run over the raw text, so a forbidden word inside a shader comment counts too.
    // The last rule matches "x * 2;" but not "x * 2.0;". It cannot see types, so plain int
    // arithmetic such as "i + 1;" is refused as well.
    const Rule rules[] = {
        {R"(#\s*version)", "the version line is added at run time"},
        {R"(#\s*extension)", "no extensions"},
        {R"(\bprecision\b)", "precision lines belong to the GLES header"},
        {R"(\b(attribute|varying)\b)", "in/out only"},
        {R"(\b(texture2D|textureCube|gl_FragColor|gl_FragData)\b)", "removed in both"},
        {R"(\bgl_ClipDistance\b)", "not in GLSL ES 3.00"},
        {R"(\b(double|dvec[234]|dmat[234])\b)", "no doubles in GLSL ES"},
        {R"(layout\s*\([^)]*\b(binding|offset|component)\b)", "GL 4.2+ layout qualifiers"},
        {R"(\b(noperspective|sample|subroutine|precise)\b)", "not in GLSL ES 3.00"},
        {R"(\d+\.\d*[lL][fF]|\d+[lL][fF])", "no double literals"},
        // GLSL ES has no implicit int to float conversion: a float operand needs a float literal.
        {R"([-+*/]\s*\d+\s*[;)]|[(,=]\s*\d+\s*[-+*/])", "int literal in float arithmetic"},
    };
    for (const ShaderProgramSource& source : shaders::all()) {
        for (const auto& [stage, text] :
             {std::pair{"vertex", source.vertex}, std::pair{"fragment", source.fragment}}) {
            const std::string body(text);
            for (const Rule& rule : rules) {
                // Each rule is checked on its own, so one run lists all the rules a shader breaks.
                EXPECT_FALSE(std::regex_search(body, std::regex(rule.pattern)))
                    << source.name << " " << stage << " shader: " << rule.why;
            }
        }
    }
}

TEST(ShaderSubsetTest, HeaderFollowsTheApi) {
    EXPECT_EQ(shaderText(GlApi::DesktopCore, ShaderStage::Vertex, "x"), "#version 330 core\nx");
    const std::string es = shaderText(GlApi::Gles3, ShaderStage::Fragment, "x");
    // rfind with position 0 can match only at the start, which makes this a "starts with" check:
    // GLSL ES expects the version directive first.
    EXPECT_EQ(es.rfind("#version 300 es\n", 0), 0u);
    // GLSL ES gives floats in fragment shaders no default precision, so the header has to supply
    // one.
    EXPECT_NE(es.find("precision highp float;"), std::string::npos);
}

class GlesRendererTest : public RenderFixture {
protected:
    void SetUp() override { startRenderer(64, 64, GlApi::Gles3); }
};

TEST_F(GlesRendererTest, DrawsPointsAndTexturedTriangles) {
    const glm::vec3 point(0, 0, 5);
    PointsItem points;
    points.count = 1;
    points.positions.data = &point.x;
    points.tint = {1, 0, 0, 1};
    // About 6.7 pixels across at distance 5 on this 64 pixel high view, enough to cover the centre
    // sample.
    points.pointSize = 0.6f;
    const glm::vec3 corners[] = {{0, 0, 0}, {16, 0, 0}, {0, 16, 0}};
    const glm::vec2 uvs[] = {{0, 0}, {1, 0}, {0, 1}};
    const std::uint8_t green[] = {0, 255, 0, 255};
    TrianglesItem corner;
    corner.mesh = 1;
    corner.vertexCount = 3;
    corner.positions.data = &corners[0].x;
    corner.texCoords.data = &uvs[0].x;
    corner.space = TriangleSpace::ScreenPixels;
    // With a single texel, any uv gives green, so the check depends on the texture being bound and
    // not on how it is filtered.
    corner.texture = TextureSource{3, 0, green, 1, 1};
    DrawList list;
    list.points.push_back(points);
    list.triangles.push_back(corner);
    const Image frame = draw(list);
    EXPECT_TRUE(near(frame.pixel(32, 32), {255, 0, 0, 255})) << text(frame.pixel(32, 32));
    // Image rows count from the top and screen pixels from the bottom, so row 61 is y = 2.5. With
    // x = 2.5 that lies inside the triangle, where x + y stays below 16.
    EXPECT_TRUE(near(frame.pixel(2, 61), {0, 255, 0, 255})) << "lower-left corner";
    EXPECT_GT(m_renderer->pointSizeRange().max, 1.0f);
}

} // namespace
} // namespace flowlens::render::testing
