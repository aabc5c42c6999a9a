/*
 * Keeps the live application object reachable process-wide: the constructor registers it, the
 * destructor withdraws it.
 */
#include "corelib/platform/RVApplication.h"

namespace rv {

RVApplication* RVApplication::_instance = nullptr;

RVApplication::RVApplication() { _instance = this; }

RVApplication::~RVApplication() {
    // A newer object's registration is left alone.
    if (_instance == this)
        _instance = nullptr;
}

RVApplication* RVApplication::getInstance() { return _instance; }

}  // namespace rv
