// Reports changes below one local directory tree to a listener as they happen, from one background
// thread per running watcher (inotify on Linux). A rename arrives as a deletion and a creation. A
// directory created or moved into the tree is watched with everything below it at once, and what it
// already holds is reported as created. When the kernel dropped events (queue overflow) the listener's
// onDirectoryWatcherError asks its owner for a full rescan. Symbolic links below the root are never
// followed. A watcher that cannot see every change (inotify cannot be set up, or a directory cannot
// be watched: the user's watch limit) says so through its exception handler with an
// RVUnwatchedException, at once and again every unwatchedReportInterval while it runs. Listener
// calls run on the watcher thread, one at a time; the listener, the exception handler and the
// interval are set while the watcher is stopped. A listener never changes or destroys its own
// watcher.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "corelib/RVException.h"
#include "corelib/RVRef.h"
#include "corelib/fs/RVPath.h"
#include "corelib/threads/RVWorkerThread.h"

namespace rv::fs {

// Changes below the watcher's root go unreported: nothing short of comparing the tree finds them.
class RVUnwatchedException : public RVExceptionImpl<RVUnwatchedException> {
public:
    RVUnwatchedException(std::string message, int32_t code);
};

class RVDirectoryWatcherListener : public RVRef {
public:
    // Events were lost: nothing short of a full comparison of the tree is reliable any more.
    virtual void onDirectoryWatcherError() = 0;
    // `path` is the entry's whole path, without a trailing "/" even for a directory; `isFile` is true
    // only for an entry that is a regular file at the moment of the call.
    virtual void onEntryCreated(const std::string& path, bool isFile) = 0;
    virtual void onEntryDeleted(const std::string& path) = 0;
    virtual void onFileModified(const std::string& path) = 0;
    // Never called: renames arrive as a deletion followed by a creation.
    virtual void onEntryRenamed(const std::string& from, const std::string& to, bool isFile) = 0;
};

class RVDirectoryWatcherImpl : public RVRef {
public:
    using ExceptionHandler = std::function<void(RVException&)>;
    static constexpr std::chrono::milliseconds kUnwatchedReportInterval{60000};

    // Throws RVInvalidArgumentException when `path` is not an existing directory.
    explicit RVDirectoryWatcherImpl(const RVPath& path);
    ~RVDirectoryWatcherImpl() override;

    // Throws RVInvalidArgumentException while the watcher runs.
    void setListener(const RVAutoPtr<RVDirectoryWatcherListener>& listener);
    RVAutoPtr<RVDirectoryWatcherListener> getListener() const { return listener; }
    void setExceptionHandler(ExceptionHandler handler) { exceptionHandler = std::move(handler); }
    void setUnwatchedReportIntervalForTesting(std::chrono::milliseconds interval) { unwatchedReportInterval = interval; }

    void start();
    // Asks the thread to end; with `wait`, returns once it has ended (not when called from the
    // watcher's own thread, which cannot wait for itself).
    void stop(bool wait);
    void join();
    bool joinable() const;
    bool isRunning() const { return worker.isRunning(); }

private:
    void watchThreadMain();

    RVPath root;
    ExceptionHandler exceptionHandler;
    std::chrono::milliseconds unwatchedReportInterval = kUnwatchedReportInterval;
    RVAutoPtr<RVDirectoryWatcherListener> listener;
    threads::RVWorkerThread worker;
};

class RVDirectoryWatcher {
public:
    RVDirectoryWatcher() = default;
    explicit RVDirectoryWatcher(const RVPath& path);
    virtual ~RVDirectoryWatcher();
    RVDirectoryWatcher(const RVDirectoryWatcher&) = delete;
    RVDirectoryWatcher& operator=(const RVDirectoryWatcher&) = delete;

    // Stops and drops the current watcher; the new one starts stopped, without listener or handler.
    void setPath(const RVPath& path);
    void setListener(const RVAutoPtr<RVDirectoryWatcherListener>& listener);
    void setExceptionHandler(RVDirectoryWatcherImpl::ExceptionHandler handler);
    void setUnwatchedReportIntervalForTesting(std::chrono::milliseconds interval);
    void start();
    void stop(bool wait);
    void join();
    bool isRunning() const;
    bool joinable() const;

private:
    RVPath path;
    RVAutoPtr<RVDirectoryWatcherImpl> impl;
};

}  // namespace rv::fs
