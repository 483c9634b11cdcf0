// Dear ImGui's OpenGL 3 backend for the web build: the Debian source of the backend itself, with
// one more way to draw (see ImGuiWebGl.h) that uses its shader, buffers and state set-up.
#include "backends/imgui_impl_opengl3.cpp" // NOLINT(bugprone-suspicious-include)

#include "render/ui/ImGuiWebGl.h"

// Uploads one command list at a time into the backend's shared buffers and issues its draw calls
// before the next list overwrites them.
void ImGui_ImplOpenGL3_RenderDrawDataWithoutSavedState(ImDrawData* drawData) {
    const int width = static_cast<int>(drawData->DisplaySize.x * drawData->FramebufferScale.x);
    const int height = static_cast<int>(drawData->DisplaySize.y * drawData->FramebufferScale.y);
    // Returns before any GL object is made when there is no area to draw on.
    if (width <= 0 || height <= 0) {
        return;
    }
    ImGui_ImplOpenGL3_Data* bd = ImGui_ImplOpenGL3_GetBackendData();
    glActiveTexture(GL_TEXTURE0);
    GLuint vertexArray = 0;
    // Lives for this call only; the set-up below binds it and records the vertex layout and index
    // buffer in it.
    glGenVertexArrays(1, &vertexArray);
    ImGui_ImplOpenGL3_SetupRenderState(drawData, width, height, vertexArray);

    const ImVec2 clipOffset = drawData->DisplayPos;
    const ImVec2 clipScale = drawData->FramebufferScale;
    for (int n = 0; n < drawData->CmdListsCount; ++n) {
        const ImDrawList* list = drawData->CmdLists[n];
        const auto vertexBytes = static_cast<GLsizeiptr>(list->VtxBuffer.Size) *
                                 static_cast<GLsizeiptr>(sizeof(ImDrawVert));
        const auto indexBytes = static_cast<GLsizeiptr>(list->IdxBuffer.Size) *
                                static_cast<GLsizeiptr>(sizeof(ImDrawIdx));
        // The buffers only grow, and their sizes are kept in the backend's data between frames.
        // After a list of 10000 bytes, one of 4000 reuses the storage and overwrites just its
        // start.
        if (bd->VertexBufferSize < vertexBytes) {
            bd->VertexBufferSize = vertexBytes;
            glBufferData(GL_ARRAY_BUFFER, bd->VertexBufferSize, nullptr, GL_STREAM_DRAW);
        }
        if (bd->IndexBufferSize < indexBytes) {
            bd->IndexBufferSize = indexBytes;
            glBufferData(GL_ELEMENT_ARRAY_BUFFER, bd->IndexBufferSize, nullptr, GL_STREAM_DRAW);
        }
        glBufferSubData(GL_ARRAY_BUFFER, 0, vertexBytes, list->VtxBuffer.Data);
        glBufferSubData(GL_ELEMENT_ARRAY_BUFFER, 0, indexBytes, list->IdxBuffer.Data);
        for (int i = 0; i < list->CmdBuffer.Size; ++i) {
            const ImDrawCmd* command = &list->CmdBuffer[i];
            if (command->UserCallback != nullptr) {
                // This callback is a marker value and not a real function, so it must be compared
                // and never called.
                if (command->UserCallback == ImDrawCallback_ResetRenderState) {
                    ImGui_ImplOpenGL3_SetupRenderState(drawData, width, height, vertexArray);
                } else {
                    command->UserCallback(list, command);
                }
                continue;
            }
            // ClipRect holds two corners in ImGui's display coordinates; subtracting the display
            // position and scaling gives framebuffer pixels.
            const ImVec2 clipMin((command->ClipRect.x - clipOffset.x) * clipScale.x,
                                 (command->ClipRect.y - clipOffset.y) * clipScale.y);
            const ImVec2 clipMax((command->ClipRect.z - clipOffset.x) * clipScale.x,
                                 (command->ClipRect.w - clipOffset.y) * clipScale.y);
            // Nothing would show, and GL rejects a negative scissor size. For a visible clip from
            // y 10 to 90 on a height of 720, the scissor starts at 720 - 90 = 630 and is 80 high.
            if (clipMax.x <= clipMin.x || clipMax.y <= clipMin.y) {
                continue;
            }
            // The same pixels as the backend's own drawing: its rounding, GL's upward y.
            glScissor(static_cast<int>(clipMin.x), static_cast<int>(height - clipMax.y),
                      static_cast<int>(clipMax.x - clipMin.x),
                      static_cast<int>(clipMax.y - clipMin.y));
            glBindTexture(GL_TEXTURE_2D,
                          static_cast<GLuint>(reinterpret_cast<intptr_t>(command->GetTexID())));
            // IdxOffset counts indices while GL wants bytes: offset 6 with 16-bit indices becomes
            // 12.
            glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(command->ElemCount),
                           sizeof(ImDrawIdx) == 2 ? GL_UNSIGNED_SHORT : GL_UNSIGNED_INT,
                           reinterpret_cast<void*>(
                               static_cast<intptr_t>(command->IdxOffset * sizeof(ImDrawIdx))));
        }
    }
    // Deleting the bound vertex array also unbinds it, and the index buffer binding goes with it,
    // so only the array buffer is unbound by hand below.
    glDeleteVertexArrays(1, &vertexArray);
    glUseProgram(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindTexture(GL_TEXTURE_2D, 0);
    glDisable(GL_BLEND);
    glDisable(GL_SCISSOR_TEST);
}
