#pragma once
// Reachability in the browser: navigator.onLine. The browser says "online" whenever a network
// is there, even one without a way to the dataset server; the app finds that out from the
// failure of its listing request, as it does on the desktop.
//
// Thread: the page's one thread.
#include "platform/services/Reachability.h"

namespace flowlens::web {

class WebReachability final : public Reachability {
public:
    explicit WebReachability(ReachabilityMode mode = ReachabilityMode::Auto) : m_mode(mode) {}

    NetworkReachability reachable() const override;
    ReachabilityMode mode() const override { return m_mode; }
    void setMode(ReachabilityMode mode) override { m_mode = mode; }

private:
    ReachabilityMode m_mode;
};

} // namespace flowlens::web
