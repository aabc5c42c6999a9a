// The runtime's notification listener until the bridge to the user interface exists: it writes
// each event to the log and drops it, except exit and reboot, which end the event loop through
// AppDelegate::exit (0, or the restart code). Fixed before any engine thread starts; called from
// any runtime thread and never waits for the GUI thread. Disabled (setEnabled), it drops the
// guarded events (runtime states, progress, items, directories) without a log line; messages,
// exit and reboot still act.
#pragma once

#include <mutex>
#include <string>

#include "core/src/KXIContextNotificationListener.h"

namespace kx::ui {

class KXLogNotification : public KXIContextNotificationListener {
public:
    void setEnabled(bool enabled);
    bool isEnabled() const;

    void notify(NotificationType type, const std::string& text) override;
    void progressStart() override;
    void progress(double value, KXContextProgress& upload, KXContextProgress& download) override;
    void progressEnd() override;
    void network(bool connected) override;
    void dialog(const std::string& text, std::function<void()> onClose) override;
    void networkChanged(bool connected) override;
    void runtimeStarting() override;
    void runtimeStarted() override;
    void runtimeSuspending() override;
    void runtimeSuspended() override;
    void beginItemChanged(const KXFile& file) override;
    void progressItemChanged(const KXFile& file, double fraction) override;
    void endItemChanged(const KXFile& file) override;
    void itemChanged(const KXFile& file) override;
    void itemDeleted(const KXFile& file) override;
    void directoryCreated(const KXFile& file) override;
    void directoryDeleted(const KXFile& file) override;
    void newShareChallenge(rv::fs::RVPath path, std::string email) override;
    void conflict(KXConflictType type, KXConflictTable& table) override;
    void onException(std::exception_ptr exception) override;
    void quit(const std::string& title, const std::string& message) override;
    void exit() override;
    void reboot() override;

private:
    // Logs a guarded event while enabled.
    void guarded(const char* event, const std::string& detail = std::string());

    mutable std::mutex eventMutex;
    bool enabled = true;  // guarded by eventMutex
};

}  // namespace kx::ui
