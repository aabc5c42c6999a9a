/*
 * Decides whether a host can be reached by resolving its name and trying a TCP connection to its
 * addresses in turn. isInternetConnectionImpl fixes one deadline and passes it to resolve and
 * connectsBefore, so both draw on the same time budget. hasInternetConnection puts the
 * process-wide check mode in front of it; offline mode answers false without touching the network.
 * The notifier calls it from its periodic run and uses firstRun and lastState to tell whether the
 * answer is news.
 */
#include "corelib/net/RVInternetConnection.h"

#include "corelib/RVLog.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace rv::net {

namespace {

std::atomic<int> checkMode{RV_NET_AUTO};

using Clock = std::chrono::steady_clock;

// unique_ptr calls this only for a non-null list, so freeaddrinfo never sees null.
struct AddrInfoDeleter {
    void operator()(addrinfo* list) const { freeaddrinfo(list); }
};
using AddrInfoList = std::unique_ptr<addrinfo, AddrInfoDeleter>;

// getaddrinfo has no time limit of its own: it runs on a thread of its own, and a late answer is
// dropped by that thread when it comes.
AddrInfoList resolve(const std::string& host, const std::string& port, Clock::time_point deadline) {
    struct Lookup {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;  // guarded by mutex
        AddrInfoList result;    // guarded by mutex
    };
    // Shared by the caller and the thread, so whichever finishes last frees it. The thread also
    // copies host and port, because after a timeout the caller's strings may be gone.
    auto lookup = std::make_shared<Lookup>();
    try {
        std::thread([lookup, host, port] {
            addrinfo hints{};
            hints.ai_family = AF_UNSPEC;
            hints.ai_socktype = SOCK_STREAM;
            addrinfo* list = nullptr;
            const int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &list);
            std::lock_guard<std::mutex> lock(lookup->mutex);
            lookup->result.reset(rc == 0 ? list : nullptr);
            lookup->finished = true;
            lookup->done.notify_all();
        }).detach();
    } catch (const std::system_error& e) {
        RV_LOG_ERROR("Cannot start the name lookup for the reachability probe: {0}\n", e.what());
        return nullptr;
    }
    std::unique_lock<std::mutex> lock(lookup->mutex);
    // The predicate covers spurious wake-ups and a lookup that finished before the wait began. On
    // a timeout the list, if one comes later, is freed with the Lookup.
    if (!lookup->done.wait_until(lock, deadline, [&] { return lookup->finished; }))
        return nullptr;
    return std::move(lookup->result);
}

// Starts a non-blocking connect and waits for the socket to become writable for what is left of
// the time. The descriptor is closed on the single way out, connected or not.
bool connectsBefore(const addrinfo& address, Clock::time_point deadline) {
    const int fd = socket(address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, address.ai_protocol);
    if (fd < 0)
        return false;
    bool connected = false;
    if (connect(fd, address.ai_addr, address.ai_addrlen) == 0) {
        connected = true;
    } else if (errno == EINPROGRESS) {
        // Rounded down to whole milliseconds, so a remainder under 1 ms counts as no time left. A
        // negative value must not reach poll, which would wait without limit.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd p{fd, POLLOUT, 0};
        if (left > 0 && poll(&p, 1, static_cast<int>(left)) == 1) {
            int error = 0;
            socklen_t size = sizeof error;
            // A refused connection ends the wait as well; only a pending socket error of 0 means
            // the connection stands.
            connected = getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
        }
    }
    close(fd);
    return connected;
}

}  // namespace

bool hasInternetConnection(const std::string& host, const std::string& port) {
    const int mode = checkMode.load();
    switch (mode) {
    case RV_NET_AUTO:
        return isInternetConnectionImpl(host, port);
    case RV_NET_OFFLINE:
        return false;
    default:
        RV_LOG_ERROR("Unknow network check type {0} force RVNetworkCheck::RV_NET_AUTO\n", mode);
        return isInternetConnectionImpl(host, port);
    }
}

void setNetworkConnectionCheck(RVNetworkCheck mode) {
    // exchange swaps and returns the old mode in one step, so two threads changing it at once each
    // log the value they really replaced.
    const int old = checkMode.exchange(mode);
    if (old != mode)
        RV_LOG_INFO("Changing netwok check type from {0} to {1}\n", old, static_cast<int>(mode));
}

RVNetworkCheck getNetworkConnectionCheck() { return static_cast<RVNetworkCheck>(checkMode.load()); }

int RVInternetConnectionStateNotifier::operator()(std::chrono::system_clock::time_point) {
    // Without a callback the first run still probes and records a state; later runs skip the
    // network.
    if (!callback && !firstRun)
        return periodMs;
    const bool online = hasInternetConnection(host, port);
    if (!firstRun && online == lastState)
        return periodMs;
    try {
        if (callback)
            callback(online);
    } catch (...) {
        // The scheduler must keep this task: the result stays unreported and the next run tries again.
        RV_LOG_ERROR("Ignored exception: {0}:{1}\n", __FILE__, __LINE__);
        return periodMs;
    }
    // Updated only after the callback returned. If reporting "offline" throws while lastState is
    // true, the next run compares with true again and reports "offline" if that still holds.
    firstRun = false;
    lastState = online;
    return periodMs;
}

}  // namespace rv::net

bool isInternetConnectionImpl(const std::string& host, const std::string& port) {
    using namespace rv::net;
    const auto deadline = Clock::now() + kProbeTimeout;
    const AddrInfoList list = resolve(host, port, deadline);
    for (const addrinfo* address = list.get(); address; address = address->ai_next) {
        if (Clock::now() >= deadline)
            break;
        if (connectsBefore(*address, deadline))
            return true;
    }
    return false;
}
