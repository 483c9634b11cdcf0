#pragma once
// Colorlegendscript: the colour legend beside a shown dataset: a 600 × 1 colour bar drawn by
// the material `mati`, and a label each for the maximum and the minimum of the plotted quantity.
// upadteLegend() rebuilds both from the "RGBPoints" block of a dataset description.
//
// The block: the line holding "RGBPoints" opens it; the value lines follow, four per colour
// point (data value, red, green, blue), up to the first later line that holds "]". The colours
// are spread evenly over the bar by GradientFactory in the order of the description; the data
// values only give the labels (first point = minimum, last point = maximum). Labels are written
// in the device number format with " " and `unit` after the number.
//
// Ownership: the legend texture is created by the first update and owned by this component
// (m_ownedTexture); `mati`'s "_MainTex" points at it. It dies with the component, and every
// handle to it reads empty then. A copy of the component (instantiation) takes the scene
// author's fields but not the texture: the copy creates its own on its first update, so two
// legends never share a bar.
// Thread: frame thread only.
// Failure: platform errors are not caught (see upadteLegend).
#include "platform/assets/Material.h"
#include "platform/assets/Texture.h"
#include "platform/core/Handle.h"
#include "platform/engine/Component.h"
#include "platform/engine/PerInstance.h"
#include "platform/engine/SceneObject.h"
#include "platform/ui/Text.h"

#include <memory>
#include <span>
#include <string>
#include <vector>

namespace flowlens {

class Colorlegendscript : public ComponentOf<Colorlegendscript> {
public:
    static constexpr int kLegendWidth = 600;

    Colorlegendscript() = default;
    // Copies the fields except the legend texture (see above).
    Colorlegendscript(const Colorlegendscript& other) = default;
    ~Colorlegendscript() override;

    // The material that draws the bar; the legend texture becomes its "_MainTex".
    Handle<Material> mati;
    // A text asset given by the scene author; not read.
    std::string legendFile;
    // The labels of the maximum and the minimum.
    Handle<Text> maxnumber;
    Handle<Text> minnumber;
    // The unit written after each label (an empty one leaves a trailing blank).
    std::string unit;

private:
    Handle<SceneObject> number; // not used

public:
    // Given by the scene author; not used.
    Handle<SceneObject> maxline;
    Handle<SceneObject> minline;
    Handle<SceneObject> newParent;

private:
    Handle<SceneObject> textObject; // not used

public:
    // Rebuilds the bar and the labels from the description text `readText`:
    //   1. creates the 600 × 1 texture (once) and sets it as "_MainTex" of `mati`;
    //   2. a text without a line feed hides the legend's object, and so does one without an
    //      "RGBPoints" line before its last line;
    //   3. logs "Valid Legend Json Found", sets the labels from the groups read backwards from the
    //      end of the block, and fills the bar from GradientFactory::createTexture(600).
    // Throws NullReferenceError in step 1 for an empty `mati` (the texture is kept all the same).
    // Once "Valid Legend Json Found" is logged: IndexError for a block whose number of value
    // lines is not a multiple of four (the aligned groups have set the labels by then) or for too
    // many colour points; FormatError for a value line that is not a number; NullReferenceError
    // for an empty `maxnumber` or `minnumber`. On any of these the bar keeps its previous colours.
    void upadteLegend(const std::string& readText);

    template <class Visit> void visitReferences(Visit&& visit) {
        visit(maxnumber, minnumber, number, maxline, minline, newParent, textObject);
    }

    // --- What the app shows beside a description's legend (house additions) ---

    // The bar and the labels as the last upadteLegend() that completed left them: the
    // description's own colour map.
    struct Scale {
        std::vector<Color> bar; // kLegendWidth colours; empty before the first
        std::string maxText, minText;
    };
    const Scale& describedScale() const { return m_described; }
    // Shows another colour map over another range, in the forms upadteLegend() uses: `bar` the
    // kLegendWidth colours (IndexError for another count), the maximum label unrounded, the
    // minimum rounded to one decimal, each in the device number format followed by " " and
    // `labelUnit`. The texture is made as upadteLegend() makes it.
    void showScale(std::span<const Color> bar, double minimum, double maximum,
                   const std::string& labelUnit);
    // Shows a scale as it was (the described one, to go back to it).
    void showScale(const Scale& scale);

private:
    friend struct ColorlegendscriptTestAccess;

    void ensureTexture();

    PerInstance<Texture> m_ownedTexture;
    Scale m_described;
};

} // namespace flowlens
