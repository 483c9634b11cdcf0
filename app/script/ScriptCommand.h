#pragma once
// One line of a script, parsed and checked (see docs/scripts.md for the language).
#include "platform/core/Math.h"

#include <string>
#include <vector>

namespace flowlens {

enum class ScriptVerb {
    Scene,
    Frames,
    Wait,
    Click,
    Select,
    Slide,
    Toggle,
    Drag,
    Pinch,
    Key,
    Camera,
    Tracking,
    Marker,
    Network,
    Screenshot,
    Print,
    ExpectLog,
    ExpectText,
    ExpectActive,
    ExpectDropdown,
    ExpectScene,
    ExpectLayout,
    WaitUntil,
    WaitActive,
    WaitLog,
};

enum class PrintWhat { Status, Dropdown, Prompts, Legend, Canvases, Log, Text, Tracking };
enum class NetworkSetting { Online, Offline, Auto };

struct ScriptCommand {
    int line = 0;
    // The line as written (without its comment), for messages.
    std::string source;
    ScriptVerb verb = ScriptVerb::Frames;

    // The arguments, by what they mean for the verb; unused ones keep their defaults.
    std::string object; // a scene object's name; the scene's name; the screenshot's file
    std::string text;   // the text to compare with
    std::vector<std::string> entries;
    double number = 0.0;   // seconds, slider value, pixels
    double timeout = 30.0; // simulated seconds (wait-until, wait-log)
    int count = 0;         // frames, dropdown index, marker index
    int steps = 0;         // drag and pinch; 0 takes the runner's default
    bool on = false;       // toggle, tracking, key down, expect-active
    Vec2 delta{0.0f};
    Vec3 position{0.0f};
    Vec3 lookAt{0.0f};
    PrintWhat print = PrintWhat::Status;
    NetworkSetting network = NetworkSetting::Online;
};

} // namespace flowlens
