#pragma once
// A toggle: on or off; a change of state runs the handlers of onValueChanged with the new state.
#include "platform/ui/UiEvent.h"

namespace flowlens {

class Engine;

class Toggle : public ComponentOf<Toggle> {
public:
    UiEvent<bool> onValueChanged;
    bool interactable = true;

    bool isOn() const { return m_on; }
    // Sets the state; handlers run when it changes.
    void setIsOn(bool on);
    // Sets the state as authored, without running handlers.
    void setIsOnWithoutNotify(bool on) { m_on = on; }

private:
    bool m_on = true;
};

} // namespace flowlens
