/*
 * Carries runtime events to the user interface. Most become signals of the KXUIMain hub, changed
 * and deleted files become signals of the bridge itself, and file counts are gathered until
 * progress announces them as tray balloons. Guarded events test the enabled flag and emit under
 * eventMutex; messages and share notices go out without that test. A conflict question blocks the
 * calling runtime thread until the solver's side has finished. Quit, exit and reboot disable the
 * bridge before they turn to AppDelegate.
 */
#include "main/src/KXQtNotification.h"

#include <algorithm>
#include <utility>

#include <QCoreApplication>
#include <QDateTime>
#include <QThread>

#include "corelib/RVException.h"
#include "corelib/RVLog.h"
#include "corelib/RVString.h"
#include "corelib/platform/RVApplication.h"
#include "main/qt/KXUIConflictSolver.h"
#include "main/qt/KXUIHelper.h"
#include "main/qt/KXUIMain.h"
#include "main/qt/Models/KXGuiThreadObject.h"
#include "main/src/AppDelegate.h"

namespace {

constexpr char kTextContext[] = "rv";
constexpr char kCollisionsSolvedTitle[] = QT_TRANSLATE_NOOP("rv", "Conflicting changes solved");

// The engine's notice of conflicts it solved by itself: its text with a number in place of "{0}".
bool isCollisionsSolvedNotice(const std::string& text) {
    const std::string format = kx::KXIContextNotificationListener::kCollisionsSolvedText;
    // The notice's format must contain "{0}": the text before it and the text from three
    // characters after it are the fixed parts to match.
    const size_t at = format.find("{0}");
    const std::string before = format.substr(0, at);
    const std::string after = format.substr(at + 3);
    // The size test comes first because the later subtractions rely on it. It also demands at
    // least one character for the number and keeps the two fixed parts from overlapping: with
    // parts of 5 and 7 characters, a text of 12 is refused and one of 13 goes on.
    if (text.size() <= before.size() + after.size() || text.compare(0, before.size(), before) != 0 ||
        text.compare(text.size() - after.size(), after.size(), after) != 0)
        return false;
    const std::string number = text.substr(before.size(), text.size() - before.size() - after.size());
    // Plain digits only: "12" passes, "1,200" or "-3" does not. An empty number, which all_of
    // would accept, was ruled out by the size test.
    return std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

// A null solver is accepted: conflicts are then left without an answer.
KXQtNotification::KXQtNotification(std::unique_ptr<kx::ui::KXUIConflictSolver> solver) : solver(std::move(solver)) {}

// The pointer is released, not reset, so the unique_ptr does not delete the solver on whatever
// thread destroys the bridge.
KXQtNotification::~KXQtNotification() {
    // The solver lives in the GUI thread; the last reference to the bridge may go elsewhere.
    kx::ui::releaseQtObject(solver.release());
}

// ---- state ----------------------------------------------------------------------------------------

void KXQtNotification::disable() {
    // Waits for a guarded event that is being emitted; after that no further one gets through.
    std::lock_guard<std::mutex> lock(eventMutex);
    enabled = false;
}

bool KXQtNotification::isEnabled() const {
    std::lock_guard<std::mutex> lock(eventMutex);
    return enabled;
}

void KXQtNotification::closeConflictQuestion() {
    if (solver)
        solver->closeQuestion();
}

void KXQtNotification::onFilesAdded(FileCounterType type, int count) {
    std::lock_guard<std::mutex> lock(counterMutex);
    switch (type) {
        case Added:
        case Uploaded:
            // These callers report new files on each call, so the counts add up.
            fileCounters[type] += count;
            return;
        case Downloaded: {
            int& counter = fileCounters[type];
            // A download count is the number of files at that moment, not an increase, so the peak
            // is kept: reports of 3, 8 and 5 leave 8, where a sum would give 16.
            counter = std::max(counter, count);
            return;
        }
    }
}

// ---- helpers --------------------------------------------------------------------------------------

template <class Emit>
void KXQtNotification::toHub(const char* event, Emit emitter) {
    KXUIMain* hub = nullptr;
    try {
        hub = AppDelegate::getUIMain();
    } catch (const std::exception& e) {
        // Before the hub exists or after it went: the runtime must not fail for the lack of it.
        RV_LOG_INFO("Runtime event {0} dropped: {1}\n", event, e.what());
        return;
    }
    // Outside the try block, so an exception from the emission is not logged as a missing hub.
    emitter(*hub);
}

template <class Emit>
void KXQtNotification::guarded(const char* event, Emit emitter) {
    // Held during the emission too. A slot that runs directly in this thread must not call disable
    // or isEnabled, since the mutex is not recursive.
    std::lock_guard<std::mutex> lock(eventMutex);
    if (enabled)
        toHub(event, emitter);
}

namespace {

// A row for the user interface, living in the GUI thread; null when it could not move there (the
// log says why), since a row left in a runtime thread would be used and deleted on the wrong one.
KXDataModelItemPtr makeItem(const kx::KXFile& file, double progress, int state, bool stampNow) {
    auto* item = new KXDataModelItem(file, progress, static_cast<KXDataModelItem::KXSyncState>(state));
    // Filled in before the move: afterwards the row belongs to the GUI thread.
    if (stampNow)
        item->setLastSynced(QDateTime::currentDateTimeUtc());
    if (!kx::ui::moveToGuiThread(*item)) {
        delete item;
        return KXDataModelItemPtr();
    }
    return KXDataModelItemPtr(item);
}

}  // namespace

void KXQtNotification::guardedItem(const char* event, const kx::KXFile& file, double progress, int state,
                                   void (KXUIMain::*signal)(KXDataModelItemPtr), bool stampNow) {
    // The row is built inside the emitter, so none is made while the bridge is disabled or the hub
    // is absent.
    guarded(event, [&](KXUIMain& hub) {
        const KXDataModelItemPtr item = makeItem(file, progress, state, stampNow);
        // A row that could not move is dropped with its event. Qt's emit expands to nothing, so
        // this is an ordinary call through the member pointer.
        if (item)
            emit(hub.*signal)(item);
    });
}

// Emits on the bridge itself and so needs no hub. The flag is tested without holding the lock
// afterwards, so a disable that comes after the test does not hold this signal back.
void KXQtNotification::trayItem(const kx::KXFile& file, void (KXQtNotification::*signal)(KXDataModelItemPtr)) {
    if (!isEnabled())
        return;
    const KXDataModelItemPtr item = makeItem(file, 1.0, KXDataModelItem::KXSyncStateSynced, false);
    if (item)
        emit(this->*signal)(item);
}

// The text has to be marked for translation where it is passed in. The count replaces %n and
// selects the plural form, so 3 with "Added %n files" can read "Added 3 files".
void KXQtNotification::balloon(const char* text, int count) {
    AppDelegate::showTrayBaloonMessage(std::string(),
                                       QCoreApplication::translate(kTextContext, text, nullptr, count).toStdString());
}

// ---- events -------------------------------------------------------------------------------------------

void KXQtNotification::notify(NotificationType type, const std::string& text) {
    const bool force = type == NOTIFY_IMPORTANT || type == NOTIFY_WARNING;
    // A conflict solved means a " (Local Copy)" or a restored file the user should know of: the
    // notice has a title of its own, which also keeps the next batch balloon from hiding it.
    const std::string title = isCollisionsSolvedNotice(text)
                                  ? QCoreApplication::translate(kTextContext, kCollisionsSolvedTitle).toStdString()
                                  : std::string();
    // Through toHub, not guarded: a message still goes out after disable, as long as there is a
    // hub.
    toHub("notify", [&](KXUIMain& hub) { emit hub.showTrayBaloon(title, text, force); });
}

void KXQtNotification::progressStart() {
    guarded("progressStart", [](KXUIMain& hub) { emit hub.progressStart(); });
}

void KXQtNotification::progress(double value, KXContextProgress& upload, KXContextProgress& download) {
    // The slower direction decides the time left: 40 for uploads and 90 for downloads give 90.
    const uint64_t remaining = std::max(upload.remainingTime, download.remainingTime);
    const int up = upload.files;
    const int down = download.files;
    // Uploads are counted as the server takes them: a queued upload may yet be refused.
    if (online && down != 0)
        onFilesAdded(Downloaded, down);
    // onFilesAdded takes counterMutex itself, so it has to be called before this line. Code that
    // needs both locks must take them in this order, counters first, or two threads could block
    // each other.
    std::lock_guard<std::mutex> counters(counterMutex);
    std::lock_guard<std::mutex> events(eventMutex);
    if (!enabled)
        return;
    // Added files do not wait for a queue to empty: the next progress call announces them.
    int& added = fileCounters[Added];
    if (added >= 1) {
        balloon(QT_TRANSLATE_N_NOOP("rv", "Added %n files"), added);
        added = 0;
    }
    int& downloaded = fileCounters[Downloaded];
    // Held back until no download is left, so a batch gives one balloon: calls with 3, 8 and 0
    // files announce 8 at the last one. The reset keeps the next call from repeating it.
    if (down == 0 && downloaded >= 1) {
        balloon(QT_TRANSLATE_N_NOOP("rv", "Downloaded %n files"), downloaded);
        downloaded = 0;
    }
    int& uploaded = fileCounters[Uploaded];
    // The count comes from itemUploaded, while the queue length only decides when to announce it.
    if (up == 0 && uploaded >= 1) {
        balloon(QT_TRANSLATE_N_NOOP("rv", "Uploaded %n files"), uploaded);
        uploaded = 0;
    }
    // Capped at the largest signed value, since a bigger unsigned one would turn negative in the
    // cast.
    emit totalProgressChanged(value, static_cast<qlonglong>(std::min<uint64_t>(remaining, INT64_MAX)));
}

void KXQtNotification::progressEnd() {
    guarded("progressEnd", [](KXUIMain& hub) { emit hub.progressEnd(); });
}

// Not guarded, so the state is kept up to date after disable too. While it is false, progress does
// not count downloads.
void KXQtNotification::network(bool connected) {
    online = connected;
    kx::ui::KXUIHelper::getInstance()->setInternetConnected(connected);
}

void KXQtNotification::dialog(const std::string& text, std::function<void()>) {
    // Dialog requests are not shown; nothing in the runtime waits for one.
    RV_LOG_INFO("Runtime dialog ignored: {0}\n", text);
}

void KXQtNotification::networkChanged(bool connected) {
    guarded("networkChanged", [connected](KXUIMain& hub) { emit hub.networkChanged(connected); });
}

void KXQtNotification::runtimeStarting() {
    guarded("runtimeStarting", [](KXUIMain& hub) { emit hub.runtimeStarting(); });
}

void KXQtNotification::runtimeStarted() {
    guarded("runtimeStarted", [](KXUIMain& hub) { emit hub.runtimeStarted(); });
}

void KXQtNotification::runtimeSuspending() {
    guarded("runtimeSuspending", [](KXUIMain& hub) { emit hub.runtimeSuspending(); });
}

void KXQtNotification::runtimeSuspended() {
    guarded("runtimeSuspended", [](KXUIMain& hub) { emit hub.runtimeSuspended(); });
}

void KXQtNotification::beginItemChanged(const kx::KXFile& file) {
    guardedItem("beginItemChanged", file, 0.0, KXDataModelItem::KXSyncStateWaitForSync, &KXUIMain::beginItemChanged);
}

void KXQtNotification::progressItemChanged(const kx::KXFile& file, double fraction) {
    guardedItem("progressItemChanged", file, fraction, KXDataModelItem::KXSyncStateSyncing,
                &KXUIMain::progressItemChanged);
}

// The explicit true stamps the row with the current UTC time as its last sync.
void KXQtNotification::endItemChanged(const kx::KXFile& file) {
    guardedItem("endItemChanged", file, 1.0, KXDataModelItem::KXSyncStateSynced, &KXUIMain::endItemChanged, true);
}

// Two members share this name. The parameter type of trayItem selects the signal that takes a row,
// not this override, which would call itself.
void KXQtNotification::itemChanged(const kx::KXFile& file) { trayItem(file, &KXQtNotification::itemChanged); }

// Sends no row: it only raises the count that progress announces once the upload queue is empty.
void KXQtNotification::itemUploaded(const kx::KXFile&) { onFilesAdded(Uploaded, 1); }

void KXQtNotification::itemDeleted(const kx::KXFile& file) { trayItem(file, &KXQtNotification::itemDeleted); }

void KXQtNotification::directoryCreated(const kx::KXFile& file) {
    guardedItem("directoryCreated", file, 1.0, KXDataModelItem::KXSyncStateSynced, &KXUIMain::directoryCreated);
}

void KXQtNotification::directoryDeleted(const kx::KXFile& file) {
    guardedItem("directoryDeleted", file, 1.0, KXDataModelItem::KXSyncStateSynced, &KXUIMain::directoryDeleted);
}

// The placeholders are filled after translation, so a translation may name the owner before the
// path.
void KXQtNotification::newShareChallenge(rv::fs::RVPath path, std::string owner) {
    static constexpr char kSharedText[] = QT_TRANSLATE_NOOP("rv", "A directory ({0}) has been shared with you by {1}.");
    const std::string text = QCoreApplication::translate(kTextContext, kSharedText).toStdString();
    std::string message;
    try {
        message = rv::RVString::format(text, path.toString(), owner);
    } catch (const std::exception& e) {
        // A catalogue whose text is no format: the untranslated one is.
        RV_LOG_ERROR("Cannot format the new share's message: {0}\n", e.what());
        message = rv::RVString::format(kSharedText, path.toString(), owner);
    }
    AppDelegate::showTrayBaloonMessage(std::string(), message);
}

// Returns false with the table untouched when the question cannot be asked.
bool KXQtNotification::solveConflict(kx::KXConflictTable& items) {
    if (!solver || solver->isClosing())
        return false;
    // The emission waits for the GUI thread's event loop: there must be one, and another thread.
    if (QCoreApplication::instance() == nullptr || QThread::currentThread() == solver->thread()) {
        RV_LOG_ERROR("A conflict question cannot wait for its answer on this thread: not asked\n");
        return false;
    }
    // The question travels in the solver's own fields, so they must be filled before the signal.
    // The result starts as false, so a question closed without an answer counts as unsolved.
    solver->items = items;
    solver->result = false;
    emit solver->showSolverBlock();
    // Only the solutions are copied back, matched by key; other changes to the solver's copy do
    // not reach the caller.
    for (const auto& entry : solver->items)
        items[entry.first].solution = entry.second.solution;
    return solver->result;
}

void KXQtNotification::conflict(kx::KXConflictType, kx::KXConflictTable& items) {
    // The answer is in the solutions written; the runtime reads no result.
    static_cast<void>(solveConflict(items));
}

void KXQtNotification::onException(std::exception_ptr exception) {
    // Not shown: the failures the program knows reach its failure handler. The rest is logged.
    try {
        // Needs a pointer that holds an exception. The handlers run from the most specific to the
        // catch-all, so nothing thrown here escapes into the runtime.
        std::rethrow_exception(std::move(exception));
    } catch (const rv::RVException& e) {
        RV_LOG_ERROR("Runtime failure: {0}\n", e.message());
    } catch (const std::exception& e) {
        RV_LOG_ERROR("Runtime failure: {0}\n", e.what());
    } catch (...) {
        RV_LOG_ERROR("Runtime failure of an unknown kind\n");
    }
}

void KXQtNotification::quit(const std::string& title, const std::string& message) {
    // Disabled first, so no guarded event reaches the hub while the question is being closed or
    // the quit dialog is up.
    disable();
    closeConflictQuestion();
    static_cast<void>(AppDelegate::showQuitDialog(title, message));
}

void KXQtNotification::exit() {
    disable();
    closeConflictQuestion();
    AppDelegate::exit(0);
}

void KXQtNotification::reboot() {
    disable();
    closeConflictQuestion();
    // Takes the same steps as exit; the code alone asks for a restart instead of an end.
    AppDelegate::exit(rv::RVApplication::kRestartCode);
}
