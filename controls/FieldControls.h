#pragma once
// FieldControls: for a dataset that stores several fields (DatasetFields on its time-step
// container), the choosers beside the legend: which field colours the points, through which
// colour map, over which range, and the legend's title naming the field and its unit
// ("p [Pa]"). A dataset of one field (or none) shows none of it and is drawn as packed.
//
// The choice is written into the dataset's point material, which every step and every copy of
// the dataset share, and the renderer colours the points from it in the shader
// (SceneRenderer: "_Field" the field's number, -1 for the bundle's own colours; "_FieldLow"
// and "_FieldHigh" the range the map spreads over, or "_FieldOwnRange" 1 for each step's own;
// "_ColorMap" the map's texture): a change shows in the next frame, without a reload. The
// legend's bar and labels show the chosen map and range in upadteLegend's forms.
//
// The maps: "As packed" (the description's colours, as the legend spreads them) and the
// built-in presets. The ranges: the field's over the whole series, the shown step's own, or one
// set with two sliders between the field's least and greatest values. The first field, as
// packed, over the whole series is the dataset as packed: its own colours and the
// description's legend.
//
// Every frame it looks at the catalogue's template: a new one (a new dataset) starts from the
// dataset as packed. While the catalogue loads, the choosers are hidden.
//
// Ownership: owns the colour maps' textures (a copy of the component makes its own on start).
// Thread: frame thread.
#include "catalogue/DropdownSelection.h"
#include "description/Colorlegendscript.h"
#include "marker/TimeStepControls.h"
#include "platform/assets/DatasetFields.h"
#include "platform/assets/Material.h"
#include "platform/assets/Texture.h"
#include "platform/engine/Component.h"
#include "platform/engine/PerInstance.h"
#include "platform/ui/Dropdown.h"
#include "platform/ui/Slider.h"
#include "platform/ui/Text.h"

#include <array>
#include <memory>
#include <string>
#include <vector>

namespace flowlens {

class FieldControls : public ComponentOf<FieldControls> {
public:
    enum class RangeChoice { WholeSeries, ThisStep, Set };
    static constexpr const char* kAsPacked = "As packed";

    // Scene references; any may be empty.
    Handle<DropdownSelection> selection;
    Handle<Colorlegendscript> legend;
    Handle<TimeStepControls> steps;
    // Shown for a dataset of several fields: the row of choosers and the title.
    Handle<SceneObject> choosers;
    Handle<Text> legendTitle;
    Handle<Dropdown> fieldDropdown;
    Handle<Dropdown> colorMapDropdown;
    // Its entries in RangeChoice's order.
    Handle<Dropdown> rangeDropdown;
    // The set range's ends, shown while it is chosen.
    Handle<SceneObject> rangeSliders;
    Handle<Slider> rangeLow;
    Handle<Slider> rangeHigh;

    void start() override;
    void update() override;
    template <class Visit> void visitReferences(Visit&& visit) {
        visit(selection, legend, steps, choosers, legendTitle, fieldDropdown, colorMapDropdown,
              rangeDropdown, rangeSliders, rangeLow, rangeHigh);
    }

    // The shown dataset's fields (empty when it stores fewer than two) and what is chosen.
    const std::vector<DatasetField>& fields() const { return m_fields; }
    int chosenField() const { return m_field; }
    int chosenMap() const { return m_map; }
    RangeChoice chosenRange() const { return m_range; }
    // The names the map chooser offers, "As packed" first.
    std::vector<std::string> mapNames() const;
    // The title for a field: "p [Pa]", or the name alone for a field without a unit.
    static std::string titleOf(const DatasetField& field);

private:
    struct Map {
        std::string name;
        // The map's colours over its range, sampled evenly: the shader's texture (one row) and
        // the legend's bar.
        std::unique_ptr<Texture> texture;
        std::vector<Color> bar;
    };
    struct Maps {
        std::vector<Map> presets;
        // "As packed": the description's colours as the legend spread them, made per dataset.
        std::unique_ptr<Texture> packed;
    };

    // A new template (or none): its fields and point material, and the choosers reset.
    void takeDataset(SceneObject* dataset);
    // Shows the choice in the material and the legend.
    void apply();
    // The range the map spreads over now (the shown step's for ThisStep).
    std::array<float, 2> shownRange() const;
    void showChoosers(bool shown);

    PerInstance<Maps> m_maps;
    Handle<SceneObject> m_dataset;
    bool m_hadDataset = false;
    Handle<Material> m_material;
    std::vector<DatasetField> m_fields;
    int m_field = 0;
    int m_map = 0;
    RangeChoice m_range = RangeChoice::WholeSeries;
    float m_setLow = 0.0f, m_setHigh = 0.0f;
    // What the legend shows, so that it is rewritten only when that changes.
    std::array<float, 2> m_legendRange{0.0f, 0.0f};
    bool m_legendFresh = false;
};

} // namespace flowlens
