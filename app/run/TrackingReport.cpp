/*
 * Turns marker tracking state into printable lines, taken from one of two sources. With a vision
 * service its observations decide the lines, and the simulated world, if given, serves as the
 * reference each pose is measured against. Without one, the simulated world's own markers are
 * listed, and with neither the result is empty. The helpers that describe errors, poses and focal
 * lengths return fragments that start with their own separator, so a line is built by plain
 * appending.
 */
#include "app/run/TrackingReport.h"

#include <cmath>
#include <cstdio>

namespace flowlens {

namespace {

const char* stateWord(TrackingState s) {
    switch (s) {
    case TrackingState::Tracking:
        return "tracking";
    case TrackingState::Paused:
        return "paused";
    case TrackingState::Stopped:
        return "stopped";
    }
    return "stopped";
}

std::string errors(const Pose& estimate, const Pose& truth, Vec3 camera) {
    const double error = glm::length(estimate.position - truth.position);
    const double distance = glm::length(truth.position - camera);
    // A quaternion and its negative are the same rotation, so the sign of the dot product is
    // dropped. The cap at 1 keeps rounding from handing acos a value outside its domain, which
    // would give NaN. The angle is 2 * acos(d): d = 0.5 gives 120 degrees.
    const double d = std::min(
        1.0,
        std::abs(static_cast<double>(glm::dot(glm::normalize(estimate.rotation), truth.rotation))));
    char text[160];
    // An error of 0.002 m at a distance of 0.5 m prints as 2.0 mm (0.4 %). A camera exactly at the
    // marker has no meaningful share, so 0 is printed instead of dividing by zero.
    std::snprintf(text, sizeof text, ", position error %.1f mm (%.1f %%), rotation error %.1f deg",
                  error * 1000.0, distance > 0.0 ? 100.0 * error / distance : 0.0,
                  glm::degrees(2.0 * std::acos(d)));
    return text;
}

std::string pose(const Pose& p) {
    const Vec3 e = math::toEuler(p.rotation);
    char text[160];
    std::snprintf(text, sizeof text, ", position %.3f %.3f %.3f m, rotation %.1f %.1f %.1f deg",
                  p.position.x, p.position.y, p.position.z, e.x, e.y, e.z);
    return text;
}

std::string focal(const MarkerTracker& tracker) {
    // The negated comparison also turns away NaN, which `<= 0.0` would let through.
    if (!(tracker.focalLength() > 0.0)) {
        return {}; // no picture yet
    }
    const char* source = tracker.focalSource() == FocalSource::Estimated ? "estimated"
                         : tracker.focalSource() == FocalSource::Guessed ? "guessed"
                                                                         : "given";
    char text[80];
    std::snprintf(text, sizeof text, "; focal length %.1f px (%s)", tracker.focalLength(), source);
    return text;
}

} // namespace

std::vector<std::string> trackingReport(const VisionArService* vision,
                                        const SimulatedArWorld* truth) {
    std::vector<std::string> lines;
    if (vision) {
        for (const MarkerObservation& o : vision->observations()) {
            std::string line =
                "tracking: marker " + std::to_string(o.databaseIndex) + " " + stateWord(o.state);
            const SimulatedImage* image = truth ? truth->image(o.databaseIndex) : nullptr;
            // A stopped marker prints no pose even if its observation still carries one.
            if (o.hasPose && o.state != TrackingState::Stopped) {
                line += image ? errors(o.pose, image->marker().pose, truth->cameraPose().position)
                              : pose(o.pose);
            }
            if (!o.found && !o.reason.empty()) {
                line += "; not taken: " + o.reason;
            }
            line += focal(vision->tracker());
            lines.push_back(line);
        }
        return lines;
    }
    if (!truth) {
        return lines;
    }
    for (const EnvironmentMarker& m : truth->environment().markers) {
        const SimulatedImage* image = truth->image(m.databaseIndex);
        // A marker without an image in the world counts as stopped.
        const TrackingState state = image ? image->trackingState() : TrackingState::Stopped;
        std::string line =
            "tracking: marker " + std::to_string(m.databaseIndex) + " " + stateWord(state);
        if (state != TrackingState::Stopped) {
            line += errors(m.pose, m.pose, truth->cameraPose().position);
        }
        lines.push_back(line);
    }
    return lines;
}

} // namespace flowlens
