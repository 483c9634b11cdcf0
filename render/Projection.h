#pragma once
// The step from the engine's camera convention to OpenGL's clip space.
//
// Engine camera space: left-handed, x right, y up, +z forward (the way the camera looks).
// OpenGL eye space: right-handed, x right, y up, the camera looks along −z.
// The step between them is a flip of z: eyeGl = kFlipZ · eyeEngine, so a point in front of the
// camera at engine z = +d has GL eye z = −d. The usual GL perspective then takes it to clip space
// with NDC z in [−1, 1]:
//
//   clip = perspectiveGl(fov, aspect, near, far) · kFlipZ · view · model · p
//        = enginePerspective(fov, aspect, near, far) · view · model · p
//
// where view = inverse(camera world matrix). An "engine projection" is therefore a matrix from
// engine camera space straight to GL clip space (GLM's perspectiveLH_NO is one).
//
// Thread: pure functions.
#include "render/DrawList.h"

#include <glm/glm.hpp>

namespace flowlens::render::projection {

inline constexpr glm::mat4 kFlipZ{1.0f, 0.0f, 0.0f,  0.0f, //
                                  0.0f, 1.0f, 0.0f,  0.0f, //
                                  0.0f, 0.0f, -1.0f, 0.0f, //
                                  0.0f, 0.0f, 0.0f,  1.0f};

// Engine camera space to GL clip space for a vertical field of view in degrees.
glm::mat4 enginePerspective(float verticalFovDegrees, float aspect, float nearPlane,
                            float farPlane);

// The camera's projection for a viewport of that size: Camera::projection when set, otherwise
// enginePerspective() of its parameters (aspect 0 taking the viewport's).
glm::mat4 cameraProjection(const Camera& camera, int viewportWidth, int viewportHeight);

// The view matrix of a camera placed by its world matrix.
inline glm::mat4 viewFromCameraWorld(const glm::mat4& cameraWorld) {
    return glm::inverse(cameraWorld);
}

} // namespace flowlens::render::projection
