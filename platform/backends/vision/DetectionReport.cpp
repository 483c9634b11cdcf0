/*
 * Turns the outcome of one attempt at a marker into a single line of text. A followed marker's
 * sentence depends on the refusal alone, while a full detection's grows in the order of the checks
 * and ends at the one that refused, so counts not reached are left out.
 */
#include "platform/backends/vision/DetectionReport.h"

#include <cstdio>

namespace flowlens {

namespace {

// Every argument is a double, so a pattern may hold only floating-point conversions; surplus
// arguments are ignored, and text beyond 159 characters is cut off.
std::string format(const char* pattern, double a, double b = 0.0, double c = 0.0) {
    char text[160];
    std::snprintf(text, sizeof text, pattern, a, b, c);
    return text;
}

} // namespace

std::string DetectionReport::text() const {
    if (refusal == Refusal::None) {
        return {};
    }
    if (!detection) {
        // Followed from the picture before and lost in this one.
        switch (refusal) {
        case Refusal::FewPoints:
            return "lost while followed: " + std::to_string(points) + " points kept (at least " +
                   std::to_string(least) + ")";
        case Refusal::Shape:
            return "lost while followed: an impossible shape";
        case Refusal::Unlike:
            return format("lost while followed: unlike the marker (correlation %.2f, at least "
                          "%.2f)",
                          similarity, minSimilarity);
        default:
            return "lost while followed";
        }
    }
    std::string s;
    // A candidate from the outline owes nothing to the feature counts, so they are skipped.
    if (byOutline) {
        s = "its frame found";
    } else {
        // Zero still prints, as "0 outlines, none like its frame; ", while −1 adds nothing.
        if (outlines >= 0) {
            s = std::to_string(outlines) + (outlines == 1 ? " outline" : " outlines") +
                ", none like its frame; ";
        }
        if (refusal == Refusal::NoFeatures) {
            return s + "no features in the picture";
        }
        s += std::to_string(features) + " features, " + std::to_string(matches) + " matches";
        if (refusal == Refusal::FewMatches) {
            return s + " (at least " + std::to_string(least) + ")";
        }
        s += ", " + std::to_string(inliers) + " inliers";
        if (refusal == Refusal::FewInliers) {
            return s + " (at least " + std::to_string(least) + ")";
        }
    }
    // Each verdict continues the evidence so far: 12 inliers and a similarity of 0.42 end in "12
    // inliers: unlike the marker there (correlation 0.42, ...".
    switch (refusal) {
    case Refusal::Shape:
        return s + ": an impossible shape";
    case Refusal::Unlike:
        return s + format(": unlike the marker there (correlation %.2f, at least %.2f)", similarity,
                          minSimilarity);
    case Refusal::Fit:
        return s + format(": fit error %.1f px over the limit of %.1f px (focal length %.0f px)",
                          fitError, fitLimit, focalLength);
    case Refusal::Ambiguous:
        return s + format(": its two poses fit alike (%.2f times) and lie %.1f deg apart", ratio,
                          apart);
    default:
        return s;
    }
}

} // namespace flowlens
