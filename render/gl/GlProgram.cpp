/*
 * Compiles two shader stages, links them into a program, and turns the GL info log into an error
 * text when a step fails. create() runs compileStage() for the vertex body and then for the
 * fragment body, and wraps the linked id in a GlProgram. Shader objects do not outlive create():
 * on success the program is the one GL object left.
 */
#include "render/gl/GlProgram.h"

#include "platform/core/Result.h"
#include "render/ShaderSources.h"

#include <vector>

namespace flowlens::render::gl {
namespace {

// GL counts the terminating zero in the length and reports 0 when there is no log. The buffer then
// still has one zero byte, so the result is an empty string.
std::string shaderLog(GLuint shader) {
    GLint length = 0;
    glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
    std::vector<char> text(std::size_t(length > 0 ? length : 1), '\0');
    glGetShaderInfoLog(shader, GLsizei(text.size()), nullptr, text.data());
    return text.data();
}

std::string programLog(GLuint program) {
    GLint length = 0;
    glGetProgramiv(program, GL_INFO_LOG_LENGTH, &length);
    std::vector<char> text(std::size_t(length > 0 ? length : 1), '\0');
    glGetProgramInfoLog(program, GLsizei(text.size()), nullptr, text.data());
    return text.data();
}

// The compiled shader, or why the stage does not compile.
Result<GLuint> compileStage(GlApi api, ShaderStage stage, std::string_view name,
                            std::string_view body) {
    const std::string text = shaderText(api, stage, body);
    const GLuint shader =
        glCreateShader(stage == ShaderStage::Vertex ? GL_VERTEX_SHADER : GL_FRAGMENT_SHADER);
    const char* source = text.c_str();
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint ok = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (ok != GL_TRUE) {
        std::string error = std::string(stage == ShaderStage::Vertex ? "vertex" : "fragment") +
                            " shader of '" + std::string(name) + "' does not compile for " +
                            glApiName(api) + ": " + shaderLog(shader);
        // The log belongs to the shader object, so it is copied into the error before the object
        // is deleted.
        glDeleteShader(shader);
        return failure(std::move(error));
    }
    return shader;
}

} // namespace

Result<std::unique_ptr<GlProgram>> GlProgram::create(GlApi api, std::string_view name,
                                                     std::string_view vertexBody,
                                                     std::string_view fragmentBody) {
    const GLuint vertex = TRY(compileStage(api, ShaderStage::Vertex, name, vertexBody));
    const Result<GLuint> fragmentStage =
        compileStage(api, ShaderStage::Fragment, name, fragmentBody);
    // Checked by hand rather than with TRY because the vertex shader already exists and has to be
    // deleted before returning.
    if (!fragmentStage) {
        glDeleteShader(vertex);
        return failure(fragmentStage.error());
    }
    const GLuint fragment = fragmentStage.value();
    const GLuint program = glCreateProgram();
    glAttachShader(program, vertex);
    glAttachShader(program, fragment);
    glLinkProgram(program);
    // An attached shader is only marked by glDeleteShader() and lives on until it is detached.
    // Detaching first frees both now; the linked program keeps its executable without them.
    glDetachShader(program, vertex);
    glDetachShader(program, fragment);
    glDeleteShader(vertex);
    glDeleteShader(fragment);
    GLint ok = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (ok != GL_TRUE) {
        std::string error = "shader program '" + std::string(name) + "' does not link for " +
                            glApiName(api) + ": " + programLog(program);
        glDeleteProgram(program);
        return failure(std::move(error));
    }
    return Result<std::unique_ptr<GlProgram>>(std::unique_ptr<GlProgram>(new GlProgram(program)));
}

GlProgram::~GlProgram() {
    if (m_id != 0) {
        glDeleteProgram(m_id);
    }
}

} // namespace flowlens::render::gl
