#pragma once
// Parts of the mode scenes that are authored in files of their own.
namespace flowlens {

class DropdownSelection;
class RectTransform;
class Scene;
class SceneObject;
class Slider;
class Text;

// The cutting-plane controls on `controlsCanvas`: six sliders, two toggles, two reset buttons
// and the way back to `mainCanvas`.
void buildCuttingPlaneControls(Scene& scene, SceneObject& controlsCanvas, SceneObject& mainCanvas,
                               SceneObject& cuttingPlane);

// What only "3DOverlap" has: the placement visualizer beside the catalogue on "Scripts", the
// point-cloud controller on "Controller", the two screen anchors, the point-marker template, the
// placement buttons and, on `underlay` (drawn under the rest of the main canvas), the frame of
// the scan area. Returns the rectangle of the button to the cutting-plane controls, which
// stands under the top bar.
RectTransform& buildOverlapParts(Scene& scene, SceneObject& scripts, DropdownSelection& catalogue,
                                 SceneObject& mainCanvas, SceneObject& underlay,
                                 SceneObject& controlsCanvas, Slider& speedSlider,
                                 Text& statusText);

} // namespace flowlens
