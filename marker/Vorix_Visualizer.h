#pragma once
// Vorix_Visualizer: shows the current dataset on one tracked marker image ("Simulations").
//
// The marker controller creates one under an anchor on each tracked marker. It holds the
// dataset instance as its child 0 and the animation instance as child 1, scales itself to the
// marker's physical width times the pinch zoom, sets the point size of the dataset's point
// material, starts the time-step animation and connects the dataset's animators to the speed
// slider and its plane-clipping components to the scene's "CuttingPlane". A dataset whose
// time-step container has no children is shown as it is: no point material is sized, and the
// pinch then only scales.
#include "catalogue/DatasetPlacement.h"
#include "catalogue/DatasetView.h"
#include "platform/assets/Material.h"
#include "platform/engine/Component.h"
#include "platform/engine/SceneObject.h"
#include "platform/services/ArService.h"
#include "platform/ui/Slider.h"

#include <limits>

namespace flowlens {

class CustomAnimation;
class DropdownSelection;

class Vorix_Visualizer : public ComponentOf<Vorix_Visualizer>,
                         public DatasetView,
                         public DatasetPlacement {
public:
    Handle<DropdownSelection> datasetDropdown;
    Handle<Slider> animationSpeedSlider;
    Handle<ArImage> image;
    Handle<SceneObject> animator;

    void start() override;
    void update() override;
    template <class Visit> void visitReferences(Visit&& visit) {
        visit(datasetDropdown, animationSpeedSlider, animator, animationScript, instantiatedObj);
    }

    void ChangeObject(Handle<SceneObject> obj) override;
    // The visualizer's own object: it holds the dataset instance as its child 0.
    SceneObject* placedDataset() const override { return &sceneObject(); }
    void SetMaterial();
    Task StartAnimation();

    // Read-only views for tests and the cutting-plane controls.
    SceneObject* getInstantiatedObj() const { return instantiatedObj.get(); }
    Material* getPLYMaterial() const { return PLYMaterial.get(); }
    float getZoomFactor() const { return zoomFactor; }
    float getPlyScale() const { return plyScale; }
    float getMatPointSize() const { return matPointSize; }
    CustomAnimation* getAnimationScript() const;

private:
    void Zoom();
    void getPLYScale();
    float markerWidth() const;

    Handle<CustomAnimation> animationScript;
    Handle<SceneObject> instantiatedObj;
    Handle<Material> PLYMaterial;
    float matPointSize = 0.0f;
    float zoomOutMin = 0.25f;
    float zoomOutMax = 4.0f;
    float zoomFactor = 1.0f;
    float plyScale = std::numeric_limits<float>::lowest();
};

} // namespace flowlens
