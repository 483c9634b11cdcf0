#pragma once
// The two mode scenes and the parts they share (the catalogue's canvases, prompts and legend,
// the cutting plane and its controls).
#include "app/Scenes.h"

namespace flowlens {

class Scene;

void buildSimulations(Scene& scene, const AppSettings& settings);
void buildOverlap(Scene& scene, const AppSettings& settings);

} // namespace flowlens
