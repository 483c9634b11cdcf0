#pragma once
// The lines of `print tracking`: one per marker of the database, its state and how far the
// estimate lies from the truth,
//   tracking: marker 0 tracking, position error 2.1 mm (0.4 %), rotation error 0.3 deg
// (the position error as a share of the camera's distance to the marker). Without a truth to
// compare with (a real camera), the estimated pose instead:
//   tracking: marker 0 tracking, position 0.012 -0.034 0.512 m, rotation 12.0 3.1 0.0 deg
// (world space, Euler angles in the engine's convention). A stopped marker (never seen in this
// session, or stopped since) has no pose. The tracker's lines add why a marker not found in the
// last picture was not taken, and the focal length the poses come from:
//   tracking: marker 1 stopped; not taken: 800 features, 4 matches (at least 10); focal length
//   554.3 px (given)
// (given with the pictures, guessed, or estimated from the markers).
#include "platform/backends/simulated_ar/SimulatedArWorld.h"
#include "platform/backends/vision/VisionArService.h"

#include <string>
#include <vector>

namespace flowlens {

// `vision` null: the world's own markers (its poses are the truth, so the errors are 0).
// `truth` null: no truth is known.
std::vector<std::string> trackingReport(const VisionArService* vision,
                                        const SimulatedArWorld* truth);

} // namespace flowlens
