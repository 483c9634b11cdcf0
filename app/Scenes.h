#pragma once
// The scene set: "MainMenu", "Simulations" and "3DOverlap", authored in code and registered by
// name. docs/scenes.md shows each scene's tree.
#include "catalogue/CatalogueLimits.h"

#include <functional>
#include <string>

namespace flowlens {

class Engine;

struct AppSettings {
    // The dataset directory (ends in "/").
    std::string directoryURL = "https://datasets.example.org/3d-tests/";
    std::string researchGroupURL = "https://research.example.org/";
    std::string institutionURL = "https://www.example.edu/";
    // The unit of the plotted quantity, written after the legend's labels.
    std::string legendUnit = "m/s";
    // What the catalogue accepts from the dataset directory's server, and for how long.
    CatalogueLimits limits;
    // A notice for the overlap scene's status line, shown once it has started (empty: none). A
    // run on a plain camera says there that it gives no planes and no feature points.
    std::string overlapNotice;
    // How marker mode finds the marker on this device, for the information page (a sentence;
    // null or empty: nothing is said). Asked whenever the menu is built: a browser knows it only
    // once its AR session runs.
    std::function<std::string()> trackingNote;
    // What the information page says of the local store (whether the browser keeps it), or "".
    std::function<std::string()> storeNote;
};

inline constexpr const char* kMainMenuScene = "MainMenu";
inline constexpr const char* kSimulationsScene = "Simulations";
inline constexpr const char* kOverlapScene = "3DOverlap";

void registerScenes(Engine& engine, const AppSettings& settings);

} // namespace flowlens
