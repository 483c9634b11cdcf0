/*
 * Gives both overridden hooks an empty body, which linking the class requires.
 */
#include "overlap/Scaling.h"

namespace flowlens {

void Scaling::start() {}

void Scaling::update() {}

} // namespace flowlens
