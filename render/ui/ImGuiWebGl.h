#pragma once
// The web build's addition to Dear ImGui's OpenGL 3 backend (ImGuiWebGl.cpp, compiled there in
// place of the backend's own source).
//
// Thread: the GL thread, with the backend initialised (ImGui_ImplOpenGL3_Init).
struct ImDrawData;

// Draws as ImGui_ImplOpenGL3_RenderDrawData does, with the same state, but without reading the
// GL state first and setting it back after: in WebGL each of those reads (about twenty a frame)
// is a round trip to the browser's GPU process, and the slowest part of a frame. It leaves the
// state the frame's other drawing expects to find or sets itself: no program, no vertex array,
// no buffer or 2D texture bound, blending and the scissor test off.
void ImGui_ImplOpenGL3_RenderDrawDataWithoutSavedState(ImDrawData* drawData);
