#include "corelib/fs/RVDirectoryWatcher.h"

#include "corelib/fs/RVFile.h"

namespace rv::fs {

RVDirectoryWatcherImpl::RVDirectoryWatcherImpl(const RVPath& path) : root(path) {
    root.makeDirectory();
    const RVFile file(root);
    if (!file.exists() || !file.isDirectory())
        throw RVInvalidArgumentException("Path " + root.toString() + " must exist and be a directory", 0);
}

RVDirectoryWatcherImpl::~RVDirectoryWatcherImpl() {
    if (thread)
        stop(true);
}

void RVDirectoryWatcherImpl::setListener(const RVAutoPtr<RVDirectoryWatcherListener>& newListener) {
    if (running.load())
        throw RVInvalidArgumentException("Cannot set listener when watcher is running", 0);
    listener = newListener;
}

void RVDirectoryWatcherImpl::start() {
    if (running.load())
        return;
    // A previous run that ended by itself still has its thread object: it must be joined before it
    // is replaced.
    join();
    stopRequested.store(false);
    running.store(true);
    thread = std::make_unique<std::thread>([this] { watchThreadMain(); });
}

void RVDirectoryWatcherImpl::stop(bool wait) {
    if (running.load())
        stopRequested.store(true);
    if (wait)
        join();
}

void RVDirectoryWatcherImpl::join() {
    if (joinable() && thread->get_id() != std::this_thread::get_id())
        thread->join();
}

bool RVDirectoryWatcherImpl::joinable() const { return thread && thread->joinable(); }

RVDirectoryWatcher::RVDirectoryWatcher(const RVPath& newPath) : path(newPath) {
    path.makeDirectory();
    impl = new RVDirectoryWatcherImpl(path);
}

RVDirectoryWatcher::~RVDirectoryWatcher() {
    if (impl)
        impl->stop(true);
}

void RVDirectoryWatcher::setPath(const RVPath& newPath) {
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
