/*
 * Supplies the empty bodies that the declared hook overrides need to link.
 */
#include "overlap/PlaneDetection.h"

namespace flowlens {

void PlaneDetection::start() {}

void PlaneDetection::update() {}

} // namespace flowlens
