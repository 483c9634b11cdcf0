#pragma once
// Controller: connects the AR tracking service's marker images to the dataset visualizers in
// "Simulations". For each marker image that starts being tracked it creates an anchor and a
// Vorix_Visualizer under it, and removes the visualizer when tracking of the image stops. It
// also carries the scene's back-key rule, keeps the screen awake, shows the status line and,
// while the internet cannot be reached, the catalogue's reconnect controls. Where the device
// cannot track marker images (ArService::tracksImages) the platform says so in a hint of its
// own (the web page's hint line); the status line reads as on any device.
#include "platform/engine/Component.h"
#include "platform/services/ArService.h"
#include "platform/ui/Slider.h"
#include "platform/ui/Text.h"

#include <map>
#include <vector>

namespace flowlens {

class DropdownSelection;
class Vorix_Visualizer;

class Controller : public ComponentOf<Controller> {
public:
    Handle<SceneObject> scanMaskUI;
    Handle<DropdownSelection> dropdownSelectionScript;
    Handle<Slider> animationSpeedSlider;
    Handle<Text> statusText;

    // The visualizer template's Vorix_Visualizer, given when the scene is authored.
    void setVisualizerTemplate(Vorix_Visualizer& visualizer);

    void start() override;
    void update() override;
    template <class Visit> void visitReferences(Visit&& visit) {
        visit(scanMaskUI, dropdownSelectionScript, animationSpeedSlider, statusText,
              _vorixVisualizer, _visualizers);
    }

    const std::map<int, Handle<Vorix_Visualizer>>& visualizers() const { return _visualizers; }

private:
    void VisualizeTrackables();
    void AddVisualizer(const Handle<ArImage>& image);
    void RemoveVisualizer(const Handle<ArImage>& image, Vorix_Visualizer& visualizer);
    Vorix_Visualizer* GetVisualizer(const ArImage& image) const;
    void backToMenu(bool releaseBundle);
    friend struct ControllerTestAccess;

    Handle<Vorix_Visualizer> _vorixVisualizer;
    std::map<int, Handle<Vorix_Visualizer>> _visualizers;
    std::vector<Handle<ArImage>> _images;
};

} // namespace flowlens
