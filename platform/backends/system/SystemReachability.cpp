/*
 * Works out reachability from the state of the network interfaces. reachable() lets a forced mode
 * answer first; in Auto it passes the list from machineInterfaces() to classify() and keeps the
 * result for m_refreshInterval. The two helpers are static and leave the cache alone.
 */
#include "platform/backends/system/SystemReachability.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <sys/socket.h>

#include <array>
#include <string_view>

namespace flowlens {

namespace {

bool isMobileBroadband(std::string_view name) {
    constexpr std::array<std::string_view, 4> kPrefixes = {"wwan", "rmnet", "ppp", "wwp"};
    for (std::string_view prefix : kPrefixes) {
        if (name.starts_with(prefix)) {
            return true;
        }
    }
    return false;
}

} // namespace

NetworkReachability
SystemReachability::classify(const std::vector<NetworkInterfaceInfo>& interfaces) {
    bool carrier = false;
    for (const auto& interface : interfaces) {
        if (!interface.up || !interface.running || interface.loopback ||
            !interface.hasInternetAddress) {
            continue;
        }
        if (!isMobileBroadband(interface.name)) {
            return NetworkReachability::ReachableViaLocalAreaNetwork;
        }
        // The search goes on, because a later local interface still wins: "wwan0" followed by
        // "eth0" gives the local network, "wwan0" alone the carrier.
        carrier = true;
    }
    return carrier ? NetworkReachability::ReachableViaCarrier : NetworkReachability::NotReachable;
}

std::vector<NetworkInterfaceInfo> SystemReachability::machineInterfaces() {
    std::vector<NetworkInterfaceInfo> out;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) {
        return out;
    }
    for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        NetworkInterfaceInfo info;
        info.name = entry->ifa_name ? entry->ifa_name : "";
        info.up = (entry->ifa_flags & IFF_UP) != 0;
        info.running = (entry->ifa_flags & IFF_RUNNING) != 0;
        info.loopback = (entry->ifa_flags & IFF_LOOPBACK) != 0;
        // ifa_addr may be null for an interface without an address, so it is tested before the
        // family is read.
        info.hasInternetAddress = entry->ifa_addr && (entry->ifa_addr->sa_family == AF_INET ||
                                                      entry->ifa_addr->sa_family == AF_INET6);
        out.push_back(std::move(info));
    }
    ::freeifaddrs(list);
    return out;
}

NetworkReachability SystemReachability::reachable() const {
    switch (m_mode.load()) {
    case ReachabilityMode::Online:
        return NetworkReachability::ReachableViaLocalAreaNetwork;
    case ReachabilityMode::Offline:
        return NetworkReachability::NotReachable;
    case ReachabilityMode::Auto:
        break;
    }
    std::lock_guard lock(m_mutex);
    auto now = std::chrono::steady_clock::now();
    // m_haveAnswer forces the first read, as m_answeredAt holds no real time before it. The lock
    // stays held during a refresh, so simultaneous callers share one reading.
    if (!m_haveAnswer || now - m_answeredAt >= m_refreshInterval) {
        m_answer = classify(machineInterfaces());
        m_answeredAt = now;
        m_haveAnswer = true;
    }
    return m_answer;
}

} // namespace flowlens
