#pragma once
// DescriptionWriter: the dataset description `<name>.json` in the exact line layout that the
// app's line readers need (they never parse it as JSON, so the layout is the format):
//
//   {
//       "PLYScale": 0.5,
//       "OverlayOrientation": [
//           -90,
//           0,
//           0
//       ],
//       "RGBPoints": [
//           0,            <- one value per line, four lines per colour point:
//           0,               data value, red, green, blue
//           0,
//           1,
//           ...
//       ],
//       "StepTimes": [    <- only for steps with times: seconds, one per step, in order
//           0,
//           0.5
//       ],
//       "Unit": "Pa"      <- only when a unit is given (or "" for none), always last
//   }
//
// One member per line; the array keys open their array on the key line; the values stand one
// per line; the closing bracket of "RGBPoints" stands on a line of its own. Numbers are written
// in the invariant format ("." as decimal separator, no group separators), as the shortest text
// that reads back as the same 32-bit float (0 rather than 0.0, 1e-05 for small values).
// The text is also valid JSON.
//
// Thread: stateless; safe from any thread.
#include "platform/assets/data/ColorMap.h"
#include "platform/core/Result.h"

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace flowlens::data {

struct DatasetDescription {
    float plyScale = 0.2f;
    // Degrees about x, y and z.
    std::array<float, 3> overlayOrientation{0.0f, 0.0f, 0.0f};
    // Lowest data value first. Empty: no "RGBPoints" member (the app then hides the legend).
    std::vector<ColorPoint> rgbPoints;
    // The unit of the plotted quantity for the legend. None: the member is left out (the app then
    // shows the scene's unit); "": the member says the quantity has no unit (the app then shows
    // none). See isValidUnit.
    std::optional<std::string> unit;
    // The time steps' physical times in seconds, one per step in order; empty: no "StepTimes"
    // member (steps without times). After the colour block, so that the legend's block, which
    // ends at the first "]" after its key, never takes them in.
    std::vector<double> stepTimes;
};

class DescriptionWriter {
public:
    // Fails for a number that is not finite and for a unit that isValidUnit refuses.
    static Result<std::string> write(const DatasetDescription& description);

    // A unit the app reads back: 1 to 32 bytes, no quote, backslash or control character (the
    // empty unit, which says there is none, is written as it is).
    static bool isValidUnit(const std::string& unit);

    // The shortest invariant text of `value` that reads back as the same float.
    static std::string formatNumber(float value);
    // The same for a time in seconds, kept as the double it is.
    static std::string formatTime(double value);
};

} // namespace flowlens::data
