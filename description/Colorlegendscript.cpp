/*
 * Turns the RGBPoints lines of a description into a legend's labels and bar, and can redraw the
 * legend from colours that are already computed. An update narrows the text to one range of lines,
 * copies it and walks the copy twice: first from the end, stripping the lines and setting the
 * labels, then in description order, parsing the colours. The second walk relies on the stripping
 * done by the first. Every way in makes sure of the texture first, and only a completed update
 * replaces the stored scale.
 */
#include "description/Colorlegendscript.h"

#include "description/DescriptionReaders.h"
#include "description/GradientFactory.h"
#include "platform/core/Errors.h"
#include "platform/engine/Engine.h"
#include "platform/services/NumberFormat.h"
#include "platform/services/TextForms.h"

#include <cmath>
#include <cstdint>
#include <vector>

namespace flowlens {

namespace {

// The block's value lines, addressed from the end as the groups are read. An index before the
// block (a misaligned last group) is an error, never a line outside the block.
class BlockLines {
public:
    explicit BlockLines(std::vector<std::string> lines) : m_lines(std::move(lines)) {}

    std::int64_t size() const { return static_cast<std::int64_t>(m_lines.size()); }

    // Hands out a reference, so stripping a line through it changes the stored copy that later
    // reads see. The index is signed so that a position before the block arrives as a negative
    // number instead of wrapping to a huge one.
    std::string& at(std::int64_t index) {
        if (index < 0 || index >= size()) {
            throw IndexError("upadteLegend: value line " + std::to_string(index) +
                             " is outside the RGBPoints block of " + std::to_string(size()) +
                             " lines (the block needs four lines per colour point)");
        }
        return m_lines[static_cast<std::size_t>(index)];
    }

private:
    std::vector<std::string> m_lines;
};

// Tabs, then commas: indentation and the separating commas of JSON.
void cleanValueLine(std::string& line) {
    line = deleteCharacter(deleteCharacter(line, '\t'), ',');
}

// Halves follow the current rounding mode, by default to the even digit: 0.25 becomes 2.5, then 2,
// then 0.2.
double roundToOneDecimal(double value) {
    return std::nearbyint(value * 10.0) / 10.0;
}

} // namespace

Colorlegendscript::~Colorlegendscript() = default;

void Colorlegendscript::ensureTexture() {
    if (!m_ownedTexture) {
        m_ownedTexture = std::make_unique<Texture>("", kLegendWidth, 1);
        mati->setTexture("_MainTex", Handle<Texture>(*m_ownedTexture));
    }
}

void Colorlegendscript::showScale(std::span<const Color> bar, double minimum, double maximum,
                                  const std::string& labelUnit) {
    ensureTexture();
    // Checked before the labels are written, so a wrong count leaves the old labels and the old
    // bar together.
    if (bar.size() != static_cast<std::size_t>(kLegendWidth)) {
        throw IndexError("Colorlegendscript::showScale: " + std::to_string(bar.size()) +
                         " colours for a bar of " + std::to_string(kLegendWidth));
    }
    const NumberFormat& device = engine().deviceNumberFormat();
    maxnumber->setText(formatGeneral(maximum, device) + " " + labelUnit);
    minnumber->setText(formatGeneral(roundToOneDecimal(minimum), device) + " " + labelUnit);
    m_ownedTexture->setPixels(bar);
    m_ownedTexture->apply();
}

void Colorlegendscript::showScale(const Scale& scale) {
    ensureTexture();
    maxnumber->setText(scale.maxText);
    minnumber->setText(scale.minText);
    // A scale from before the first completed update has an empty bar: its texts are still
    // written, but the texture keeps its pixels.
    if (scale.bar.size() == static_cast<std::size_t>(kLegendWidth)) {
        m_ownedTexture->setPixels(scale.bar);
        m_ownedTexture->apply();
    }
}

void Colorlegendscript::upadteLegend(const std::string& readText) {
    ensureTexture();

    const std::vector<std::string_view> lines = splitDescriptionLines(readText);
    auto end = static_cast<std::int64_t>(lines.size()) - 1;
    if (end < 1) {
        sceneObject().setActive(false);
        return;
    }

    // The last line is never looked at, and a "]" counts only from the key line on.
    std::int64_t start = 0;
    bool inBlock = false;
    for (std::int64_t i = 0; i < end; ++i) {
        const std::string_view line = lines[static_cast<std::size_t>(i)];
        if (holdsKey(line, kRgbPointsKey)) {
            // A further key line inside an open block moves the start again, dropping the lines
            // gathered before it.
            start = i + 1;
            inBlock = true;
            if (holdsKey(line, "]")) {
                end = i;
            }
        } else if (inBlock && holdsKey(line, "]")) {
            // Lowering the bound also ends the loop, so the first closing line decides.
            end = i;
        }
    }
    if (!inBlock) {
        sceneObject().setActive(false);
        return;
    }

    log().plain("Valid Legend Json Found");

    // Truncated towards zero, also for the key line that closes its own block (end < start).
    const std::int64_t pointCount = (end - start) / 4;
    // Copied because the lines are views into the caller's text, while the value lines are edited
    // in place.
    std::vector<std::string> blockText;
    for (std::int64_t i = start; i < end; ++i) {
        blockText.emplace_back(lines[static_cast<std::size_t>(i)]);
    }
    BlockLines block(std::move(blockText));

    const NumberFormat invariant = NumberFormat::invariant();
    const NumberFormat& device = engine().deviceNumberFormat();
    // A dataset that names its unit is labelled with it; others with the scene's.
    const std::string shownUnit = readUnit(readText).value_or(unit);
    // An empty block gives -1 here: neither loop below runs, the labels keep their texts and the
    // ramp is made from no points.
    const std::int64_t last = block.size() - 1;
    double maximum = 0.0;
    for (std::int64_t g = 0; last - 4 * g >= 0; ++g) {
        std::string& value = block.at(last - 3 - 4 * g);
        cleanValueLine(value);
        if (g == 0) {
            maximum = parseDouble(value, invariant);
        }
        maxnumber->setText(formatGeneral(maximum, device) + " " + shownUnit);
        // Overwritten on each pass, so the value left at the end belongs to the first point of the
        // description.
        const double minimum = roundToOneDecimal(parseDouble(value, invariant));
        minnumber->setText(formatGeneral(minimum, device) + " " + shownUnit);
        cleanValueLine(block.at(last - 2 - 4 * g));
        cleanValueLine(block.at(last - 1 - 4 * g));
        cleanValueLine(block.at(last - 4 * g));
    }

    GradientFactory factory(log());
    // Counts down so that the points reach the factory in description order, which fixes their
    // place on the bar.
    for (std::int64_t g = pointCount - 1; g >= 0; --g) {
        const auto red = static_cast<float>(parseDouble(block.at(last - 2 - 4 * g), invariant));
        const auto green = static_cast<float>(parseDouble(block.at(last - 1 - 4 * g), invariant));
        const auto blue = static_cast<float>(parseDouble(block.at(last - 4 * g), invariant));
        factory.addColorPoint(Color{red, green, blue, 1.0f});
    }

    const std::vector<Color> colors = factory.createTexture(kLegendWidth);
    m_ownedTexture->setPixels(colors);
    m_ownedTexture->apply();
    // Stored last, so an exception anywhere above leaves the previously described scale intact.
    m_described = Scale{colors, maxnumber->text, minnumber->text};
}

} // namespace flowlens
