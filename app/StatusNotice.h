#pragma once
// Puts a notice into a status line once the scene has started: after every start hook, so that
// it replaces what a controller's start hook wrote there. The overlap scene uses it to say that
// a plain camera gives neither planes nor feature points.
#include "platform/engine/Component.h"
#include "platform/ui/Text.h"

#include <string>

namespace flowlens {

class StatusNotice : public ComponentOf<StatusNotice> {
public:
    Handle<Text> statusText;
    std::string notice;

    template <class Visit> void visitReferences(Visit&& visit) { visit(statusText); }

    void update() override {
        if (!m_shown && statusText) {
            m_shown = true;
            statusText->setText(notice);
        }
    }

private:
    bool m_shown = false;
};

} // namespace flowlens
