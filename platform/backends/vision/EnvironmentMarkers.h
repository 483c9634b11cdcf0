#pragma once
// The marker database of a simulated environment's markers, for the tracker: the same pictures
// the room draws (and a user prints), with their widths and database indices.
#include "platform/backends/simulated_ar/SimulatedEnvironment.h"
#include "platform/backends/vision/MarkerModel.h"

#include <vector>

namespace flowlens {

std::vector<MarkerReference> markerDatabase(const std::vector<EnvironmentMarker>& markers);

} // namespace flowlens
