#include "app/ModeSceneParts.h"

namespace flowlens {

void buildCuttingPlaneControls(Scene&, SceneObject&, SceneObject&, SceneObject&) {}

} // namespace flowlens
