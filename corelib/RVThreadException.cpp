/*
 * Chains relays by address: the handler is looked up at each call, so one set after linking still
 * applies.
 */
#include "corelib/RVThreadException.h"

namespace rv {

void RVThreadException::callHandler(std::exception_ptr exception) const {
    if (handler)
        handler(std::move(exception));
}

void RVThreadException::link(RVThreadException& other) const {
    other.handler = [this](std::exception_ptr exception) { callHandler(std::move(exception)); };
}

}  // namespace rv
