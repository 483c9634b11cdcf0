#pragma once
// A linked GLSL program built from shader bodies and the header of the context's dialect.
//
// Ownership: owns the GL program object; destroy it while its context is current.
// Thread: the GL thread. Failure: create() returns the compiler's or linker's log.
#include "platform/core/Result.h"
#include "render/GlApi.h"

#include "render/gl/Gl.h"
#include <memory>

#include <string>
#include <string_view>

namespace flowlens::render::gl {

class GlProgram {
public:
    // `name` only labels error texts. The bodies must not carry a #version line.
    static Result<std::unique_ptr<GlProgram>> create(GlApi api, std::string_view name,
                                                     std::string_view vertexBody,
                                                     std::string_view fragmentBody);
    ~GlProgram();
    GlProgram(const GlProgram&) = delete;
    GlProgram& operator=(const GlProgram&) = delete;

    GLuint id() const { return m_id; }
    // -1 when the program has no active uniform of that name (GL ignores -1 in glUniform*).
    GLint uniform(const char* name) const { return glGetUniformLocation(m_id, name); }

private:
    explicit GlProgram(GLuint id) : m_id(id) {}
    GLuint m_id = 0;
};

} // namespace flowlens::render::gl
