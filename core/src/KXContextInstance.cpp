/*
 * Builds the shared sync context, starts and stops its two workers, and turns the outcome of their
 * commands into retries. Construction opens the databases first and then hooks both queues to the
 * context, so `start` finds the handlers in place. From then on each outcome comes back through
 * `onCommandOutcome` to the back-off and the journal, which is why teardown ends the queues before
 * it releases the journal. `start`, the pause calls and the progress calls use the queue pointers
 * untested, so they must not follow `destroy`; the stopping calls may.
 */
#include "core/src/KXContextInstance.h"

#include <algorithm>
#include <string>
#include <utility>

#include "core/src/common/KXSyncStateException.h"
#include "corelib/RVLog.h"
#include "corelib/crypto/RVDigest.h"
#include "corelib/db/RVDBSQLiteFileCheck.h"

namespace kx {

namespace {

// Entries of the sync folder that are never synchronised: the download cache, the folder marker
// and the files desktops leave behind ("Icon\r" is the macOS folder-icon file).
const char* const kFixedIgnorePatterns[] = {".kestrix.cache/", "desktop.ini", "Icon\r", ".kestrix", ".DS_Store"};

// The copy is made a folder path before the name is set, so that a folder given without its
// closing slash gets the file inside it instead of losing its last part.
rv::fs::RVPath fileIn(const rv::fs::RVPath& folder, const char* name) {
    rv::fs::RVPath file(folder);
    file.makeDirectory();
    file.setFileName(name);
    return file;
}

// High half of the byte first: 0x3A gives 3 and then 10, written "3A". The bytes are unsigned, so
// the shift cannot yield a negative index.
std::string upperHex(const unsigned char* bytes, int32_t count) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(static_cast<size_t>(count) * 2);
    for (int32_t i = 0; i < count; ++i) {
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 0x0F];
    }
    return text;
}

// Whole seconds for the listener's size plus one for each queued command: size 1000 at speed 300
// is 3.33, cut to 3, and with 5 commands queued the result is 8. Without a listener or a positive
// speed only the queue's count is left.
template <class Q>
uint64_t remainingPart(Q& queue, double speed) {
    uint64_t seconds = 0;
    if (queue.listener && speed > 0)
        seconds = static_cast<uint64_t>(std::max(0.0, queue.listener->getSize() / speed));
    return seconds + queue.size();
}

// Another holder is only logged; the queue is stopped all the same. The relay handler goes first,
// so a failure while the queue drains is not passed to the context, but the outcome handler stays:
// the last commands still reach the journal and the back-off, which must be alive until this
// returns.
template <class Q>
void destroyQueue(rv::RVAutoPtr<Q>& queue, const char* name, const char* check) {
    if (!queue)
        return;
    if (queue->useCount() != 1)
        RV_LOG_ERROR("Not last instance of {0} {1} -> {2}\n", name, check, queue->useCount());
    queue->exceptionRelay.handler = nullptr;
    queue->emptyAndStop();
    queue = nullptr;
}

using DatabaseState = rv::db::RVDBFileCheck::State;
using Refusal = KXSyncStateException::Reason;

// Every database is checked before any is set aside or opened: one the program may not use stops
// it with all of them as they were.
std::vector<rv::db::RVDBFileCheck> checkDatabases(const std::vector<std::string>& paths) {
    std::vector<rv::db::RVDBFileCheck> checks;
    for (const std::string& path : paths) {
        rv::db::RVDBFileCheck check = rv::db::checkDatabaseFile(path);
        if (check.state == DatabaseState::ReadOnly)
            throw KXSyncStateException(Refusal::ReadOnly, path, check.detail);
        if (check.state == DatabaseState::Unusable)
            throw KXSyncStateException(Refusal::Unusable, path, check.detail);
        // A damaged database is no refusal here: it is returned like a sound one, for the caller
        // to set aside.
        checks.push_back(std::move(check));
    }
    return checks;
}

void setAsideIfDamaged(const std::string& path, const rv::db::RVDBFileCheck& check,
                       std::vector<KXSetAsideDatabase>& setAside) {
    if (check.state != DatabaseState::Damaged)
        return;
    std::string keptAs;
    try {
        keptAs = rv::db::setDatabaseAside(path, rv::RVDateTimeNow());
    } catch (const rv::RVException& e) {
        // A damaged file that cannot be moved would block the new one, so it is refused like an
        // unusable one, with both reasons in the text: "finding; why the move failed".
        throw KXSyncStateException(Refusal::Unusable, path, check.detail + "; " + e.what());
    }
    // The rows are gone, not the files: the next pass meets the server as a first one does, pairing
    // equal files and keeping both versions of the others.
    RV_LOG_ERROR("The sync state {0} is damaged ({1}): kept as {2}, and a new one is made\n", path, check.detail,
                 keptAs);
    setAside.push_back({path, keptAs, check.detail});
}

}  // namespace

KXContextInstance::KXContextInstance(const rv::fs::RVPath& writablePath, std::chrono::milliseconds firstRetryDelay,
                                     std::chrono::milliseconds maxRetryDelay)
    : _outputComandsQueue(new KXOutputQueue),
      _inputComandsQueue(new KXInputQueue),
      writablePath(writablePath),
      cacheDir(rv::fs::RVPath::temp()),
      backoff(firstRetryDelay, maxRetryDelay) {
    // Must come before the patterns: the ignore list is null until this has run.
    openDatabases();
    for (const char* pattern : kFixedIgnorePatterns)
        blacklist->add(rv::fs::RVPath(pattern));
    // These handlers hold a bare `this`, so the workers must have ended before the context's
    // members go; the destructor sees to it through `destroy`.
    _outputComandsQueue->exceptionRelay.handler = [this](std::exception_ptr e) { exceptionRelay.callHandler(e); };
    _inputComandsQueue->exceptionRelay.handler = [this](std::exception_ptr e) { exceptionRelay.callHandler(e); };
    _outputComandsQueue->outcomeHandler = [this](rv::RVAutoPtr<cmd::KXICommand>& command, bool failed) {
        onCommandOutcome(*command, failed);
    };
    _inputComandsQueue->outcomeHandler = [this](rv::RVAutoPtr<cmd::KXILocalCommand>& command, bool failed) {
        onCommandOutcome(*command, failed);
    };
}

void KXContextInstance::openDatabases() {
    const rv::fs::RVPath journalPath = fileIn(writablePath, kJournalFileName);
    const rv::fs::RVPath ignoreListPath = fileIn(writablePath, kIgnoreListFileName);
    // The results keep the order of the paths: 0 is the journal, 1 the ignore list. Changing one
    // order without the other would judge a file by its neighbour's state.
    const std::vector<rv::db::RVDBFileCheck> checks =
        checkDatabases({journalPath.toString(), ignoreListPath.toString()});
    // The journal is opened before the ignore list is set aside: a newer program's journal is
    // refused with both files as they were.
    setAsideIfDamaged(journalPath.toString(), checks[0], setAside);
    _files = new KXFileStorage(journalPath);
    setAsideIfDamaged(ignoreListPath.toString(), checks[1], setAside);
    blacklist = std::make_shared<KXBlacklist>(ignoreListPath);
}

// `destroy` comes first because commands still draining write to the journal. It throws on a
// worker thread, and an exception leaving a destructor ends the program.
KXContextInstance::~KXContextInstance() {
    destroy();
    // Whoever still holds the journal would write through a connection nobody owns any more.
    if (_files && _files->useCount() != 1)
        RV_LOG_ERROR("Not last instance of files {0} -> {1}\n", "_files->getReferenceCount() != 1",
                     _files->useCount());
    _files = nullptr;
    RV_LOG_INFO("~Context\n");
}

void KXContextInstance::setNotificationListener(const rv::RVAutoPtr<KXIContextNotificationListener>& listener) {
    notificationListener = listener;
}

void KXContextInstance::requestFullDiff() const {
    // Copied under the lock and called after it is released, so a requester that sets or clears
    // itself does not lock the same mutex twice.
    std::function<void()> requester;
    {
        std::lock_guard<std::mutex> lock(requesterMutex);
        requester = fullDiffRequester;
    }
    if (requester)
        requester();
    else
        RV_LOG_INFO("Full diff asked for while no diff thread listens\n");
}

void KXContextInstance::setFullDiffRequester(std::function<void()> requester) {
    std::lock_guard<std::mutex> lock(requesterMutex);
    fullDiffRequester = std::move(requester);
}

bool KXContextInstance::syncFolderHolds() const {
    std::function<bool(const KXContextInstance&)> check;
    {
        std::lock_guard<std::mutex> lock(requesterMutex);
        check = syncFolderCheck;
    }
    if (!check)
        return true;
    // A failed check counts as "no": server deletes are then held back, the answer that loses
    // nothing on the server.
    try {
        return check(*this);
    } catch (const std::exception& e) {
        RV_LOG_ERROR("The sync folder cannot be checked: {0}\n", e.what());
        return false;
    }
}

void KXContextInstance::setSyncFolderCheck(std::function<bool(const KXContextInstance&)> check) {
    std::lock_guard<std::mutex> lock(requesterMutex);
    syncFolderCheck = std::move(check);
}

void KXContextInstance::setCacheDir(const rv::fs::RVPath& path) {
    cacheDir = path;
    cacheDir.makeDirectory();
}

// Hashing turns a name with slashes, or of whatever length, into one flat file name, and the same
// name leads to the same file each time.
rv::fs::RVPath KXContextInstance::getCacheDir(const std::string& name) const {
    rv::crypto::RVHash digest;
    if (!rv::crypto::sha256(name, digest) || digest.size != rv::crypto::kSHA256Size)
        throw rv::crypto::RVInvalidHashException(0);
    return rv::fs::RVPath::join(cacheDir, rv::fs::RVPath(upperHex(digest.data, digest.size)));
}

// Each caller stops both queues, so either worker would end up waiting for itself. The test comes
// before anything is stopped, so a refused call changes nothing. The null tests let it run after
// `destroy` has released the queues.
void KXContextInstance::failOnWorkerThread(const char* operation) const {
    if ((_outputComandsQueue && _outputComandsQueue->isWorkerThread()) ||
        (_inputComandsQueue && _inputComandsQueue->isWorkerThread()))
        throw rv::RVException(rv::RVString::format("{0} called on a queue's worker thread", operation), 0);
}

void KXContextInstance::start() {
    _outputComandsQueue->run();
    _inputComandsQueue->run();
}

// The input worker goes on until the output worker has been joined.
void KXContextInstance::forceStopAndClear() {
    failOnWorkerThread("forceStopAndClear");
    if (_outputComandsQueue)
        _outputComandsQueue->forceStop();
    if (_inputComandsQueue)
        _inputComandsQueue->forceStop();
}

void KXContextInstance::wait() {
    failOnWorkerThread("wait");
    if (_outputComandsQueue)
        _outputComandsQueue->emptyAndStop();
    if (_inputComandsQueue)
        _inputComandsQueue->emptyAndStop();
}

// Safe to repeat: a released queue is null and is skipped, as when the destructor follows an
// explicit call.
void KXContextInstance::destroy() {
    failOnWorkerThread("destroy");
    destroyQueue(_outputComandsQueue, "outputComandsQueue", "_outputComandsQueue->getReferenceCount() != 1");
    destroyQueue(_inputComandsQueue, "inputComandsQueue", "_inputComandsQueue->getReferenceCount() != 1");
}

void KXContextInstance::pauseQueueProcessing() const {
    _inputComandsQueue->setPaused(true);
    _outputComandsQueue->setPaused(true);
}

void KXContextInstance::resumeQueueProcessing() const {
    _inputComandsQueue->setPaused(false);
    _outputComandsQueue->setPaused(false);
}

double KXContextInstance::getQueueProcessingProgress() const {
    const auto& output = _outputComandsQueue->listener;
    const auto& input = _inputComandsQueue->listener;
    // One snapshot per queue: its fraction is then of a single batch.
    const KXQueueSizes out = output ? output->getSizes() : KXQueueSizes{};
    const KXQueueSizes in = input ? input->getSizes() : KXQueueSizes{};
    // With both queues busy, each fraction weighs half whatever its size: 30 of 40 and 1 of 4 give
    // (0.75 + 0.25) * 0.5 = 0.5. A queue with no total is left out, which also avoids dividing by
    // zero.
    if (out.total != 0.0 && in.total != 0.0)
        return (out.processed() / out.total + in.processed() / in.total) * 0.5;
    if (out.total != 0.0)
        return out.processed() / out.total;
    if (in.total != 0.0)
        return in.processed() / in.total;
    return 1.0;
}

uint64_t KXContextInstance::getQueueProcessingRemainTime(double uploadSpeed, double downloadSpeed) const {
    // The larger part, not the sum, because the two workers run side by side: 8 and 20 give 20.
    return std::max(remainingPart(*_outputComandsQueue, uploadSpeed),
                    remainingPart(*_inputComandsQueue, downloadSpeed));
}

void KXContextInstance::resetQueueProcessingProgress() const {
    if (_outputComandsQueue->listener)
        _outputComandsQueue->listener->resetTotalSize();
    if (_inputComandsQueue->listener)
        _inputComandsQueue->listener->resetTotalSize();
}

void KXContextInstance::onCommandOutcome(const cmd::KXICommandBase& command, bool failed) {
    const KXFile* record = command.getRecord();
    // The back-off is kept by path, so a command without one has nothing to record.
    if (!record || record->path.empty())
        return;
    if (!failed) {
        backoff.recordSuccess(record->path);
        return;
    }
    // Recorded before the row is stamped: a diff pass that reads the row at once must already find
    // the path not due, or it would queue the command again without any delay.
    backoff.recordFailure(record->path);
    // A listing of an unchanged folder writes nothing, so the mark alone would not bring the row
    // back to the diff: its stamp must move too.
    KXFile stored;
    // `update` also adds rows (the diff pass uses it so), so without this test a row removed in
    // the meantime would come back. The empty change leaves the states alone; only the stamp
    // moves.
    if (_files->tryGetRecord(*record, stored))
        _files->update(*record, [](KXFile&) {}, true);
    // Done even when the row is gone, so the folder is still marked for the entry.
    _files->updateMemdb(rv::fs::RVPath(record->getParentDir()), rv::fs::RVPath(record->path).getFileName());
    RV_LOG_INFO("Command for {0} failed; looked at again after its back-off\n", record->path);
}

}  // namespace kx
