// The runtime's notification listener in the program: it turns each runtime event into a signal of
// the user-interface hub (KXUIMain), of its own (the tray's item and total-progress signals), or a
// facade call of AppDelegate, all of which Qt delivers in the GUI thread. It keeps the file counts
// behind the end-of-batch balloons and owns the conflict solver, the one place where a runtime
// thread waits for the user.
//
// Called from any runtime thread; nothing it does waits for the GUI thread except conflict().
// Guarded events (runtime states, progress, items, directories) act only while enabled; disable()
// ends that for good (the clean-up, quit, exit, reboot). notify, network, newShareChallenge and
// conflict act regardless. Items are built on the calling thread, handed to the GUI thread and
// carried in a KXDataModelItemPtr, so they are used and deleted there only.
// Created in the GUI thread; nothing is thrown back to the runtime.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <QObject>

#include "core/src/KXIContextNotificationListener.h"
#include "main/qt/Models/KXDataModelItem.h"

class KXUIMain;

namespace kx::ui {
class KXUIConflictSolver;
}

class KXQtNotification : public QObject, public kx::KXIContextNotificationListener {
    Q_OBJECT

public:
    // The kinds of the end-of-batch balloons.
    enum FileCounterType : int {
        Added = 0,       // files the program itself copied into the sync folder
        Downloaded = 1,
        Uploaded = 2,
    };

    // Takes the solver over; its showSolverBlock must reach its onShowSolver through a blocking
    // queued connection (the start-up makes it).
    explicit KXQtNotification(std::unique_ptr<kx::ui::KXUIConflictSolver> solver);
    ~KXQtNotification() override;

    // Added and Uploaded sum (the files copied in, the uploads the server took); Downloaded keeps
    // the largest queue length seen.
    void onFilesAdded(FileCounterType type, int count);

    // No guarded event reaches the user interface any more; never undone.
    void disable();
    bool isEnabled() const;
    // Closes an open conflict question with the answer false, and answers later ones so without
    // asking: a runtime thread waiting for the box would otherwise hold up the program's end.
    void closeConflictQuestion();
    // The question of conflict(): the solutions the user chose are written into `items`; true when
    // one was chosen, false for "Quit" or when the question could not be asked. Never on the GUI
    // thread, which would wait for itself.
    [[nodiscard]] bool solveConflict(kx::KXConflictTable& items);
    kx::ui::KXUIConflictSolver* conflictSolver() const { return solver.get(); }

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
    void beginItemChanged(const kx::KXFile& file) override;
    void progressItemChanged(const kx::KXFile& file, double fraction) override;
    void endItemChanged(const kx::KXFile& file) override;
    // Counted for the next "Uploaded" balloon.
    void itemUploaded(const kx::KXFile& file) override;
    void itemChanged(const kx::KXFile& file) override;
    void itemDeleted(const kx::KXFile& file) override;
    void directoryCreated(const kx::KXFile& file) override;
    void directoryDeleted(const kx::KXFile& file) override;
    // Only tells: the runtime takes every new share anyway.
    void newShareChallenge(rv::fs::RVPath path, std::string owner) override;
    void conflict(kx::KXConflictType type, kx::KXConflictTable& items) override;
    void onException(std::exception_ptr exception) override;
    void quit(const std::string& title, const std::string& message) override;
    void exit() override;
    void reboot() override;

signals:
    // The tray widget's. Emitted without a lock held, so the tray may connect them blocking. They
    // share their names with the runtime's events: connect them with qOverload<KXDataModelItemPtr>.
    void itemChanged(KXDataModelItemPtr item);
    void itemDeleted(KXDataModelItemPtr item);
    // Under the bridge's locks.
    void totalProgressChanged(double progress, qlonglong remainSeconds);

private:
    // A hub signal; the event is dropped with a log line when there is no hub.
    template <class Emit>
    void toHub(const char* event, Emit emitter);
    // The hub's item signal, under the event mutex while enabled.
    void guardedItem(const char* event, const kx::KXFile& file, double progress, int state,
                     void (KXUIMain::*signal)(KXDataModelItemPtr), bool stampNow = false);
    // The tray's item signal of the bridge itself.
    void trayItem(const kx::KXFile& file, void (KXQtNotification::*signal)(KXDataModelItemPtr));
    template <class Emit>
    void guarded(const char* event, Emit emitter);
    void balloon(const char* text, int count);

    std::atomic<bool> online{false};
    mutable std::mutex eventMutex;  // before nothing; counterMutex, when both, is taken first
    bool enabled = true;            // guarded by eventMutex
    std::mutex counterMutex;
    std::map<FileCounterType, int> fileCounters;  // guarded by counterMutex
    std::unique_ptr<kx::ui::KXUIConflictSolver> solver;
};
