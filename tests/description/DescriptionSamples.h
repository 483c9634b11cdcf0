#pragma once
// Dataset descriptions shared by the description tests.
#include <string>
#include <vector>

namespace flowlens::test {

// A description that every reader accepts: scale 0.5, correction (-90, 0, 0), and blue at 0.0,
// white at 0.75, red at 1.5. The closing bracket of "OverlayOrientation" stands before the
// "RGBPoints" key, where it must not end the colour block.
inline const std::string kExampleDescription = R"({
    "PLYScale": 0.5,
    "OverlayOrientation": [
        -90,
        0,
        0
    ],
    "RGBPoints": [
        0.0,
        0.0,
        0.0,
        1.0,
        0.75,
        1.0,
        1.0,
        1.0,
        1.5,
        1.0,
        0.0,
        0.0
    ]
}
)";

// `text` with every LF replaced by CR LF.
inline std::string withCrLf(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (c == '\n') {
            out += '\r';
        }
        out += c;
    }
    return out;
}

struct LegendPoint {
    std::string value, red, green, blue;
};

// A description whose "RGBPoints" block lists `points` one number per line, tab-indented.
inline std::string rgbDescription(const std::vector<LegendPoint>& points) {
    std::string text = "{\n\t\"PLYScale\": 1,\n\t\"RGBPoints\": [\n";
    for (std::size_t i = 0; i < points.size(); ++i) {
        const LegendPoint& p = points[i];
        const bool lastPoint = i + 1 == points.size();
        text += "\t\t" + p.value + ",\n\t\t" + p.red + ",\n\t\t" + p.green + ",\n\t\t" + p.blue +
                (lastPoint ? "\n" : ",\n");
    }
    text += "\t]\n}\n";
    return text;
}

} // namespace flowlens::test
