#pragma once
// A dropdown: text entries and a selected index.
//
// - Adding or removing entries leaves the index alone and raises nothing.
// - setValue() sets the index (clamped to the entries; 0 when there are none) and runs the
//   handlers of onValueChanged when it changes.
// - A user's choice (UiInput::select) is ignored while the dropdown is not interactable, and
//   raises the event only when the index changes.
#include "platform/ui/UiEvent.h"

#include <string>
#include <vector>

namespace flowlens {

class Dropdown : public ComponentOf<Dropdown> {
public:
    UiEvent<int> onValueChanged;
    bool interactable = true;

    const std::vector<std::string>& options() const { return m_options; }
    void clearOptions() { m_options.clear(); }
    void addOption(std::string text) { m_options.push_back(std::move(text)); }
    void addOptions(const std::vector<std::string>& texts) {
        m_options.insert(m_options.end(), texts.begin(), texts.end());
    }
    // The text of entry `index`; throws IndexError outside the entries.
    const std::string& optionText(int index) const;

    int value() const { return m_value; }
    void setValue(int index);
    void setValueWithoutNotify(int index) { m_value = clampIndex(index); }

    // Whether the list of entries is open (drawn by the renderer; the UI opens it on a click).
    bool expanded = false;

private:
    int clampIndex(int index) const;

    std::vector<std::string> m_options;
    int m_value = 0;
};

} // namespace flowlens
