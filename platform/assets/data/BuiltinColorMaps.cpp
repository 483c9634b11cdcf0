#include "platform/assets/data/BuiltinColorMaps.h"

namespace flowlens::data {

std::string_view builtinColorMapPresets() {
    // Authored for flowlens: a diverging blue-grey-red map for signed quantities such as
    // vorticity, a dark-violet-to-yellow map for magnitudes such as speed, a grey ramp, and a
    // hue sweep from blue through green to red. The app offers them all beside the legend.
    static constexpr std::string_view kText = R"json([
  {
    "Name": "Cool to Warm (flowlens)",
    "ColorSpace": "RGB",
    "RGBPoints": [
      -1.0, 0.20, 0.32, 0.78,
      -0.5, 0.55, 0.66, 0.95,
       0.0, 0.87, 0.87, 0.87,
       0.5, 0.95, 0.60, 0.48,
       1.0, 0.72, 0.06, 0.15
    ]
  },
  {
    "Name": "Blue Green Yellow (flowlens)",
    "ColorSpace": "RGB",
    "RGBPoints": [
      0.00, 0.27, 0.02, 0.33,
      0.25, 0.23, 0.32, 0.55,
      0.50, 0.13, 0.57, 0.55,
      0.75, 0.37, 0.79, 0.38,
      1.00, 0.99, 0.91, 0.14
    ]
  },
  {
    "Name": "Grey (flowlens)",
    "ColorSpace": "RGB",
    "RGBPoints": [
      0.0, 0.05, 0.05, 0.05,
      1.0, 0.97, 0.97, 0.97
    ]
  },
  {
    "Name": "Rainbow (flowlens)",
    "ColorSpace": "HSV",
    "RGBPoints": [
      0.0, 0.10, 0.20, 0.90,
      0.5, 0.15, 0.85, 0.25,
      1.0, 0.90, 0.15, 0.10
    ]
  }
]
)json";
    return kText;
}

} // namespace flowlens::data
