/*
 * Runs a directory watch on a worker thread, behind a handle whose path can be changed. The inner
 * object checks its root, holds the listener and owns the thread; the handle creates one inner
 * object per path and forwards calls to it. A handle without a path ignores these calls and
 * reports that it is not running. The listener is set between setPath and start, since each new
 * path begins with a fresh inner object.
 */
#include "corelib/fs/RVDirectoryWatcher.h"

#include "corelib/fs/RVFile.h"

#include <utility>

namespace rv::fs {

RVUnwatchedException::RVUnwatchedException(std::string message, int32_t code)
    : RVExceptionImpl("RVUnwatchedException", std::move(message), code) {}

RVDirectoryWatcherImpl::RVDirectoryWatcherImpl(const RVPath& path) : root(path) {
    root.makeDirectory();
    const RVFile file(root);
    if (!file.exists() || !file.isDirectory())
        throw RVInvalidArgumentException("Path " + root.toString() + " must exist and be a directory", 0);
}

// The thread works on this object through a bare pointer, so it has to end before the members go.
RVDirectoryWatcherImpl::~RVDirectoryWatcherImpl() { worker.stop(true); }

void RVDirectoryWatcherImpl::setListener(const RVAutoPtr<RVDirectoryWatcherListener>& newListener) {
    if (worker.isRunning())
        throw RVInvalidArgumentException("Cannot set listener when watcher is running", 0);
    listener = newListener;
}

void RVDirectoryWatcherImpl::start() { worker.start([this] { watchThreadMain(); }); }

void RVDirectoryWatcherImpl::stop(bool wait) { worker.stop(wait); }

void RVDirectoryWatcherImpl::join() { worker.join(); }

bool RVDirectoryWatcherImpl::joinable() const { return worker.joinable(); }

RVDirectoryWatcher::RVDirectoryWatcher(const RVPath& newPath) : path(newPath) {
    path.makeDirectory();
    impl = new RVDirectoryWatcherImpl(path);
}

RVDirectoryWatcher::~RVDirectoryWatcher() {
    if (impl)
        impl->stop(true);
}

void RVDirectoryWatcher::setPath(const RVPath& newPath) {
    // The old watcher is stopped and dropped before the new path is checked. If the constructor
    // below throws, impl stays null and later calls do nothing until a setPath succeeds.
    if (impl) {
        impl->stop(true);
        impl = nullptr;
    }
    path = newPath;
    path.makeDirectory();
    impl = new RVDirectoryWatcherImpl(path);
}

void RVDirectoryWatcher::setListener(const RVAutoPtr<RVDirectoryWatcherListener>& listener) {
    if (impl)
        impl->setListener(listener);
}

void RVDirectoryWatcher::setExceptionHandler(RVDirectoryWatcherImpl::ExceptionHandler handler) {
    if (impl)
        impl->setExceptionHandler(std::move(handler));
}

void RVDirectoryWatcher::setUnwatchedReportIntervalForTesting(std::chrono::milliseconds interval) {
    if (impl)
        impl->setUnwatchedReportIntervalForTesting(interval);
}

void RVDirectoryWatcher::start() {
    if (impl)
        impl->start();
}

void RVDirectoryWatcher::stop(bool wait) {
    if (impl)
        impl->stop(wait);
}

void RVDirectoryWatcher::join() {
    if (impl)
        impl->join();
}

bool RVDirectoryWatcher::isRunning() const { return impl && impl->isRunning(); }

bool RVDirectoryWatcher::joinable() const { return impl && impl->joinable(); }

}  // namespace rv::fs
