#pragma once
// Reachability from the machine's network interfaces (getifaddrs).
//
// In Auto mode an interface that is up, running, not the loopback and has an IPv4 or IPv6
// address makes the internet count as reachable: through the carrier for mobile-broadband
// interfaces (wwan*, rmnet*, ppp*, wwp*), through the local network for every other kind, the
// local network winning when both are there. No packet is sent: a link with an address is the
// best cheap guess, and a request that fails later reports its own error.
//
// The interface list is read at most once per `refreshInterval` (the app asks every frame);
// Online answers ReachableViaLocalAreaNetwork, Offline NotReachable.
//
// Thread: any thread (a mutex guards the cached answer).
#include "platform/services/Reachability.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

namespace flowlens {

struct NetworkInterfaceInfo {
    std::string name;
    bool up = false;
    bool running = false;
    bool loopback = false;
    bool hasInternetAddress = false; // IPv4 or IPv6
};

class SystemReachability final : public Reachability {
public:
    explicit SystemReachability(ReachabilityMode mode = ReachabilityMode::Auto,
                                std::chrono::milliseconds refreshInterval = std::chrono::seconds(1))
        : m_mode(mode), m_refreshInterval(refreshInterval) {}

    NetworkReachability reachable() const override;
    ReachabilityMode mode() const override { return m_mode.load(); }
    void setMode(ReachabilityMode mode) override { m_mode.store(mode); }

    // The Auto answer for a list of interfaces (one entry per interface and address family).
    static NetworkReachability classify(const std::vector<NetworkInterfaceInfo>& interfaces);
    // The machine's interfaces now; empty when they cannot be read.
    static std::vector<NetworkInterfaceInfo> machineInterfaces();

private:
    std::atomic<ReachabilityMode> m_mode;
    std::chrono::milliseconds m_refreshInterval;
    mutable std::mutex m_mutex;
    mutable bool m_haveAnswer = false;
    mutable std::chrono::steady_clock::time_point m_answeredAt;
    mutable NetworkReachability m_answer = NetworkReachability::NotReachable;
};

} // namespace flowlens
