// Internet reachability: a probe opens (and at once closes) a TCP connection to a host, and a notifier
// runs that probe as a periodic task of the background task manager, reporting the first result and
// every change. A probe never throws, never logs a failure, and ends within kProbeTimeout whatever the
// network does: it runs while the task manager's mutex is held.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace rv::net {

enum RVNetworkCheck : int { RV_NET_AUTO = 0, RV_NET_OFFLINE = 1 };

// The whole probe, name resolution included.
constexpr std::chrono::milliseconds kProbeTimeout{3000};

// Probes `host` on `port` (a service name or a number) under the process-wide check mode.
[[nodiscard]] bool hasInternetConnection(const std::string& host, const std::string& port = "http");
void setNetworkConnectionCheck(RVNetworkCheck mode);
RVNetworkCheck getNetworkConnectionCheck();

struct RVInternetConnectionStateNotifier {
    std::function<void(bool)> callback;
    std::string host;
    bool firstRun = true;
    bool lastState = false;
    int32_t periodMs = 1000;
    std::string port = "http";

    // One run of the task: reports the first result and each change; returns periodMs. A callback that
    // throws is logged and the result stays unreported, so the next run reports it again.
    int operator()(std::chrono::system_clock::time_point now);
};

}  // namespace rv::net

// The probe itself, without the check mode.
[[nodiscard]] bool isInternetConnectionImpl(const std::string& host, const std::string& port = "http");
