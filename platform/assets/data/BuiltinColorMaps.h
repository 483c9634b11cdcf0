#pragma once
// The colour map presets that ship with flowlens, the same text as the file
// examples/colormaps/flowlens-presets.json (a test keeps the two equal). `flowlens sample` uses
// them when no colour map file is given.
#include <string_view>

namespace flowlens::data {

inline constexpr std::string_view kCoolToWarmPreset = "Cool to Warm (flowlens)";
inline constexpr std::string_view kBlueGreenYellowPreset = "Blue Green Yellow (flowlens)";
inline constexpr std::string_view kGreyPreset = "Grey (flowlens)";
inline constexpr std::string_view kRainbowPreset = "Rainbow (flowlens)";
// Every preset's name, in the file's order.
inline constexpr std::string_view kBuiltinPresetNames[] = {
    kCoolToWarmPreset, kBlueGreenYellowPreset, kGreyPreset, kRainbowPreset};

// The preset file's JSON text.
std::string_view builtinColorMapPresets();

} // namespace flowlens::data
