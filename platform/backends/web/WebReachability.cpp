#include "platform/backends/web/WebReachability.h"

#include "platform/backends/web/WebJs.h"

namespace flowlens::web {

NetworkReachability WebReachability::reachable() const {
    switch (m_mode) {
    case ReachabilityMode::Online:
        return NetworkReachability::ReachableViaLocalAreaNetwork;
    case ReachabilityMode::Offline:
        return NetworkReachability::NotReachable;
    case ReachabilityMode::Auto:
        break;
    }
    // A page cannot tell a phone's carrier from its wireless network.
    return webJs().online() ? NetworkReachability::ReachableViaLocalAreaNetwork
                            : NetworkReachability::NotReachable;
}

} // namespace flowlens::web
