/*
 * Builds the camera's projection matrix: one set on the camera wins, otherwise its field of view,
 * planes and aspect are used.
 */
#include "render/Projection.h"

#include <glm/gtc/matrix_transform.hpp>

namespace flowlens::render::projection {

glm::mat4 enginePerspective(float verticalFovDegrees, float aspect, float nearPlane,
                            float farPlane) {
    return glm::perspectiveRH_NO(glm::radians(verticalFovDegrees), aspect, nearPlane, farPlane) *
           kFlipZ;
}

glm::mat4 cameraProjection(const Camera& camera, int viewportWidth, int viewportHeight) {
    if (camera.projection) {
        return *camera.projection;
    }
    float aspect = camera.aspect;
    if (aspect <= 0.0f) {
        // An 800 x 600 viewport gives 1.333; a height of zero falls back to 1 instead of dividing
        // by it.
        aspect = viewportHeight > 0 ? float(viewportWidth) / float(viewportHeight) : 1.0f;
    }
    return enginePerspective(camera.verticalFovDegrees, aspect, camera.nearPlane, camera.farPlane);
}

} // namespace flowlens::render::projection
