#pragma once
// Scaling: a component without fields whose hooks do nothing; scenes may carry it.
#include "platform/engine/Component.h"

namespace flowlens {

class Scaling : public ComponentOf<Scaling> {
public:
    void start() override;
    void update() override;
};

} // namespace flowlens
