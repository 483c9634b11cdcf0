#pragma once
// Whether the internet can be reached, as the app asks before it goes online.
//
// The two reachable kinds count alike for every decision of the app; isReachable() says so in
// one place. The mode is the user's setting: Online and Offline force the answer (a test, a
// demo, a machine whose network the app cannot judge), Auto asks the machine.
//
// Thread: reachable(), mode() and setMode() may be called from any thread; setMode() takes
// effect for the next reachable(). Failure: none; a machine whose network cannot be inspected
// counts as not reachable.

namespace flowlens {

enum class NetworkReachability { NotReachable, ReachableViaCarrier, ReachableViaLocalAreaNetwork };

enum class ReachabilityMode { Auto, Online, Offline };

inline bool isReachable(NetworkReachability reachability) {
    return reachability != NetworkReachability::NotReachable;
}

class Reachability {
public:
    virtual ~Reachability() = default;
    virtual NetworkReachability reachable() const = 0;
    virtual ReachabilityMode mode() const = 0;
    virtual void setMode(ReachabilityMode mode) = 0;
};

} // namespace flowlens
