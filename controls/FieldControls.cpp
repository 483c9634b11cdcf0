/*
 * Works by polling: update() compares the catalogue's template, the choosers and the sliders with
 * the members that hold the current choice, and calls apply() when something differs. start() has
 * to build m_maps first, because takeDataset() and apply() return early without it. takeDataset()
 * either fills m_fields and m_material or leaves them empty, and update() takes fewer than two
 * fields as nothing to choose. apply() writes the choice to the point material and the legend,
 * with the range from shownRange().
 */
#include "controls/FieldControls.h"

#include "platform/assets/Mesh.h"
#include "platform/assets/MeshRenderer.h"
#include "platform/assets/data/BuiltinColorMaps.h"
#include "platform/assets/data/ColorMap.h"

#include <algorithm>

namespace flowlens {

namespace {

// The texels of a map's texture: enough that neighbouring colours blend as the map does.
constexpr int kMapTexels = 256;

// In RangeChoice's order: update() casts the chosen entry's index straight to the enum, so the two
// must change together.
const char* const kRangeNames[] = {"Whole series", "This step", "Set range"};

// "Cool to Warm (flowlens)" is offered as "Cool to Warm": every preset is flowlens' own.
std::string shownName(std::string_view preset) {
    constexpr std::string_view kSuffix = " (flowlens)";
    // Strictly longer, so a name made of the suffix alone isn't cut down to nothing.
    if (preset.size() > kSuffix.size() && preset.ends_with(kSuffix)) {
        preset.remove_suffix(kSuffix.size());
    }
    return std::string(preset);
}

// Spaces the samples evenly with both ends included: for 256 texels, i = 0 gives the map's lowest
// value, i = 255 its highest, and the step is 1/255 of the range. A count of 1 takes the low end
// instead of dividing by zero.
std::vector<Color> sample(const data::ColorMap& map, int count) {
    std::vector<Color> out(static_cast<std::size_t>(count));
    const float lo = map.minValue(), hi = map.maxValue();
    for (int i = 0; i < count; ++i) {
        const float t = count > 1 ? static_cast<float>(i) / static_cast<float>(count - 1) : 0.0f;
        const glm::vec3 c = map.map(lo + (hi - lo) * t);
        out[static_cast<std::size_t>(i)] = Color{c.r, c.g, c.b, 1.0f};
    }
    return out;
}

std::unique_ptr<Texture> textureOf(const std::string& name, const std::vector<Color>& colors) {
    auto texture = std::make_unique<Texture>(name, static_cast<int>(colors.size()), 1);
    texture->setPixels(colors);
    texture->apply();
    return texture;
}

// The point material of a dataset template: that of its first time step's renderer (or of the
// first renderer below it), as the visualizers find it.
Material* pointMaterialOf(SceneObject& container) {
    if (container.childCount() == 0) {
        return nullptr;
    }
    SceneObject& first = container.child(0);
    const MeshRenderer* renderer = first.getComponent<MeshRenderer>();
    // A first step whose own renderer is absent or has no material falls back to a search below
    // it.
    if (!renderer || !renderer->sharedMaterial) {
        renderer = first.getComponentInChildren<MeshRenderer>();
    }
    return renderer ? renderer->sharedMaterial.get() : nullptr;
}

} // namespace

std::string FieldControls::titleOf(const DatasetField& field) {
    return field.unit.empty() ? field.name : field.name + " [" + field.unit + "]";
}

// Entry 0 is the packed look and preset i stands at entry i + 1, which is why m_map - 1 indexes
// the presets elsewhere.
std::vector<std::string> FieldControls::mapNames() const {
    std::vector<std::string> names{kAsPacked};
    if (m_maps) {
        for (const Map& map : m_maps->presets) {
            names.push_back(map.name);
        }
    }
    return names;
}

// Samples each preset twice, at the texture's width for the shader and at the legend's width for
// its bar. A preset that can't be parsed is left out of the list, so the chooser's numbering has
// no gaps.
void FieldControls::start() {
    m_maps = std::make_unique<Maps>();
    for (const std::string_view preset : data::kBuiltinPresetNames) {
        auto map = data::ColorMap::parsePreset(data::builtinColorMapPresets(), std::string(preset),
                                               "the built-in presets");
        if (!map) {
            continue; // a test keeps the presets readable
        }
        Map entry;
        entry.name = shownName(preset);
        entry.texture = textureOf(entry.name, sample(map.value(), kMapTexels));
        entry.bar = sample(map.value(), Colorlegendscript::kLegendWidth);
        m_maps->presets.push_back(std::move(entry));
    }
    showChoosers(false);
}

// Called every frame, so setActive() is reached only when an object's state really changes. The
// set range's sliders need both the choosers shown and RangeChoice::Set.
void FieldControls::showChoosers(bool shown) {
    const auto show = [](SceneObject* object, bool active) {
        if (object && object->activeSelf() != active) {
            object->setActive(active);
        }
    };
    show(choosers.get(), shown);
    show(legendTitle ? &legendTitle->sceneObject() : nullptr, shown);
    show(rangeSliders.get(), shown && m_range == RangeChoice::Set);
}

// Resets the whole choice before looking at the new template, so an early return leaves no field,
// material or range of the previous dataset behind.
void FieldControls::takeDataset(SceneObject* dataset) {
    m_dataset = dataset ? Handle<SceneObject>(*dataset) : Handle<SceneObject>();
    m_hadDataset = dataset != nullptr;
    m_fields.clear();
    m_material = Handle<Material>();
    m_field = 0;
    m_map = 0;
    m_range = RangeChoice::WholeSeries;
    m_legendFresh = false;
    if (!dataset || dataset->childCount() == 0 || !m_maps) {
        return;
    }
    SceneObject& container = dataset->child(0);
    const DatasetFields* listed = container.getComponent<DatasetFields>();
    Material* material = pointMaterialOf(container);
    if (!listed || listed->fields.size() < 2 || !material) {
        return; // a dataset of one field stays as packed
    }
    m_fields = listed->fields;
    m_material = Handle<Material>(*material);
    // The packed colours can serve as a map only if the description's bar has the legend's full
    // width. Otherwise `packed` becomes null, and apply() then leaves the points alone for choices
    // that need it.
    if (const Colorlegendscript* shown = legend.get()) {
        const auto& bar = shown->describedScale().bar;
        m_maps->packed = bar.size() == static_cast<std::size_t>(Colorlegendscript::kLegendWidth)
                             ? textureOf(kAsPacked, bar)
                             : nullptr;
    }
    if (Dropdown* d = fieldDropdown.get()) {
        d->clearOptions();
        for (const DatasetField& field : m_fields) {
            d->addOption(field.name);
        }
        // Matches the m_field already reset to 0, so update() doesn't take the refilled chooser
        // for a new choice; the same holds for the other two choosers.
        d->setValueWithoutNotify(0);
    }
    if (Dropdown* d = colorMapDropdown.get()) {
        d->clearOptions();
        d->addOptions(mapNames());
        d->setValueWithoutNotify(0);
    }
    if (Dropdown* d = rangeDropdown.get()) {
        d->clearOptions();
        for (const char* name : kRangeNames) {
            d->addOption(name);
        }
        d->setValueWithoutNotify(0);
    }
    m_setLow = m_fields[0].low;
    m_setHigh = m_fields[0].high;
    // With everything at its default this takes the as-packed path, which sets the material's
    // "_Field" back to -1 whatever was written to it earlier.
    apply();
}

// m_fields must not be empty and m_field must index it. ThisStep needs a shown step with a
// renderer, a mesh and that field in the mesh; if one is absent, it falls through to the field's
// range over the whole series.
std::array<float, 2> FieldControls::shownRange() const {
    const DatasetField& field = m_fields[static_cast<std::size_t>(m_field)];
    switch (m_range) {
    case RangeChoice::WholeSeries:
        break;
    case RangeChoice::ThisStep: {
        const SceneObject* step = steps ? steps->shownStep() : nullptr;
        const MeshRenderer* renderer = step ? step->getComponent<MeshRenderer>() : nullptr;
        const Mesh* mesh = renderer ? renderer->mesh.get() : nullptr;
        if (const FieldView* view =
                mesh ? mesh->field(static_cast<std::size_t>(m_field)) : nullptr) {
            return {view->low, view->high};
        }
        break;
    }
    case RangeChoice::Set:
        return {m_setLow, m_setHigh};
    }
    return {field.low, field.high};
}

void FieldControls::apply() {
    Material* material = m_material.get();
    if (!material || m_fields.empty() || !m_maps) {
        return;
    }
    const DatasetField& field = m_fields[static_cast<std::size_t>(m_field)];
    if (Text* title = legendTitle.get()) {
        title->setText(titleOf(field));
    }
    // All three choices must be at their defaults: the first field through its packed colours but
    // over a set range already needs the shader's mapping.
    const bool asPacked = m_field == 0 && m_map == 0 && m_range == RangeChoice::WholeSeries;
    if (asPacked) {
        // The bundle's own colours and the description's legend.
        material->setFloat("_Field", -1.0f);
        if (Colorlegendscript* shown = legend.get();
            shown && !shown->describedScale().bar.empty()) {
            shown->showScale(shown->describedScale());
        }
        // The description's scale isn't tied to a step, so update() must not compare its range.
        m_legendFresh = false;
        return;
    }
    // m_map 0 is the packed texture; m_map 3, for example, is presets[2].
    Texture* texture = m_map == 0
                           ? m_maps->packed.get()
                           : m_maps->presets[static_cast<std::size_t>(m_map - 1)].texture.get();
    if (!texture) {
        return; // no description to take "As packed" from: the points keep their colours
    }
    const std::array<float, 2> range = shownRange();
    material->setFloat("_Field", static_cast<float>(m_field));
    material->setTexture("_ColorMap", Handle<Texture>(*texture));
    material->setFloat("_FieldOwnRange", m_range == RangeChoice::ThisStep ? 1.0f : 0.0f);
    material->setFloat("_FieldLow", range[0]);
    material->setFloat("_FieldHigh", range[1]);
    if (Colorlegendscript* shown = legend.get()) {
        const std::vector<Color>* bar = nullptr;
        if (m_map == 0) {
            bar = &shown->describedScale().bar;
        } else {
            bar = &m_maps->presets[static_cast<std::size_t>(m_map - 1)].bar;
        }
        // A bar of any other length leaves the legend as it was, while the points still take the
        // new map.
        if (bar->size() == static_cast<std::size_t>(Colorlegendscript::kLegendWidth)) {
            shown->showScale(*bar, range[0], range[1], field.unit);
        }
    }
    // Remembered so that update() can tell when the shown step's range has moved away from what
    // the legend says.
    m_legendRange = range;
    m_legendFresh = true;
}

void FieldControls::update() {
    const DropdownSelection* catalogue = selection.get();
    SceneObject* dataset = catalogue ? catalogue->obj.get() : nullptr;
    // The flag covers a template that has gone: the stored handle and the catalogue's may then
    // both read null, and the comparison alone would see no change and keep the old fields.
    if (dataset != m_dataset.get() || (!dataset && m_hadDataset)) {
        takeDataset(dataset);
    }
    const bool several = m_fields.size() >= 2 && m_material;
    showChoosers(several && !(catalogue && catalogue->isLoading()));
    if (!several) {
        return;
    }
    bool changed = false;
    if (const Dropdown* d = fieldDropdown.get();
        d && d->value() != m_field && d->value() < static_cast<int>(m_fields.size())) {
        m_field = d->value();
        // A set range belongs to one field's values, so a new field starts again from its own full
        // range.
        m_setLow = m_fields[static_cast<std::size_t>(m_field)].low;
        m_setHigh = m_fields[static_cast<std::size_t>(m_field)].high;
        changed = true;
    }
    // One more than the presets, for "As packed": with 4 presets the valid values are 0 to 4.
    const int maps = 1 + static_cast<int>(m_maps ? m_maps->presets.size() : 0);
    if (const Dropdown* d = colorMapDropdown.get(); d && d->value() != m_map && d->value() < maps) {
        m_map = d->value();
        changed = true;
    }
    if (const Dropdown* d = rangeDropdown.get();
        d && d->value() != static_cast<int>(m_range) && d->value() >= 0 && d->value() < 3) {
        m_range = static_cast<RangeChoice>(d->value());
        changed = true;
    }
    // The set range's sliders span the field's values and stand on the set ends.
    Slider* low = rangeLow.get();
    Slider* high = rangeHigh.get();
    if (low && high) {
        const DatasetField& field = m_fields[static_cast<std::size_t>(m_field)];
        // After any change, including the choice of the set range itself, the sliders are placed
        // from the members. Their positions are read back only in a frame without such a change;
        // otherwise a slider still standing on the old field's values would overwrite the ends
        // just reset.
        if (changed) {
            low->setRange(field.low, field.high);
            high->setRange(field.low, field.high);
            low->setValueWithoutNotify(m_setLow);
            high->setValueWithoutNotify(m_setHigh);
        } else if (m_range == RangeChoice::Set &&
                   (low->value() != m_setLow || high->value() != m_setHigh)) {
            m_setLow = low->value();
            m_setHigh = high->value();
            changed = true;
        }
    }
    if (changed) {
        // Repeated because the range choice may have changed since the call above, and the
        // sliders' visibility depends on it.
        showChoosers(true);
        apply();
        return;
    }
    // The shown step's own range changes with the step: the legend follows it (the points
    // take each step's range from its mesh, in the frame it is drawn).
    if (m_range == RangeChoice::ThisStep && m_legendFresh && shownRange() != m_legendRange) {
        apply();
    }
}

} // namespace flowlens
