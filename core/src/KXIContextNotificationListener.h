// Everything the sync engine tells the user interface. The application shell implements it; the
// context keeps it, and every caller takes a counted copy from the context, calls one operation and
// lets go. Called from many threads at once (task thread, pool threads, the diff thread, both queue
// workers, the notification thread): an implementation must accept concurrent calls and return
// without waiting for the user-interface thread. Nothing is returned and nothing may be thrown back.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <string>

#include "core/src/KXConflictSolutionItem.h"
#include "core/src/common/KXFile.h"
#include "corelib/RVRef.h"
#include "corelib/fs/RVPath.h"

namespace kx {

class KXIContextNotificationListener : public rv::RVRef {
public:
    // 0 an ordinary message; 1 and 2 important (shown as warnings). The engine sends 0 and 2.
    enum NotificationType : int32_t {
        NOTIFY_INFO = 0,
        NOTIFY_IMPORTANT = 1,
        NOTIFY_WARNING = 2,
    };

    // The notice of a dirty diff that solved conflicts by itself ({0}: how many), which the user
    // interface tells apart from the other notices.
    static constexpr char kCollisionsSolvedText[] = "{0} collision autosolved.";

    // The progress figures of one queue.
    struct KXContextProgress {
        uint64_t remainingTime = 0;  // seconds
        int32_t files = 0;           // scheduled transfers
        double speed = 0.0;          // KiB/s
        double size = 0.0;           // KiB still to transfer
    };

    ~KXIContextNotificationListener() override = default;

    virtual void notify(NotificationType type, const std::string& text) = 0;
    virtual void progressStart() = 0;
    virtual void progress(double value, KXContextProgress& upload, KXContextProgress& download) = 0;
    virtual void progressEnd() = 0;
    virtual void network(bool connected) = 0;
    virtual void dialog(const std::string& text, std::function<void()> onClose) = 0;
    virtual void networkChanged(bool connected) = 0;
    virtual void runtimeStarting() = 0;
    virtual void runtimeStarted() = 0;
    virtual void runtimeSuspending() = 0;
    virtual void runtimeSuspended() = 0;
    virtual void beginItemChanged(const KXFile& file) = 0;
    virtual void progressItemChanged(const KXFile& file, double fraction) = 0;
    virtual void endItemChanged(const KXFile& file) = 0;
    virtual void itemChanged(const KXFile& file) = 0;
    virtual void itemDeleted(const KXFile& file) = 0;
    virtual void directoryCreated(const KXFile& file) = 0;
    virtual void directoryDeleted(const KXFile& file) = 0;
    virtual void newShareChallenge(rv::fs::RVPath path, std::string email) = 0;
    // Answers by writing each entry's solution before it returns; the engine never calls it.
    virtual void conflict(KXConflictType type, KXConflictTable& table) = 0;
    virtual void onException(std::exception_ptr exception) = 0;
    virtual void quit(const std::string& title, const std::string& message) = 0;
    virtual void exit() = 0;
    virtual void reboot() = 0;
    // Last, so the operations above keep their slots. An upload the server took, told after its
    // endItemChanged: what the upload balloons count. An upload that was refused, failed or
    // cancelled is never told so.
    virtual void itemUploaded(const KXFile& file) = 0;
};

}  // namespace kx
