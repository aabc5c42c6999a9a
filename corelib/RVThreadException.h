// Relays that carry exceptions from worker threads to the one handler the application installs.
// A worker catches, wraps the exception in a std::exception_ptr and calls its relay; relays are linked
// into a chain that ends at the hub whose handler is set. Linking and setting the handler happen while
// no worker reporting through the relay runs: relays take no lock. A linked relay must outlive the
// relays linked to it.
#pragma once

#include <exception>
#include <functional>

namespace rv {

class RVThreadException {
public:
    using Handler = std::function<void(std::exception_ptr)>;

    // Calls the handler on the calling thread; without a handler the exception is dropped.
    void operator()(std::exception_ptr exception) const { callHandler(std::move(exception)); }
    void callHandler(std::exception_ptr exception) const;

    // From now on, whatever is passed to `other` arrives here; its previous handler is dropped.
    void link(RVThreadException& other) const;

    Handler handler;
};

}  // namespace rv
