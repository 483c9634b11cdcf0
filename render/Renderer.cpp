/*
 * Draws one frame from a list of points, triangles and lines, and keeps the GL objects that needs.
 * Renderer::create() links the shader programs, looks up their uniforms and builds the vertex
 * arrays of the background quad and the debug lines. render() then runs its passes in a fixed
 * order: clear, camera image, points, world triangles, screen triangles, debug lines. A later pass
 * relies on depth and blend state left by an earlier step, so the order is part of the result.
 * Meshes and textures come from the resource cache on demand; when it refuses one, the text goes
 * into the frame's report and the frame goes on.
 */
#include "render/Renderer.h"

#include "render/GpuResourceCache.h"
#include "render/Projection.h"
#include "render/ShaderSources.h"
#include "render/gl/Gl.h"
#include "render/gl/GlProgram.h"

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace flowlens::render {
namespace {

// Attribute numbers shared by the vertex arrays, the constant attributes and the shaders; a change
// here has to be made in all of them. Number 0 holds the position in the two vertex arrays built
// in create().
constexpr GLuint kColorLocation = 1;
constexpr GLuint kNormalLocation = 2;
constexpr GLuint kTexCoordLocation = 3;
constexpr GLuint kFieldLocation = 4;

// The uniform structs are filled by position in create(), so a member added or moved here needs
// the same change in the list there. A mismatch compiles without complaint, since the members
// share one type.
struct PointsUniforms {
    GLint model, viewProjection, pixelScale, pointDiameter, pointSizeRange, tint, clipEnabled,
        clipPoint, clipNormal, fieldEnabled, fieldStored, fieldShown, colorMap;
};

struct MeshUniforms {
    GLint model, viewProjection, normalMatrix, color, clipEnabled, clipPoint, clipNormal, textured,
        texture, lit, cameraPosition;
};

struct BackgroundUniforms {
    GLint uvTransform, image;
};

struct LinesUniforms {
    GLint viewProjection;
};

// The index counts from 0 within the item's own list, so the third points item with mesh key 7
// reads "points item 2 (mesh 7)".
std::string itemLabel(const char* kind, std::size_t index, MeshKey key) {
    return std::string(kind) + " item " + std::to_string(index) + " (mesh " +
           std::to_string(key.value) + ")";
}

// Writes to the program in use, so that must be the one the locations came from. Uniforms keep
// their values between draws: the flag is written for items without a plane too, or they would be
// cut by the plane of the item before. Point and normal may then stay stale, as the flag is 0.
void setClipUniforms(const std::optional<ClipPlane>& plane, GLint enabled, GLint point,
                     GLint normal) {
    glUniform1i(enabled, plane ? 1 : 0);
    if (plane) {
        glUniform3fv(point, 1, glm::value_ptr(plane->point));
        glUniform3fv(normal, 1, glm::value_ptr(plane->normal));
    }
}

} // namespace

struct Renderer::Impl {
    GlApi api = GlApi::DesktopCore;
    // Frames from one glGetError() check to the next; at least 1, which means every frame.
    int errorCheckInterval = 1;
    int framesSinceErrorCheck = 0;
    std::unique_ptr<gl::GlProgram> pointsProgram;
    std::unique_ptr<gl::GlProgram> meshProgram;
    std::unique_ptr<gl::GlProgram> backgroundProgram;
    std::unique_ptr<gl::GlProgram> linesProgram;
    PointsUniforms pointsUniforms{};
    MeshUniforms meshUniforms{};
    BackgroundUniforms backgroundUniforms{};
    LinesUniforms linesUniforms{};
    // Destroyed after the body of ~Impl() has run, as are the programs, so the context must stay
    // current until the whole Impl is gone.
    GpuResourceCache cache;
    // Smallest and largest point size the driver reports, each raised to at least 1 pixel.
    PointSizeRange pointRange;

    GLuint quadArray = 0;
    GLuint quadBuffer = 0;
    GLuint lineArray = 0;
    GLuint lineBuffer = 0;
    // Scratch space of drawLines(), 7 floats a vertex; a member so that its memory is reused from
    // frame to frame.
    std::vector<float> lineVertices;
    // Created with the first usable camera image and 0 until then. The size and version below
    // describe the pixels it holds, and drawBackground() compares them with the incoming image to
    // decide on an upload.
    GLuint cameraTexture = 0;
    int cameraWidth = 0;
    int cameraHeight = 0;
    std::uint64_t cameraVersion = 0;

    // Needs the context current. GL ignores the name 0 in these calls, so an Impl that create()
    // gives up halfway can be destroyed as well.
    ~Impl() {
        glDeleteVertexArrays(1, &quadArray);
        glDeleteBuffers(1, &quadBuffer);
        glDeleteVertexArrays(1, &lineArray);
        glDeleteBuffers(1, &lineBuffer);
        if (cameraTexture != 0) {
            glDeleteTextures(1, &cameraTexture);
        }
    }

    void drawBackground(const CameraImage& image, Viewport viewport, FrameReport& report);
    void drawPoints(const DrawList& list, const glm::mat4& viewProjection, float pixelScale,
                    FrameReport& report);
    void drawTriangles(const DrawList& list, TriangleSpace space, const glm::mat4& viewProjection,
                       const glm::vec3& cameraPosition, FrameReport& report);
    void drawTriangle(const TrianglesItem& item, std::size_t index, FrameReport& report);
    void drawLines(const DrawList& list, const glm::mat4& viewProjection, FrameReport& report);
};

// A failure at any step returns a text, and the local Impl then frees what had been made so far.
Result<std::unique_ptr<Renderer>> Renderer::create(GlApi api) {
    auto impl = std::make_unique<Impl>();
    impl->api = api;
    // Pairs a source with the Impl member it fills; the target is a reference, so the loop stores
    // straight into the Impl.
    struct Build {
        const ShaderProgramSource& source;
        std::unique_ptr<gl::GlProgram>& target;
    };
    for (const Build& build :
         {Build{shaders::kPoints, impl->pointsProgram}, Build{shaders::kMesh, impl->meshProgram},
          Build{shaders::kBackground, impl->backgroundProgram},
          Build{shaders::kLines, impl->linesProgram}}) {
        auto program = gl::GlProgram::create(api, build.source.name, build.source.vertex,
                                             build.source.fragment);
        if (!program) {
            return failure(program.error());
        }
        build.target = std::move(program).value();
    }

    const gl::GlProgram& points = *impl->pointsProgram;
    impl->pointsUniforms = {points.uniform("uModel"),          points.uniform("uViewProjection"),
                            points.uniform("uPixelScale"),     points.uniform("uPointDiameter"),
                            points.uniform("uPointSizeRange"), points.uniform("uTint"),
                            points.uniform("uClipEnabled"),    points.uniform("uClipPoint"),
                            points.uniform("uClipNormal"),     points.uniform("uFieldEnabled"),
                            points.uniform("uFieldStored"),    points.uniform("uFieldShown"),
                            points.uniform("uColorMap")};
    const gl::GlProgram& mesh = *impl->meshProgram;
    impl->meshUniforms = {
        mesh.uniform("uModel"),      mesh.uniform("uViewProjection"), mesh.uniform("uNormalMatrix"),
        mesh.uniform("uColor"),      mesh.uniform("uClipEnabled"),    mesh.uniform("uClipPoint"),
        mesh.uniform("uClipNormal"), mesh.uniform("uTextured"),       mesh.uniform("uTexture"),
        mesh.uniform("uLit"),        mesh.uniform("uCameraPosition")};
    impl->backgroundUniforms = {impl->backgroundProgram->uniform("uUvTransform"),
                                impl->backgroundProgram->uniform("uImage")};
    impl->linesUniforms = {impl->linesProgram->uniform("uViewProjection")};

    // Core profile names the range GL_POINT_SIZE_RANGE; GLES only has the aliased one.
    GLfloat range[2] = {1.0f, 1.0f};
    glGetFloatv(api == GlApi::DesktopCore ? GL_POINT_SIZE_RANGE : gl::kAliasedPointSizeRange,
                range);
    // A driver that reports 0.5 to 64 gives 1 to 64 here, so the lower limit never falls below one
    // pixel.
    impl->pointRange = {std::max(range[0], 1.0f), std::max(range[1], 1.0f)};

    // Corners in clip space, ordered bottom left, bottom right, top left, top right: as a triangle
    // strip these four make the two triangles that cover the viewport.
    constexpr float kQuad[] = {-1.0f, -1.0f, 1.0f, -1.0f, -1.0f, 1.0f, 1.0f, 1.0f};
    glGenVertexArrays(1, &impl->quadArray);
    glBindVertexArray(impl->quadArray);
    glGenBuffers(1, &impl->quadBuffer);
    glBindBuffer(GL_ARRAY_BUFFER, impl->quadBuffer);
    glBufferData(GL_ARRAY_BUFFER, sizeof(kQuad), kQuad, GL_STATIC_DRAW);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);

    // A line vertex is 3 floats of position, then 4 of colour: 28 bytes from one to the next, with
    // the colour at byte 12. The pointers record the buffer's name, not its storage, so
    // drawLines() can give the buffer new storage without setting them again.
    glGenVertexArrays(1, &impl->lineArray);
    glBindVertexArray(impl->lineArray);
    glGenBuffers(1, &impl->lineBuffer);
    glBindBuffer(GL_ARRAY_BUFFER, impl->lineBuffer);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 7 * sizeof(float), nullptr);
    glEnableVertexAttribArray(kColorLocation);
    glVertexAttribPointer(kColorLocation, 4, GL_FLOAT, GL_FALSE, 7 * sizeof(float),
                          gl::bufferOffset(3 * sizeof(float)));
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);

    // GL holds an error until it is read, so one check at the end covers the setup calls above.
    if (const GLenum error = glGetError(); error != GL_NO_ERROR) {
        char text[96];
        std::snprintf(text, sizeof(text), "setting up the renderer raised GL error 0x%04x",
                      unsigned(error));
        return failure(text);
    }
    return Result<std::unique_ptr<Renderer>>(
        std::unique_ptr<Renderer>(new Renderer(std::move(impl))));
}

Renderer::Renderer(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
// Defined here because the owning pointer needs the complete Impl to delete it.
Renderer::~Renderer() = default;

// Errors do not stop the frame, except for a viewport without area, which returns before GL is
// touched and does not count towards the error check. The rest of the GL state is set anew here,
// so that code sharing the context cannot disturb the frame through it.
FrameReport Renderer::render(const DrawList& list, Viewport viewport) {
    FrameReport report;
    if (viewport.width <= 0 || viewport.height <= 0) {
        report.errors.push_back("the viewport is " + std::to_string(viewport.width) + " x " +
                                std::to_string(viewport.height) + " pixels; nothing drawn");
        return report;
    }
    Impl& impl = *m_impl;
    // With an interval of 3, the first two frames skip the check and the third makes it and resets
    // the count.
    const bool checkErrors = ++impl.framesSinceErrorCheck >= impl.errorCheckInterval;
    // Only done when every frame is checked. With a longer interval a pending error may come from
    // one of this renderer's unchecked frames, and clearing it here would lose it.
    if (impl.errorCheckInterval == 1) {
        // Errors left over from other code are not this frame's.
        while (glGetError() != GL_NO_ERROR) {
        }
    }
    // glClear() obeys the scissor box and the write masks, so these must be reset before it or
    // parts of the old frame could remain.
    glViewport(0, 0, viewport.width, viewport.height);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_CULL_FACE);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glDepthMask(GL_TRUE);
    glClearColor(list.clearColor.r, list.clearColor.g, list.clearColor.b, list.clearColor.a);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    if (impl.api == GlApi::DesktopCore) {
        // GLES always takes gl_PointSize; core GL only with this switch.
        glEnable(GL_PROGRAM_POINT_SIZE);
    }
    // Set once for the frame; the passes only switch blending on and off. Alpha has its own
    // factors so that it adds up as coverage: alpha 0.5 over an opaque pixel gives 0.5 + 1 × 0.5 =
    // 1, where the colour factors would give 0.25 + 0.5 = 0.75 and leave a hole in the frame's
    // alpha.
    glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);

    // Drawn first and without depth, so whatever follows covers it.
    if (list.cameraImage) {
        impl.drawBackground(*list.cameraImage, viewport, report);
    }

    const glm::mat4 projection =
        projection::cameraProjection(list.camera, viewport.width, viewport.height);
    const glm::mat4 viewProjection = projection * list.camera.view;
    // The last column of the inverse view matrix is the camera's place in the world.
    const glm::vec3 cameraPosition = glm::vec3(glm::inverse(list.camera.view)[3]);
    // Pixels covered by one unit at depth 1 under a perspective. With a 90 degree vertical field
    // of view projection[1][1] is 1, so a viewport 800 pixels high gives 800 × 1 × 0.5 = 400.
    const float pixelScale = float(viewport.height) * projection[1][1] * 0.5f;

    // The background pass leaves the depth test off, and drawPoints() does not turn it on itself.
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LESS);
    impl.drawPoints(list, viewProjection, pixelScale, report);
    impl.drawTriangles(list, TriangleSpace::World, viewProjection, cameraPosition, report);

    // Puts the origin at the bottom left with y up, one unit a pixel: in an 800 x 600 viewport the
    // point (400, 300) lands in the centre.
    const glm::mat4 screen =
        glm::ortho(0.0f, float(viewport.width), 0.0f, float(viewport.height), -1.0f, 1.0f);
    impl.drawTriangles(list, TriangleSpace::ScreenPixels, screen, cameraPosition, report);

    // Last and without a depth test, so the lines show on top of the scene and the screen items.
    if (list.debugLines == DebugLines::Shown && !list.lines.empty()) {
        impl.drawLines(list, viewProjection, report);
    }

    // Leaves no vertex array or program bound and depth writes on for whoever uses the context
    // next.
    glBindVertexArray(0);
    glUseProgram(0);
    glDepthMask(GL_TRUE);
    glDisable(GL_BLEND);
    if (!checkErrors) {
        return report;
    }
    impl.framesSinceErrorCheck = 0;
    if (const GLenum error = glGetError(); error != GL_NO_ERROR) {
        char text[64];
        std::snprintf(text, sizeof(text),
                      impl.errorCheckInterval == 1 ? "GL error 0x%04x during the frame"
                                                   : "GL error 0x%04x since the last check",
                      unsigned(error));
        report.errors.push_back(text);
    }
    return report;
}

// Values below 1 become 1. The count starts again, so the new interval runs from the next frame.
void Renderer::setErrorCheckInterval(int frames) {
    m_impl->errorCheckInterval = std::max(1, frames);
    m_impl->framesSinceErrorCheck = 0;
}

// Uploads the image only when its size or version differs from what the texture holds. For an
// unchanged image the pixel pointer is not read and may be null. A rejected image leaves the old
// texture and its recorded size and version alone, so it is tried, and reported, again next frame.
void Renderer::Impl::drawBackground(const CameraImage& image, Viewport viewport,
                                    FrameReport& report) {
    const bool sizeChanged = image.width != cameraWidth || image.height != cameraHeight;
    if (cameraTexture == 0 || sizeChanged || image.version != cameraVersion) {
        if (image.rgba == nullptr || image.width <= 0 || image.height <= 0) {
            report.errors.push_back("camera image: " + std::to_string(image.width) + " x " +
                                    std::to_string(image.height) +
                                    " pixels without data; drawn without it");
            return;
        }
        if (cameraTexture == 0) {
            glGenTextures(1, &cameraTexture);
        }
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, cameraTexture);
        // An RGBA8 row is a multiple of 4 bytes at any width, so 4 adds no padding; it is set
        // because the value is context-wide and may have been changed elsewhere.
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        if (sizeChanged || cameraWidth == 0) {
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, image.width, image.height, 0, GL_RGBA,
                         GL_UNSIGNED_BYTE, image.rgba);
            // Required, not just a matter of looks: GL's default minifying filter reads mipmaps,
            // and this texture has only level 0, so it would count as incomplete.
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        } else {
            // Same size: the pixels are replaced in place, and the storage and filter settings
            // stay.
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, image.width, image.height, GL_RGBA,
                            GL_UNSIGNED_BYTE, image.rgba);
        }
        cameraWidth = image.width;
        cameraHeight = image.height;
        cameraVersion = image.version;
    }
    // Scale in x and y, offset in z and w. The starting value takes the whole image, stretched to
    // the viewport whatever its shape.
    glm::vec4 uvTransform(1.0f, 1.0f, 0.0f, 0.0f);
    if (image.fit == BackgroundFit::Cover) {
        const float imageAspect = float(image.width) / float(image.height);
        const float viewAspect = float(viewport.width) / float(viewport.height);
        // The image is wider than the view, so its sides are cut. For 1600 x 900 in a square view
        // the scale is 1 / 1.778 = 0.5625 and the offset (1 - 0.5625) / 2 = 0.21875, which centres
        // the part shown. The other branch does the same to the height; equal shapes end there
        // with scale 1 and offset 0.
        if (imageAspect > viewAspect) {
            uvTransform.x = viewAspect / imageAspect;
            uvTransform.z = (1.0f - uvTransform.x) * 0.5f;
        } else {
            uvTransform.y = imageAspect / viewAspect;
            uvTransform.w = (1.0f - uvTransform.y) * 0.5f;
        }
    }
    // With the depth test off GL writes no depth either, so the quad cannot hide the scene.
    // Blending lets the clear colour show through where the image is not opaque.
    glDisable(GL_DEPTH_TEST);
    glEnable(GL_BLEND);
    glUseProgram(backgroundProgram->id());
    glUniform4fv(backgroundUniforms.uvTransform, 1, glm::value_ptr(uvTransform));
    glUniform1i(backgroundUniforms.image, 0);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, cameraTexture);
    glBindVertexArray(quadArray);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    glDisable(GL_BLEND);
}

// Expects the depth test to be on already. Uniforms common to the pass are set once before the
// loop, the rest for each item. An item whose mesh is refused is skipped and counted; one that
// only loses its field is still drawn.
void Renderer::Impl::drawPoints(const DrawList& list, const glm::mat4& viewProjection,
                                float pixelScale, FrameReport& report) {
    if (list.points.empty()) {
        return;
    }
    glDisable(GL_BLEND);
    glDepthMask(GL_TRUE);
    glUseProgram(pointsProgram->id());
    glUniformMatrix4fv(pointsUniforms.viewProjection, 1, GL_FALSE, glm::value_ptr(viewProjection));
    glUniform1f(pointsUniforms.pixelScale, pixelScale);
    glUniform2f(pointsUniforms.pointSizeRange, pointRange.min, pointRange.max);
    glUniform1i(pointsUniforms.colorMap, 0);
    for (std::size_t i = 0; i < list.points.size(); ++i) {
        const PointsItem& item = list.points[i];
        const Result<const GpuMesh*> uploaded = cache.points(item);
        if (!uploaded) {
            report.errors.push_back(itemLabel("points", i, item.mesh) + ": " + uploaded.error());
            ++report.skippedItems;
            continue;
        }
        const GpuMesh* mesh = uploaded.value();
        // A field's values and its map (both uploaded on first use); without them the points
        // keep their own colours.
        const GpuField* field = nullptr;
        const GpuTexture* map = nullptr;
        if (item.field) {
            // The map is fetched first, so a bad map uploads no field values and yields a single
            // error text.
            const Result<const GpuTexture*> texture = cache.texture(item.field->map);
            const Result<const GpuField*> values =
                texture ? cache.field(item.mesh, *item.field)
                        : Result<const GpuField*>(failure(texture.error()));
            if (values) {
                field = values.value();
                map = texture.value();
            } else {
                report.errors.push_back(itemLabel("points", i, item.mesh) + ": " + values.error() +
                                        "; drawn in its own colours");
            }
        }
        glUniformMatrix4fv(pointsUniforms.model, 1, GL_FALSE, glm::value_ptr(item.model));
        glUniform1f(pointsUniforms.pointDiameter, item.pointSize);
        glUniform4fv(pointsUniforms.tint, 1, glm::value_ptr(item.tint));
        setClipUniforms(item.clipPlane, pointsUniforms.clipEnabled, pointsUniforms.clipPoint,
                        pointsUniforms.clipNormal);
        // Bound only after the cache calls, since an upload may bind a vertex array of its own.
        glBindVertexArray(mesh->vertexArray);
        // A missing colour stream reads the current constant attribute: white, so the tint alone
        // colours the points.
        glVertexAttrib4f(kColorLocation, 1.0f, 1.0f, 1.0f, 1.0f);
        glUniform1i(pointsUniforms.fieldEnabled, field != nullptr ? 1 : 0);
        if (field != nullptr) {
            const FieldColoring& coloring = *item.field;
            // The shown range goes over as its start and the reciprocal of its width: 2 to 10 is
            // sent as 2 and 0.125, which puts the value 6 at (6 - 2) × 0.125 = 0.5. A range of no
            // width sends 0 instead of dividing by zero.
            const float width = coloring.shown.y - coloring.shown.x;
            glUniform2f(pointsUniforms.fieldStored, coloring.stored.x, coloring.stored.y);
            glUniform2f(pointsUniforms.fieldShown, coloring.shown.x,
                        width != 0.0f ? 1.0f / width : 0.0f);
            glActiveTexture(GL_TEXTURE0);
            glBindTexture(GL_TEXTURE_2D, map->id);
            // glVertexAttribPointer() takes the buffer bound at the time of the call, so the
            // buffer can be unbound right after. GL_TRUE makes unsigned integers arrive as 0 to 1,
            // a byte of 51 as 0.2.
            glBindBuffer(GL_ARRAY_BUFFER, field->buffer);
            glVertexAttribPointer(kFieldLocation, 1, field->type, GL_TRUE, GLsizei(field->stride),
                                  nullptr);
            glEnableVertexAttribArray(kFieldLocation);
            glBindBuffer(GL_ARRAY_BUFFER, 0);
        }
        glDrawArrays(GL_POINTS, 0, GLsizei(mesh->vertexCount));
        if (field != nullptr) {
            // The mesh's vertex array keeps no field: the next draw of it may take another.
            glDisableVertexAttribArray(kFieldLocation);
        }
        ++report.drawnItems;
        report.drawnPoints += mesh->vertexCount;
    }
}

// Draws the items of one space in two groups: opaque ones in list order with depth writes, then
// blended ones sorted by depth. Called once for each space, with the matrix that fits it.
void Renderer::Impl::drawTriangles(const DrawList& list, TriangleSpace space,
                                   const glm::mat4& viewProjection, const glm::vec3& cameraPosition,
                                   FrameReport& report) {
    std::vector<std::size_t> opaque;
    std::vector<std::pair<float, std::size_t>> blended;
    for (std::size_t i = 0; i < list.triangles.size(); ++i) {
        const TrianglesItem& item = list.triangles[i];
        if (item.space != space) {
            continue;
        }
        // A texture may hold transparent pixels, so a textured item is treated as blended even at
        // full alpha. Screen items always are.
        if (space == TriangleSpace::World && item.color.a >= 1.0f && !item.texture) {
            opaque.push_back(i);
        } else {
            // Depth along the camera's forward axis (engine camera space is +z forward).
            const float depth =
                space == TriangleSpace::World ? (list.camera.view * item.model[3]).z : 0.0f;
            // The depth is that of the item's origin and stands for the whole item. Depths 2, 5, 5
            // in list order draw as second, third, first: the stable sort keeps equal ones in
            // order, and screen items all have depth 0.
            blended.emplace_back(depth, i);
        }
    }
    if (opaque.empty() && blended.empty()) {
        return;
    }
    // Farthest first; screen items keep their list order.
    std::stable_sort(blended.begin(), blended.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });

    if (space == TriangleSpace::World) {
        glEnable(GL_DEPTH_TEST);
    } else {
        // Screen items lie over the scene whatever its depth, and a later one covers an earlier
        // one.
        glDisable(GL_DEPTH_TEST);
    }
    glUseProgram(meshProgram->id());
    glUniformMatrix4fv(meshUniforms.viewProjection, 1, GL_FALSE, glm::value_ptr(viewProjection));
    glUniform3fv(meshUniforms.cameraPosition, 1, glm::value_ptr(cameraPosition));
    glUniform1i(meshUniforms.texture, 0);

    glDisable(GL_BLEND);
    glDepthMask(GL_TRUE);
    for (std::size_t index : opaque) {
        drawTriangle(list.triangles[index], index, report);
    }
    // Blended items are still tested against the opaque depth but write none, so they do not cut
    // away other blended items behind or across them.
    glEnable(GL_BLEND);
    glDepthMask(GL_FALSE);
    for (const auto& [depth, index] : blended) {
        drawTriangle(list.triangles[index], index, report);
    }
    // Writes must be on again for later passes; glClear() would skip the depth buffer without
    // them.
    glDepthMask(GL_TRUE);
    glDisable(GL_BLEND);
}

// Relies on drawTriangles() for the program in use and for the depth and blend state. The index
// only serves the error text.
void Renderer::Impl::drawTriangle(const TrianglesItem& item, std::size_t index,
                                  FrameReport& report) {
    // The texture first: an item with a bad texture then uploads no mesh either.
    const GpuTexture* texture = nullptr;
    if (item.texture) {
        const Result<const GpuTexture*> uploaded = cache.texture(*item.texture);
        if (!uploaded) {
            report.errors.push_back(itemLabel("triangles", index, item.mesh) + ": " +
                                    uploaded.error());
            ++report.skippedItems;
            return;
        }
        texture = uploaded.value();
    }
    const Result<const GpuMesh*> uploaded = cache.triangles(item);
    if (!uploaded) {
        report.errors.push_back(itemLabel("triangles", index, item.mesh) + ": " + uploaded.error());
        ++report.skippedItems;
        return;
    }
    const GpuMesh* mesh = uploaded.value();
    // The mesh program is current: texture() may have bound another texture but never a program.
    glUniformMatrix4fv(meshUniforms.model, 1, GL_FALSE, glm::value_ptr(item.model));
    // The inverse transpose keeps normals at right angles to a surface under uneven scale. With x
    // doubled, the normal (1, 1, 0) becomes (0.5, 1, 0), still perpendicular to the edge (1, -1,
    // 0), now (2, -1, 0): 1 - 1 = 0. The plain matrix would give (2, 1, 0), which is not.
    const glm::mat3 normalMatrix = glm::transpose(glm::inverse(glm::mat3(item.model)));
    glUniformMatrix3fv(meshUniforms.normalMatrix, 1, GL_FALSE, glm::value_ptr(normalMatrix));
    glUniform4fv(meshUniforms.color, 1, glm::value_ptr(item.color));
    // A clip plane on a screen item is ignored.
    setClipUniforms(item.space == TriangleSpace::World ? item.clipPlane : std::nullopt,
                    meshUniforms.clipEnabled, meshUniforms.clipPoint, meshUniforms.clipNormal);
    glUniform1i(meshUniforms.textured, texture != nullptr ? 1 : 0);
    // Headlight shading needs real normals; a mesh without them is drawn unlit.
    glUniform1i(meshUniforms.lit, item.shading == Shading::Headlight && mesh->hasNormals ? 1 : 0);
    if (texture != nullptr) {
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, texture->id);
    }
    glBindVertexArray(mesh->vertexArray);
    // Read in place of a stream the mesh lacks. These values belong to the context, not the vertex
    // array, so they are set for each draw.
    glVertexAttrib3f(kNormalLocation, 0.0f, 0.0f, -1.0f);
    glVertexAttrib2f(kTexCoordLocation, 0.0f, 0.0f);
    // The null pointer is an offset: indices are read from the start of the index buffer that the
    // vertex array refers to.
    if (mesh->indexBuffer != 0) {
        glDrawElements(GL_TRIANGLES, GLsizei(mesh->indexCount), mesh->indexType, nullptr);
    } else {
        glDrawArrays(GL_TRIANGLES, 0, GLsizei(mesh->vertexCount));
    }
    ++report.drawnItems;
}

void Renderer::Impl::drawLines(const DrawList& list, const glm::mat4& viewProjection,
                               FrameReport& report) {
    lineVertices.clear();
    // Two ends of 7 floats make 14 for each line.
    lineVertices.reserve(list.lines.size() * 14);
    for (const LineSegment& line : list.lines) {
        for (const glm::vec3& p : {line.from, line.to}) {
            lineVertices.insert(lineVertices.end(), {p.x, p.y, p.z, line.color.r, line.color.g,
                                                     line.color.b, line.color.a});
        }
    }
    glDisable(GL_DEPTH_TEST);
    glEnable(GL_BLEND);
    glUseProgram(linesProgram->id());
    glUniformMatrix4fv(linesUniforms.viewProjection, 1, GL_FALSE, glm::value_ptr(viewProjection));
    glBindVertexArray(lineArray);
    glBindBuffer(GL_ARRAY_BUFFER, lineBuffer);
    // Asking for new storage each time lets the driver keep the old one for draws still in
    // progress instead of waiting for them.
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(lineVertices.size() * sizeof(float)),
                 lineVertices.data(), GL_STREAM_DRAW);
    glDrawArrays(GL_LINES, 0, GLsizei(list.lines.size() * 2));
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glDisable(GL_BLEND);
    // The whole batch of lines counts as one item.
    ++report.drawnItems;
}

// Deletes GL objects, so the context must be current. A later frame that still names the key
// uploads the mesh again.
bool Renderer::releaseMesh(MeshKey key) {
    return m_impl->cache.releaseMesh(key);
}
bool Renderer::releaseTexture(TextureKey key) {
    return m_impl->cache.releaseTexture(key);
}
GpuStats Renderer::stats() const {
    return m_impl->cache.stats();
}
PointSizeRange Renderer::pointSizeRange() const {
    return m_impl->pointRange;
}
GlApi Renderer::api() const {
    return m_impl->api;
}

} // namespace flowlens::render
