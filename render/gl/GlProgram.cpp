#include "render/gl/GlProgram.h"

#include "render/ShaderSources.h"

#include <vector>

namespace flowlens::render::gl {
namespace {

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

// Returns 0 and fills `error` when the stage does not compile.
GLuint compileStage(GlApi api, ShaderStage stage, std::string_view name, std::string_view body,
                    std::string& error) {
    const std::string text = shaderText(api, stage, body);
    const GLuint shader =
        glCreateShader(stage == ShaderStage::Vertex ? GL_VERTEX_SHADER : GL_FRAGMENT_SHADER);
    const char* source = text.c_str();
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint ok = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (ok != GL_TRUE) {
        error = std::string(stage == ShaderStage::Vertex ? "vertex" : "fragment") + " shader of '" +
                std::string(name) + "' does not compile for " + glApiName(api) + ": " +
                shaderLog(shader);
        glDeleteShader(shader);
        return 0;
    }
    return shader;
}

} // namespace

RenderResult<GlProgram> GlProgram::create(GlApi api, std::string_view name,
                                          std::string_view vertexBody,
                                          std::string_view fragmentBody) {
    std::string error;
    const GLuint vertex = compileStage(api, ShaderStage::Vertex, name, vertexBody, error);
    if (vertex == 0) {
        return RenderResult<GlProgram>::failure(error);
    }
    const GLuint fragment = compileStage(api, ShaderStage::Fragment, name, fragmentBody, error);
    if (fragment == 0) {
        glDeleteShader(vertex);
        return RenderResult<GlProgram>::failure(error);
    }
    const GLuint program = glCreateProgram();
    glAttachShader(program, vertex);
    glAttachShader(program, fragment);
    glLinkProgram(program);
    glDetachShader(program, vertex);
    glDetachShader(program, fragment);
    glDeleteShader(vertex);
    glDeleteShader(fragment);
    GLint ok = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (ok != GL_TRUE) {
        error = "shader program '" + std::string(name) + "' does not link for " + glApiName(api) +
                ": " + programLog(program);
        glDeleteProgram(program);
        return RenderResult<GlProgram>::failure(error);
    }
    return RenderResult<GlProgram>::success(std::unique_ptr<GlProgram>(new GlProgram(program)));
}

GlProgram::~GlProgram() {
    if (m_id != 0) {
        glDeleteProgram(m_id);
    }
}

} // namespace flowlens::render::gl
