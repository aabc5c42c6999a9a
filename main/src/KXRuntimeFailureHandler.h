// What the application does with a failure that the runtime's threads could not handle themselves:
// classifyRuntimeFailure decides from the exception alone; the handler carries it out. The runtime
// calls its handler on its relay thread, never on the thread that failed, so the handler may pause
// the runtime or reset the account, which join the queue workers and the diff thread.
#pragma once

#include <exception>

#include <QString>

#include "core/src/KXIContextNotificationListener.h"
#include "corelib/RVRef.h"

namespace kx {
class KXRuntimeInstance;
}

namespace kx::ui {

struct KXRuntimeFailure {
    enum class Action {
        ResetAccount,  // a refused login: forget the password and restart into the login wizard
        Pause,         // pause the runtime, then show `message` as a warning
        Forward,       // anything else: the listener's onException
    };
    Action action = Action::Forward;
    QString message;  // translated in the context "RVError"
};

KXRuntimeFailure classifyRuntimeFailure(const std::exception_ptr& exception);

class KXRuntimeFailureHandler {
public:
    // `runtime` is the runtime whose relay calls this handler. Its destructor waits for a handler
    // that runs, so the plain pointer stays valid meanwhile; a counted reference would be worse:
    // its release could destroy the runtime on its own relay thread.
    KXRuntimeFailureHandler(KXRuntimeInstance* runtime, rv::RVAutoPtr<KXIContextNotificationListener> listener);

    void operator()(std::exception_ptr exception) const;

private:
    KXRuntimeInstance* runtime;
    rv::RVAutoPtr<KXIContextNotificationListener> listener;
};

}  // namespace kx::ui
