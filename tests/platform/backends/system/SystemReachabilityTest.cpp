/*
 * Checks how SystemReachability turns a list of network interfaces into one verdict, first with
 * made-up lists, then with those of the machine. Offline and Online fix the answer whatever the
 * machine has; Auto derives it from the interfaces. The mode may be changed while other threads
 * ask for the verdict.
 */
#include "platform/backends/system/SystemReachability.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

namespace flowlens {
namespace {

// The flags go in the order up, running, loopback, address; all four are plain bools, so a swapped
// pair would still compile.
NetworkInterfaceInfo interface(std::string name, bool up, bool running, bool loopback,
                               bool address) {
    return {std::move(name), up, running, loopback, address};
}

TEST(SystemReachability, ClassifiesInterfaces) {
    using R = NetworkReachability;
    struct Case {
        const char* what;
        std::vector<NetworkInterfaceInfo> interfaces;
        R expected;
    };
    // An interface counts only if it is up, running, not loopback and has an address; each refused
    // case breaks one of these rules or two. Among those that count, the names wwan0 and rmnet0
    // mean a carrier, and a local network wins even when listed second.
    const std::vector<Case> cases = {
        {"nothing", {}, R::NotReachable},
        {"loopback only", {interface("lo", true, true, true, true)}, R::NotReachable},
        {"ethernet", {interface("eth0", true, true, false, true)}, R::ReachableViaLocalAreaNetwork},
        {"down", {interface("eth0", false, false, false, true)}, R::NotReachable},
        {"up, no carrier", {interface("wlan0", true, false, false, true)}, R::NotReachable},
        {"link without an address", {interface("eth0", true, true, false, false)}, R::NotReachable},
        {"mobile broadband", {interface("wwan0", true, true, false, true)}, R::ReachableViaCarrier},
        {"both: the local network wins",
         {interface("rmnet0", true, true, false, true),
          interface("wlan0", true, true, false, true)},
         R::ReachableViaLocalAreaNetwork},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(SystemReachability::classify(c.interfaces), c.expected);
    }
    EXPECT_FALSE(isReachable(R::NotReachable));
    EXPECT_TRUE(isReachable(R::ReachableViaCarrier));
    EXPECT_TRUE(isReachable(R::ReachableViaLocalAreaNetwork));
}

TEST(SystemReachability, ModeSwitchingWhileRunning) {
    SystemReachability reachability(ReachabilityMode::Offline);
    EXPECT_EQ(reachability.mode(), ReachabilityMode::Offline);
    EXPECT_EQ(reachability.reachable(), NetworkReachability::NotReachable);
    reachability.setMode(ReachabilityMode::Online);
    EXPECT_EQ(reachability.reachable(), NetworkReachability::ReachableViaLocalAreaNetwork);
    reachability.setMode(ReachabilityMode::Offline);
    EXPECT_EQ(reachability.reachable(), NetworkReachability::NotReachable);
    // Only the mode is checked here, since the verdict in Auto depends on the machine running the
    // test.
    reachability.setMode(ReachabilityMode::Auto);
    EXPECT_EQ(reachability.mode(), ReachabilityMode::Auto);
}

TEST(SystemReachability, AutoAsksTheMachine) {
    std::vector<NetworkInterfaceInfo> interfaces = SystemReachability::machineInterfaces();
    // Every Linux network namespace has a loopback interface.
    EXPECT_TRUE(std::any_of(interfaces.begin(), interfaces.end(),
                            [](const auto& i) { return i.loopback; }));
    SystemReachability reachability(ReachabilityMode::Auto, std::chrono::milliseconds(0));
    // Holds as long as no interface changes between the snapshot above and this call.
    EXPECT_EQ(reachability.reachable(), SystemReachability::classify(interfaces));

    // Readers on other threads while the mode flips.
    std::atomic<bool> done = false;
    // The verdict is discarded because it changes with the mode; the point is that both calls
    // overlap. The thread uses locals by reference, so it is joined before they go away.
    std::thread reader([&] {
        while (!done)
            (void)reachability.reachable();
    });
    for (int i = 0; i < 1000; ++i)
        reachability.setMode(i % 2 ? ReachabilityMode::Auto : ReachabilityMode::Offline);
    done = true;
    reader.join();
}

} // namespace
} // namespace flowlens
