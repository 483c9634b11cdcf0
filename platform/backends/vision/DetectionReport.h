#pragma once
// What the tracker saw of one marker in its last attempt to find or follow it, and the check
// that refused it: the reason the log and `print tracking` give for a marker not taken.
//
// Thread: plain values, any thread.
#include <cmath>
#include <string>

namespace flowlens {

enum class Refusal {
    None,       // taken
    NoFeatures, // the picture shows no features (and no outline like the marker's frame)
    FewMatches, // too few features like the marker's
    FewInliers, // too few matches that agree on one homography
    Shape,      // the homography gives the marker a shape no view of it has
    Unlike,     // where the homography puts it, the picture does not look like the marker
    Fit,        // no rigid marker seen through this lens fits the corners
    Ambiguous,  // found afresh, its two poses fit alike and lie apart
    FewPoints,  // followed: too few points kept up with the picture
};

struct DetectionReport {
    Refusal refusal = Refusal::None;
    // A full detection (false: the marker was followed from the picture before).
    bool detection = true;
    // The candidate refused came from the marker's frame (its outline), not from features.
    bool byOutline = false;
    // Four-sided outlines looked at for a marker with a frame (−1: not looked for).
    int outlines = -1;
    int features = 0;
    int matches = 0;
    int inliers = 0;
    // The least the check asks for: matches or inliers (FewMatches, FewInliers, FewPoints).
    int least = 0;
    // The correlation with the reference where the homography puts it, and the least taken.
    double similarity = NAN;
    double minSimilarity = NAN;
    // The rigid fit's error at the corners and its limit, in pixels.
    double fitError = NAN;
    double fitLimit = NAN;
    // The two poses' fit errors' ratio and the degrees between them (Ambiguous).
    double ratio = NAN;
    double apart = NAN;
    // Followed: the points the flow kept.
    int points = 0;
    // The focal length (pixels) the fit was made with.
    double focalLength = NAN;

    // One line without a full stop, such as "800 features, 35 matches, 7 inliers (at least
    // 10)"; empty when the marker was taken.
    std::string text() const;
};

} // namespace flowlens
