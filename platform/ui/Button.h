#pragma once
// A button: its click runs the handlers of onClick in order.
#include "platform/ui/UiEvent.h"

#include <string>

namespace flowlens {

class Button : public ComponentOf<Button> {
public:
    UiEvent<> onClick;
    bool interactable = true;
};

} // namespace flowlens
