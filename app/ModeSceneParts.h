#pragma once
// Parts of the mode scenes that are authored in files of their own.
namespace flowlens {

class DropdownSelection;
class Scene;
class SceneObject;
class Slider;
class Text;

// The cutting-plane controls on `controlsCanvas`: six sliders, two toggles, two reset buttons
// and the way back to `mainCanvas`.
void buildCuttingPlaneControls(Scene& scene, SceneObject& controlsCanvas, SceneObject& mainCanvas,
                               SceneObject& cuttingPlane);

// What only "3DOverlap" has: the placement visualizer beside the catalogue on "Scripts", the
// point-cloud controller on "Controller", the two screen anchors, the point-marker template and
// the placement buttons.
void buildOverlapParts(Scene& scene, SceneObject& scripts, DropdownSelection& catalogue,
                       SceneObject& mainCanvas, SceneObject& controlsCanvas, Slider& speedSlider,
                       Text& statusText);

} // namespace flowlens
