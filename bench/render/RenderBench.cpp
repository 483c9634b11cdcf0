// 1. 1,000,000 coloured points at 1280 × 720 with the clip plane on, drawn through the renderer
//    and by a bare GL loop with the same shader and the same vertex layout, in the same run.
//    Prints the time per frame of both and their ratio (target: renderer / bare ≤ 1.15).
// 2. 10,000,000 points as a compact bundle stores them (16-bit positions, 8-bit colours, an
//    8-bit field), drawn through the renderer in their own colours and coloured by the field
//    through a colour map, in the same run (target: field / own colours ≤ 1.10).
//
//   flowlens_render_bench [frames per round, default 10] [rounds, default 3]
//                         [points of 2, default 10000000]
#include "render/Projection.h"
#include "render/Renderer.h"
#include "render/ShaderSources.h"
#include "render/egl/EglContext.h"
#include "render/gl/Gl.h"
#include "render/gl/GlProgram.h"
#include "render/gl/OffscreenTarget.h"

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

namespace {

using namespace flowlens::render;

// Compares drawing costs in one process and one GL context, so that both sides of each ratio meet
// the same driver and machine state. The scene data is made on the CPU, handed to the renderer as
// draw lists and to the bare loop as a buffer, and both draw into one offscreen target. Every
// timing goes through the same helper, which waits for the GPU before and after a batch of frames.
// The two sides take turns within a round, each round gives a ratio, and the median ratio is held
// against the target. The context has to come first, and the warm-up draws have to precede the
// rounds.
constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr std::size_t kPoints = 1'000'000;
constexpr float kPointSize = 0.01f;
// Decides just the printed word: a missed target still ends with exit status 0.
constexpr double kTarget = 1.15;

// Parallel arrays: point i has positions[i] and the four bytes from colors[4 * i].
struct Data {
    std::vector<glm::vec3> positions;
    std::vector<std::uint8_t> colors;
};

// A cube of 2 × 2 × 2 world units, 4 units in front of the camera.
Data makeData() {
    Data data;
    // The fixed seed gives a build the same points on each run, so timings can be compared between
    // runs.
    std::mt19937 random(7);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    data.positions.reserve(kPoints);
    data.colors.reserve(kPoints * 4);
    for (std::size_t i = 0; i < kPoints; ++i) {
        const glm::vec3 p(unit(random), unit(random), 4.0f + unit(random));
        data.positions.push_back(p);
        // Coordinates from -1 to 1 map to 0 to 254 and so fit a byte: x = -1 gives 0, x = 0.5
        // gives 127 + 63.5, cut to 190.
        data.colors.insert(data.colors.end(), {std::uint8_t(127 + 127 * p.x),
                                               std::uint8_t(127 + 127 * p.y), 200, 255});
    }
    return data;
}

// The plane x = 0.3 crosses both point sets, whose x runs from -1 to 1: about 65% of the points
// lie on one side and 35% on the other.
const ClipPlane kPlane{{0.3f, 0.0f, 0.0f}, {1.0f, 0.0f, 0.0f}};

// The minimal program: one buffer with the positions then the colours, the renderer's points
// shader, the uniforms set once, clear and draw every frame.
class BareLoop {
public:
    // Needs a current GL context and exactly kPoints entries in both arrays, since the upload
    // sizes come from kPoints and not from the vectors. GL copies the data, so the arrays are not
    // read again after this.
    explicit BareLoop(const Data& data) {
        auto program = gl::GlProgram::create(GlApi::DesktopCore, "bare points",
                                             shaders::kPoints.vertex, shaders::kPoints.fragment);
        if (!program) {
            std::fprintf(stderr, "%s\n", program.error().c_str());
            std::exit(1);
        }
        m_program = std::move(program).value();
        const std::size_t positionBytes = kPoints * 12;
        // Rounds the colours' start up to a multiple of 16. Here 12,000,000 already is one and
        // stays; 12,000,012 would become 12,000,016.
        const std::size_t colorOffset = (positionBytes + 15) / 16 * 16;
        glGenVertexArrays(1, &m_array);
        glBindVertexArray(m_array);
        glGenBuffers(1, &m_buffer);
        glBindBuffer(GL_ARRAY_BUFFER, m_buffer);
        // Reserves room for both blocks without data; the two calls below fill it, first
        // positions, then colours.
        glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(colorOffset + kPoints * 4), nullptr,
                     GL_STATIC_DRAW);
        glBufferSubData(GL_ARRAY_BUFFER, 0, GLsizeiptr(positionBytes), data.positions.data());
        glBufferSubData(GL_ARRAY_BUFFER, GLintptr(colorOffset), GLsizeiptr(kPoints * 4),
                        data.colors.data());
        glEnableVertexAttribArray(0);
        // The vertex array records the buffer bound at this call, so frame() only has to bind the
        // array. Locations 0 and 1 must match the inputs of the shader.
        glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 12, nullptr);
        glEnableVertexAttribArray(1);
        // While a buffer is bound, the last argument is a byte offset into it and not an address.
        // GL_TRUE turns bytes 0 to 255 into 0 to 1.
        glVertexAttribPointer(1, 4, GL_UNSIGNED_BYTE, GL_TRUE, 4,
                              reinterpret_cast<const void*>(colorOffset));
        glBindVertexArray(0);

        const glm::mat4 projection =
            projection::enginePerspective(60.0f, float(kWidth) / kHeight, 0.05f, 100.0f);
        GLfloat range[2];
        glGetFloatv(GL_POINT_SIZE_RANGE, range);
        const GLuint id = m_program->id();
        // glUniform calls write to the program in use, so this must come before them. The program
        // object keeps the values, which is why frame() sets none.
        glUseProgram(id);
        const glm::mat4 identity(1.0f);
        glUniformMatrix4fv(m_program->uniform("uModel"), 1, GL_FALSE, glm::value_ptr(identity));
        glUniformMatrix4fv(m_program->uniform("uViewProjection"), 1, GL_FALSE,
                           glm::value_ptr(projection));
        // The matrix entry scales y to clip units and half the height turns those into pixels, so
        // this is how many pixels a unit length covers at a clip w of 1.
        glUniform1f(m_program->uniform("uPixelScale"), kHeight * projection[1][1] * 0.5f);
        glUniform1f(m_program->uniform("uPointDiameter"), kPointSize);
        glUniform2f(m_program->uniform("uPointSizeRange"), range[0], range[1]);
        glUniform4f(m_program->uniform("uTint"), 1, 1, 1, 1);
        glUniform1i(m_program->uniform("uClipEnabled"), 1);
        glUniform3fv(m_program->uniform("uClipPoint"), 1, glm::value_ptr(kPlane.point));
        glUniform3fv(m_program->uniform("uClipNormal"), 1, glm::value_ptr(kPlane.normal));
    }

    // Needs the context to be still current. main declares the loop after the context, so it is
    // destroyed before it.
    ~BareLoop() {
        glDeleteVertexArrays(1, &m_array);
        glDeleteBuffers(1, &m_buffer);
    }

    void frame() {
        // Sets the viewport, clear colour, tests, program and array each time, because the
        // renderer draws in the same context between the bare rounds and may leave other state.
        // The framebuffer is not set here: the frame goes to whichever one is bound.
        glViewport(0, 0, kWidth, kHeight);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glEnable(GL_PROGRAM_POINT_SIZE);
        glEnable(GL_DEPTH_TEST);
        glUseProgram(m_program->id());
        glBindVertexArray(m_array);
        glDrawArrays(GL_POINTS, 0, GLsizei(kPoints));
    }

private:
    std::unique_ptr<gl::GlProgram> m_program;
    GLuint m_array = 0;
    GLuint m_buffer = 0;
};

// Returns the mean wall time of a batch, for example 50 ms over 10 frames gives 5. The first
// glFinish keeps earlier GPU work out of the figure; the last one makes the clock wait for the
// work queued here. frames must not be 0.
template <class Frame> double millisecondsPerFrame(int frames, Frame&& frame) {
    glFinish();
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < frames; ++i) {
        frame();
    }
    glFinish();
    const std::chrono::duration<double, std::milli> elapsed =
        std::chrono::steady_clock::now() - start;
    return elapsed.count() / frames;
}

// Sorts its own copy, so the caller's order stays. The list must not be empty; an even count takes
// the upper middle value, index 2 of 4.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    // Text that is not a number reads as 0 and is raised to 1, so neither the division by frames
    // nor median() meets a zero count.
    const int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    auto context = EglContext::create(GlApi::DesktopCore);
    if (!context) {
        std::fprintf(stderr, "%s\n", context.error().c_str());
        return 1;
    }
    auto renderer = Renderer::create(GlApi::DesktopCore);
    auto target = gl::OffscreenTarget::create(kWidth, kHeight);
    if (!renderer || !target) {
        std::fprintf(stderr, "%s%s\n", renderer.error().c_str(), target.error().c_str());
        return 1;
    }
    // Bound once for both contenders, so that they fill the same number of pixels.
    target.value()->bind();
    const Data data = makeData();

    DrawList list;
    PointsItem item;
    item.mesh = 1;
    item.count = kPoints;
    // Points into data, which therefore has to stay alive and unchanged as long as the list is
    // drawn.
    item.positions.data = &data.positions[0].x;
    item.colors = {data.colors.data(), ColorFormat::Rgba8Unorm, 0};
    item.pointSize = kPointSize;
    item.clipPlane = kPlane;
    list.points.push_back(item);
    BareLoop bare(data);

    // An error in any frame ends the program, so a frame that failed to draw cannot pass as a fast
    // one.
    auto rendererFrame = [&] {
        const FrameReport report = renderer.value()->render(list, {kWidth, kHeight});
        if (!report.errors.empty()) {
            std::fprintf(stderr, "%s\n", report.errors.front().c_str());
            std::exit(1);
        }
    };
    // Warm up both (the renderer uploads its mesh here).
    millisecondsPerFrame(2, rendererFrame);
    millisecondsPerFrame(2, [&] { bare.frame(); });

    std::vector<double> rendererTimes;
    std::vector<double> bareTimes;
    std::vector<double> ratios;
    for (int round = 0; round < rounds; ++round) {
        // Running both in each round lets slow drift, such as a change of clock speed, affect the
        // two about equally.
        const double r = millisecondsPerFrame(frames, rendererFrame);
        const double b = millisecondsPerFrame(frames, [&] { bare.frame(); });
        rendererTimes.push_back(r);
        bareTimes.push_back(b);
        ratios.push_back(r / b);
    }
    // The median of the ratios, not the ratio of the medians. Renderer times 6, 12, 7 against 5,
    // 10, 7 give ratios 1.2, 1.2, 1.0 and so 1.2, while the medians, 7 and 7, would give 1.0.
    const double ratio = median(ratios);
    std::printf("context: %s\n", context.value()->description().c_str());
    std::printf("%zu points at %d x %d, clip plane on, %d frames x %d rounds\n", kPoints, kWidth,
                kHeight, frames, rounds);
    std::printf("renderer: %.2f ms/frame (median)\n", median(rendererTimes));
    std::printf("bare GL:  %.2f ms/frame (median)\n", median(bareTimes));
    std::printf("ratio renderer/bare: %.3f (target <= %.2f): %s\n", ratio, kTarget,
                ratio <= kTarget ? "met" : "MISSED");

    // 2. A compact bundle's points in their own colours and coloured by a field.
    const std::size_t many = argc > 3 ? std::size_t(std::max(1, std::atoi(argv[3]))) : 10'000'000;
    // Four 16-bit words a point make the stride of 8 bytes; the fourth stays 0 as padding. With
    // the two byte arrays that is 16 bytes a point, 160 MB for the default count.
    std::vector<std::uint16_t> quantised(many * 4);
    std::vector<std::uint8_t> colours(many * 4);
    std::vector<std::uint8_t> field(many * 4);
    std::mt19937 random(11);
    std::uniform_int_distribution<int> word(0, 65535);
    for (std::size_t i = 0; i < many; ++i) {
        for (int c = 0; c < 3; ++c) {
            quantised[i * 4 + c] = std::uint16_t(word(random));
        }
        // The high byte of x: 40000 >> 8 is 156, so red is 156 and green 99.
        const auto t = std::uint8_t(quantised[i * 4] >> 8);
        colours[i * 4] = t;
        colours[i * 4 + 1] = std::uint8_t(255 - t);
        colours[i * 4 + 2] = 128;
        colours[i * 4 + 3] = 255;
        // The field follows y while the own colours follow x. One byte in four is used, to keep a
        // 4-byte stride.
        field[i * 4] = std::uint8_t(quantised[i * 4 + 1] >> 8);
    }
    std::vector<std::uint8_t> map(256 * 4);
    // A ramp from (0, 64, 255) at entry 0 to (255, 64, 0) at entry 255.
    for (int i = 0; i < 256; ++i) {
        map[std::size_t(i) * 4] = std::uint8_t(i);
        map[std::size_t(i) * 4 + 1] = 64;
        map[std::size_t(i) * 4 + 2] = std::uint8_t(255 - i);
        map[std::size_t(i) * 4 + 3] = 255;
    }
    DrawList bundle;
    PointsItem points;
    points.mesh = 2;
    points.count = many;
    points.positions = {quantised.data(), 8, PositionFormat::Unorm16x3};
    points.colors = {colours.data(), ColorFormat::Rgba8Unorm, 4};
    // The unit box, 2 units wide and 4 in front of the camera.
    points.model = glm::translate(glm::mat4(1.0f), glm::vec3(-1.0f, -1.0f, 3.0f)) *
                   glm::scale(glm::mat4(1.0f), glm::vec3(2.0f));
    points.pointSize = kPointSize * 0.5f;
    points.clipPlane = kPlane;
    bundle.points.push_back(points);
    // The copy keeps the mesh number and the vertex pointers, so the two lists differ in the
    // colouring alone.
    DrawList byField = bundle;
    FieldColoring coloring;
    coloring.field = 0;
    coloring.values = {field.data(), FieldFormat::Unorm8, 4};
    coloring.stored = {-1.0f, 1.0f};
    // The middle half of the stored range, so field values near both ends fall outside it.
    coloring.shown = {-0.5f, 0.5f};
    coloring.map = TextureSource{TextureKey(1), 1, map.data(), 256, 1};
    byField.points.front().field = coloring;
    // The returned callable holds a reference to the list, which must outlive it; both lists are
    // locals of main.
    const auto frameOf = [&](const DrawList& drawn) {
        return [&] {
            const FrameReport report = renderer.value()->render(drawn, {kWidth, kHeight});
            if (!report.errors.empty()) {
                std::fprintf(stderr, "%s\n", report.errors.front().c_str());
                std::exit(1);
            }
        };
    };
    // Each list is drawn before the rounds, so that first-use work stays out of the timings.
    millisecondsPerFrame(2, frameOf(bundle));
    millisecondsPerFrame(2, frameOf(byField));
    std::vector<double> ownTimes, fieldTimes, fieldRatios;
    for (int round = 0; round < rounds; ++round) {
        const double own = millisecondsPerFrame(frames, frameOf(bundle));
        const double coloured = millisecondsPerFrame(frames, frameOf(byField));
        ownTimes.push_back(own);
        fieldTimes.push_back(coloured);
        fieldRatios.push_back(coloured / own);
    }
    const double fieldRatio = median(fieldRatios);
    constexpr double kFieldTarget = 1.10;
    std::printf("%zu compact points (16-bit positions, 8-bit colours and field), clip plane on\n",
                many);
    std::printf("own colours: %.2f ms/frame (median)\n", median(ownTimes));
    std::printf("by a field:  %.2f ms/frame (median)\n", median(fieldTimes));
    std::printf("ratio field/own colours: %.3f (target <= %.2f): %s\n", fieldRatio, kFieldTarget,
                fieldRatio <= kFieldTarget ? "met" : "MISSED");
    return 0;
}
