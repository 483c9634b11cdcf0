#include "app/ModeSceneParts.h"

namespace flowlens {

void buildOverlapParts(Scene&, SceneObject&, DropdownSelection&, SceneObject&, SceneObject&,
                       Slider&, Text&) {}

} // namespace flowlens
