#pragma once
// PlaneDetection: a component without fields whose hooks do nothing; scenes may carry it.
#include "platform/engine/Component.h"

namespace flowlens {

class PlaneDetection : public ComponentOf<PlaneDetection> {
public:
    void start() override;
    void update() override;
};

} // namespace flowlens
