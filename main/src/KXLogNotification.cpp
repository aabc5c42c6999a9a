/*
 * Turns runtime events into log lines, with one enabled flag that eventMutex protects. Events of
 * state, items and directories and the two ends of progress pass through guarded, which logs only
 * while the flag is set. Messages, network changes, questions and failures are logged without
 * looking at the flag. The calls that end the program clear the flag first and then hand an exit
 * code to AppDelegate.
 */
#include "main/src/KXLogNotification.h"

#include <utility>

#include "corelib/RVException.h"
#include "corelib/RVLog.h"
#include "corelib/platform/RVApplication.h"
#include "main/src/AppDelegate.h"

namespace kx::ui {

void KXLogNotification::setEnabled(bool value) {
    std::lock_guard<std::mutex> lock(eventMutex);
    enabled = value;
}

bool KXLogNotification::isEnabled() const {
    std::lock_guard<std::mutex> lock(eventMutex);
    return enabled;
}

// The lock covers the log call as well as the test, so once setEnabled(false) has returned no
// guarded line follows until the flag is set again. The mutex is not recursive: nothing called
// under it may use setEnabled or isEnabled.
void KXLogNotification::guarded(const char* event, const std::string& detail) {
    std::lock_guard<std::mutex> lock(eventMutex);
    if (enabled)
        RV_LOG_INFO("Runtime event {0} {1}\n", event, detail);
}

void KXLogNotification::notify(NotificationType type, const std::string& text) {
    RV_LOG_INFO("Runtime message ({0}): {1}\n", static_cast<int32_t>(type), text);
}

// Progress comes many times a second: only its start and end are worth a line.
void KXLogNotification::progressStart() { guarded("progressStart"); }
void KXLogNotification::progress(double, KXContextProgress&, KXContextProgress&) {}
void KXLogNotification::progressEnd() { guarded("progressEnd"); }

void KXLogNotification::network(bool connected) { RV_LOG_INFO("Runtime network {0}\n", connected ? 1 : 0); }

// The close callback is left unnamed and is never called, so a caller must not wait for it.
void KXLogNotification::dialog(const std::string& text, std::function<void()>) {
    RV_LOG_INFO("Runtime dialog dropped, no user interface: {0}\n", text);
}

void KXLogNotification::networkChanged(bool connected) {
    RV_LOG_INFO("Runtime network changed {0}\n", connected ? 1 : 0);
}

void KXLogNotification::runtimeStarting() { guarded("runtimeStarting"); }
void KXLogNotification::runtimeStarted() { guarded("runtimeStarted"); }
void KXLogNotification::runtimeSuspending() { guarded("runtimeSuspending"); }
void KXLogNotification::runtimeSuspended() { guarded("runtimeSuspended"); }
void KXLogNotification::beginItemChanged(const KXFile& file) { guarded("beginItemChanged", file.path); }
// Dropped like progress: the begin and end lines already bracket the item's transfer.
void KXLogNotification::progressItemChanged(const KXFile&, double) {}
void KXLogNotification::endItemChanged(const KXFile& file) { guarded("endItemChanged", file.path); }
void KXLogNotification::itemChanged(const KXFile& file) { guarded("itemChanged", file.path); }
void KXLogNotification::itemDeleted(const KXFile& file) { guarded("itemDeleted", file.path); }
void KXLogNotification::directoryCreated(const KXFile& file) { guarded("directoryCreated", file.path); }
void KXLogNotification::directoryDeleted(const KXFile& file) { guarded("directoryDeleted", file.path); }

void KXLogNotification::newShareChallenge(rv::fs::RVPath path, std::string email) {
    RV_LOG_INFO("Runtime share question dropped, no user interface: {0} from {1}\n", path.toString(), email);
}

void KXLogNotification::conflict(KXConflictType, KXConflictTable& table) {
    // No solution is written: the engine keeps both versions as it does for an unanswered question.
    RV_LOG_INFO("Runtime conflict question dropped, no user interface: {0} paths\n", table.size());
}

// The pointer must hold an exception, since rethrowing a null one is undefined. RVException is
// tried first so that its own message() is logged.
void KXLogNotification::onException(std::exception_ptr exception) {
    try {
        std::rethrow_exception(std::move(exception));
    } catch (const rv::RVException& e) {
        RV_LOG_ERROR("Runtime failure: {0}\n", e.message());
    } catch (const std::exception& e) {
        RV_LOG_ERROR("Runtime failure: {0}\n", e.what());
    } catch (...) {
        RV_LOG_ERROR("Runtime failure of an unknown kind\n");
    }
}

void KXLogNotification::quit(const std::string& title, const std::string& message) {
    RV_LOG_INFO("Runtime quit question dropped, no user interface: {0}: {1}\n", title, message);
}

void KXLogNotification::exit() {
    // Cleared before the exit is requested, so the events of the shutdown leave no guarded lines.
    setEnabled(false);
    AppDelegate::exit(0);
}

void KXLogNotification::reboot() {
    setEnabled(false);
    AppDelegate::exit(rv::RVApplication::kRestartCode);
}

}  // namespace kx::ui
