/*
 * Runs the marker scene: each update takes the changed images from the AR service, and
 * VisualizeTrackables gives a newly tracked marker an anchored copy of the visualizer template, or
 * removes the copy when tracking has stopped. The map _visualizers, keyed by the image's database
 * index, records which markers have a copy. The template must be set before the first marker is
 * tracked, because AddVisualizer dereferences it unchecked.
 */
#include "marker/Controller.h"

#include "catalogue/DropdownSelection.h"
#include "marker/Vorix_Visualizer.h"
#include "platform/engine/ArAnchor.h"
#include "platform/engine/Engine.h"
#include "platform/services/Input.h"
#include "platform/services/Reachability.h"
#include "platform/services/Screen.h"

namespace flowlens {

void Controller::setVisualizerTemplate(Vorix_Visualizer& visualizer) {
    _vorixVisualizer = Handle<Vorix_Visualizer>(visualizer);
}

void Controller::start() {
    engine().screen().setSleepTimeout(SleepTimeout::NeverSleep);
    // A device that cannot track marker images is told about by the platform's own hint (the
    // web page's hint line), apart from the status line, whose texts the download overwrites.
    (*statusText).setText("Searching for the marker");
}

// Assets are unloaded before the menu scene is requested, and only when releaseBundle is set.
void Controller::backToMenu(bool releaseBundle) {
    if (releaseBundle) {
        (*(*dropdownSelectionScript).downloader).unloadAssets();
    }
    engine().loadScene("MainMenu");
}

void Controller::update() {
    Engine& e = engine();
    const Input& input = e.input();
    if (input.backKeyDown()) {
        backToMenu(true);
    }
    ArService& ar = e.ar();
    // Without tracking, the reachability check and the held back key below are skipped too.
    if (!ar.isTracking()) {
        return;
    }
    ar.getUpdatedImages(_images);
    VisualizeTrackables();
    if (!isReachable(e.reachability().reachable())) {
        DropdownSelection& catalogue = *dropdownSelectionScript;
        if (Button* symbol = catalogue.reconnectSymbol.get()) {
            symbol->sceneObject().setActive(true);
        }
        // The symbol appears whenever the network is unreachable, the prompt only while
        // requestOffline is false.
        if (!catalogue.requestOffline) {
            if (SceneObject* prompt = catalogue.reconnectPrompt.get()) {
                prompt->setActive(true);
            }
        }
    }
    if (input.backKeyHeld()) {
        backToMenu(false);
        return;
    }
}

void Controller::VisualizeTrackables() {
    for (const Handle<ArImage>& image : _images) {
        const ArImage& record = *image;
        Vorix_Visualizer* visualizer = GetVisualizer(record);
        // The null check keeps one copy per marker, however often it is reported as tracking. In
        // any other state than these two, an existing copy stays.
        if (record.trackingState() == TrackingState::Tracking && !visualizer) {
            AddVisualizer(image);
            (*statusText).setText("Marker found");
            (*scanMaskUI).setActive(false);
        } else if (record.trackingState() == TrackingState::Stopped && visualizer) {
            RemoveVisualizer(image, *visualizer);
        }
    }
}

void Controller::AddVisualizer(const Handle<ArImage>& image) {
    Engine& e = engine();
    const Pose pose = (*image).centerPose();
    SceneObject& anchorObject = e.anchors().create(scene(), Handle<ArTrackable>(image.get()), pose);
    // The anchor is the copy's parent, which ties the copy to the image's centre pose. The
    // template's object must carry a Vorix_Visualizer, as the result of getComponent is used
    // unchecked.
    SceneObject& copy = scene().instantiate((*_vorixVisualizer).sceneObject(), &anchorObject);
    Vorix_Visualizer& visualizer = *copy.getComponent<Vorix_Visualizer>();
    visualizer.image = image;
    _visualizers[image->databaseIndex()] = Handle<Vorix_Visualizer>(visualizer);
    DropdownSelection& catalogue = *dropdownSelectionScript;
    catalogue.anchors.emplace_back(anchorObject.getComponent<ArAnchor>());
    visualizer.datasetDropdown = dropdownSelectionScript;
    visualizer.animationSpeedSlider = animationSpeedSlider;
}

void Controller::RemoveVisualizer(const Handle<ArImage>& image, Vorix_Visualizer& visualizer) {
    // With the entry gone, GetVisualizer returns null for this marker, so tracking it again
    // creates a new copy.
    _visualizers.erase(image->databaseIndex());
    scene().destroy(visualizer.sceneObject());
}

Vorix_Visualizer* Controller::GetVisualizer(const ArImage& image) const {
    const auto it = _visualizers.find(image.databaseIndex());
    return it == _visualizers.end() ? nullptr : it->second.get();
}

} // namespace flowlens
