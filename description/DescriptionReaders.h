#pragma once
// The line readers of the dataset description.
//
// A dataset description is a small JSON text that is never parsed as JSON: it is cut into lines
// at every line feed (a CR before the LF stays on its line), and each reader finds the line of
// its key by a case-sensitive substring search. The line layout is therefore part of the format
// (see docs/description.md). Before a value is read as a number every comma in it is deleted,
// so the separating commas of JSON do no harm (and "1,5" reads as fifteen).
//
// Readers here:
//   - splitDescriptionLines, holdsKey, deleteCharacter: the shared text rules;
//   - the "PLYScale" reader, in two steps so that a caller can log the isolated value text
//     before it is read (findPlyScaleSegment, parsePlyScaleSegment), and whole (readPlyScale,
//     readPlyScaleOrDefault);
//   - the "OverlayOrientation" reader (readOverlayOrientation).
// The "RGBPoints" block is read by Colorlegendscript::upadteLegend.
//
// Thread: pure functions of their arguments; the app calls them on the frame thread.
// Failure: FormatError for a value that is not a number, IndexError for a missing value line
// (platform/core/Errors.h). Callers do not catch them.
#include "platform/core/Math.h"
#include "platform/services/NumberFormat.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace flowlens {

inline constexpr std::string_view kPlyScaleKey = "PLYScale";
inline constexpr std::string_view kOverlayOrientationKey = "OverlayOrientation";
inline constexpr std::string_view kRgbPointsKey = "RGBPoints";
// The unit of the plotted quantity, a member of this system's own that stands after the three
// keys above (readers that do not know it never look at it).
inline constexpr std::string_view kUnitKey = "\"Unit\"";

// The point scale taken when no line of the description yields a "PLYScale" value.
inline constexpr float kDefaultPlyScale = 0.2f;

// The line the orientation's caller writes before it looks for the correction.
inline constexpr std::string_view kReadingRotationLine = "Reading Rotation adjustments...";

// The lines of `text`, cut at every LF, empty ones included: "" gives one empty line, a final
// LF gives an empty last line. The views point into `text`.
std::vector<std::string_view> splitDescriptionLines(std::string_view text);

// Whether `line` holds `key` anywhere (case-sensitive substring search).
bool holdsKey(std::string_view line, std::string_view key);

// `text` with every occurrence of `c` removed.
std::string deleteCharacter(std::string_view text, char c);

// --- "PLYScale" ---------------------------------------------------------------------------

// The value text of the first line that holds "PLYScale" and has a segment (text between
// colons) without the key: that segment with its commas deleted, surrounding blanks and a CR
// kept. Lines whose every segment holds the key (no colon, say) are passed over. nullopt when
// no line yields a segment (the caller then takes kDefaultPlyScale). Never fails.
std::optional<std::string> findPlyScaleSegment(std::string_view text);

// Reads a segment from findPlyScaleSegment in the invariant number format.
// Throws FormatError when it is not a number (a quoted value, a unit, a second member, "").
float parsePlyScaleSegment(std::string_view segment);

struct PlyScaleReading {
    float value;
    // The segment as findPlyScaleSegment isolated it, for the log.
    std::string segment;
};

// Both steps at once. nullopt when no line yields a segment (take kDefaultPlyScale). Only the
// first segment found is read: a later line is never looked at, also when that one fails.
// Throws FormatError like parsePlyScaleSegment.
std::optional<PlyScaleReading> readPlyScale(std::string_view text);

// The point scale: the value read, or kDefaultPlyScale. Throws FormatError like readPlyScale.
float readPlyScaleOrDefault(std::string_view text);

// --- "OverlayOrientation" ------------------------------------------------------------------

// The orientation correction (degrees about x, y and z): the three lines right after the LAST
// line that holds "OverlayOrientation", commas deleted, read in `device` (the device number
// format). nullopt when no line holds the key (no correction).
//
// The reader writes no log line. Its caller writes kReadingRotationLine before calling it and,
// when a correction was found, the vector (formatVector3 in the invariant format) at the point
// of its own work where it applies the correction.
//
// Throws IndexError when fewer than three lines follow the key line, FormatError when one of the
// three is not a number (the lines are read in order x, y, z; the first failure is reported).
std::optional<Vec3> readOverlayOrientation(std::string_view text, const NumberFormat& device);

// --- "Unit" -----------------------------------------------------------------------------------

// The unit of the first line that holds "Unit" (quotes included) when its value, after the
// colon, is a quoted text without quotes or backslashes inside, of at most 32 bytes: "Pa" for
//     "Unit": "Pa"
// and "" for "Unit": "" (a quantity without a unit: the legend shows none); nullopt otherwise
// (no such line, or a value of another shape: the legend then keeps the scene's unit). Never
// fails.
std::optional<std::string> readUnit(std::string_view text);

} // namespace flowlens
