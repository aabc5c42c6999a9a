// The inotify half of the directory watcher: the watch tables of one run and the thread body.
#include "corelib/fs/RVDirectoryWatcher.h"

#include "corelib/RVLog.h"
#include "corelib/fs/RVDirectoryIterator.h"
#include "corelib/fs/internal/RVFdIO.h"

#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace rv::fs {

namespace {

constexpr uint32_t kEventMask = IN_MODIFY | IN_MOVED_FROM | IN_MOVED_TO | IN_CREATE | IN_DELETE;
constexpr int kPollTimeoutMs = 200;
constexpr size_t kEventBufferSize = 4096;

void logAddWatchError(int error) {
    const char* text = nullptr;
    switch (error) {
    case ENOENT:
        text = " A directory component in pathname does not exist or is a dangling symbolic link.";
        break;
    case EBADF:
        text = "  The given file descriptor is not valid.";
        break;
    case ENOMEM:
        text = " Insufficient kernel memory was available.";
        break;
    case EACCES:
        text = "Read access to the given file is not permitted.";
        break;
    case EFAULT:
        text = " pathname points outside of the process's accessible address space.";
        break;
    case EINVAL:
        text = " The given event mask contains no valid events; or fd is not an inotify file descriptor.";
        break;
    case ENOSPC:
        text = "The user limit on the total number of inotify watches was reached or the kernel failed to "
               "allocate a needed resource.";
        break;
    case ENAMETOOLONG:
        text = "pathname is too long.";
        break;
    default:
        return;
    }
    RV_LOG_INFO("{0}\n", text);
}

// True only for an entry that is a regular file right now; a link is not one.
bool isRegularFile(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Without the trailing "/" the directory text would not name the directory for inotify_add_watch on
// every kernel; the root "/" keeps it.
std::string watchText(const RVPath& directory) {
    std::string text = directory.toString();
    if (text.size() >= 2 && text.back() == '/')
        text.pop_back();
    return text;
}

struct WatchEntry {
    std::string name;
    int wd;
    int parent;  // -1 for the root
};

// The tables of one run; they belong to the watcher thread alone.
class WatchContext {
public:
    WatchContext(const RVPath& root, RVDirectoryWatcherListener* listener,
                 const RVDirectoryWatcherImpl::ExceptionHandler& handler)
        : root(root),
          listener(listener),
          handler(handler),
          fd(internal::systemCalls().inotifyInit(IN_NONBLOCK | IN_CLOEXEC)) {
        if (fd < 0)
            unwatched = "Cannot watch " + root.toString() + " for changes: " + std::strerror(errno);
    }

    ~WatchContext() {
        if (fd < 0)
            return;
        for (const auto& [wd, entry] : watches)
            inotify_rm_watch(fd, wd);
        close(fd);
    }

    bool valid() const { return fd >= 0; }
    int descriptor() const { return fd; }

    // While some change may go unreported: tells the handler at once, then again once `interval`
    // has passed since the last time.
    void reportUnwatched(std::chrono::milliseconds interval) {
        if (unwatched.empty())
            return;
        const auto now = std::chrono::steady_clock::now();
        if (lastUnwatchedReport && now - *lastUnwatchedReport < interval)
            return;
        lastUnwatchedReport = now;
        RV_LOG_ERROR("{0}\n", unwatched);
        if (!handler)
            return;
        RVUnwatchedException unwatchedException(unwatched, 0);
        try {
            handler(unwatchedException);
        } catch (const std::exception& e) {
            RV_LOG_ERROR("Ignored exception: {0}:{1}\n", "watcher exception handler", e.what());
        } catch (...) {
            RV_LOG_ERROR("Ignored exception: {0}:{1}\n", "watcher exception handler", "not a standard exception");
        }
    }

    // The root's own watch follows a root that is a link, so a sync folder reached through one works;
    // below it no link is followed.
    void scanRoot() {
        const int wd = addWatch(-1, "");
        if (wd >= 0)
            watchContents(wd, false);
    }

    void dispatch(const inotify_event& event) {
        if (event.mask & IN_Q_OVERFLOW) {
            notify([&](RVDirectoryWatcherListener& l) { l.onDirectoryWatcherError(); });
            return;
        }
        if (event.len == 0)
            return;
        const std::optional<RVPath> directory = watchPath(event.wd);
        if (!directory)
            return;  // a queued event of a directory that has left the tree since
        const std::string name(event.name);
        RVPath entry(*directory);
        entry.setFileName(name);
        const std::string path = entry.toString();
        const bool isDirectory = (event.mask & IN_ISDIR) != 0;

        if (event.mask & IN_CREATE)
            created(event.wd, name, path, isDirectory);
        if (event.mask & IN_DELETE)
            deleted(event.wd, name, path, isDirectory);
        if (event.mask & IN_MODIFY)
            notify([&](RVDirectoryWatcherListener& l) { l.onFileModified(path); });
        if (event.mask & IN_MOVED_FROM)
            deleted(event.wd, name, path, isDirectory);
        if (event.mask & IN_MOVED_TO)
            created(event.wd, name, path, isDirectory);
    }

private:
    void created(int parent, const std::string& name, const std::string& path, bool isDirectory) {
        int wd = -1;
        if (isDirectory) {
            wd = addWatch(parent, name);
            if (wd < 0)
                RV_LOG_ERROR("Couldn't start watch directory {0}\n", root.toString());
        }
        notify([&](RVDirectoryWatcherListener& l) { l.onEntryCreated(path, isRegularFile(path)); });
        // What the directory already holds was never seen by any watch: a tree moved in, or
        // `mkdir -p a/b/c` faster than us.
        if (wd >= 0)
            watchContents(wd, true);
    }

    void deleted(int parent, const std::string& name, const std::string& path, bool isDirectory) {
        if (isDirectory)
            removeWatchTree(parent, name);
        notify([&](RVDirectoryWatcherListener& l) { l.onEntryDeleted(path); });
    }

    // Watches every real directory below `top` (breadth first), reporting the entries it meets when
    // `report` is set.
    void watchContents(int top, bool report) {
        std::deque<int> queue{top};
        const RVDirectoryIterator end;
        while (!queue.empty()) {
            const int wd = queue.front();
            queue.pop_front();
            const std::optional<RVPath> directory = watchPath(wd);
            if (!directory)
                continue;
            for (RVDirectoryIterator it(*directory); it != end; ++it) {
                const std::string name = it.path().getFileName();
                if (report) {
                    const std::string path = it.path().toString();
                    notify([&](RVDirectoryWatcherListener& l) { l.onEntryCreated(path, isRegularFile(path)); });
                }
                if (it.isRealDirectory()) {
                    const int child = addWatch(wd, name);
                    if (child >= 0)
                        queue.push_back(child);
                }
            }
        }
    }

    int addWatch(int parent, const std::string& name) {
        RVPath directory = root;
        if (parent >= 0) {
            const std::optional<RVPath> parentPath = watchPath(parent);
            if (!parentPath)
                return -1;
            directory = *parentPath;
            directory.pushDirectory(name);
        }
        const uint32_t flags = kEventMask | IN_ONLYDIR | (parent >= 0 ? IN_DONT_FOLLOW : 0);
        const int wd = internal::systemCalls().inotifyAddWatch(fd, watchText(directory).c_str(), flags);
        if (wd < 0) {
            const int error = errno;
            logAddWatchError(error);
            // Gone, or no (real) directory any more, since it was seen: nothing there to miss.
            if (error != ENOENT && error != ENOTDIR && error != ELOOP && unwatched.empty())
                unwatched = "Cannot watch " + directory.toString() + " for changes: " + std::strerror(error);
            return -1;
        }
        // The kernel hands out one descriptor per inode: a directory reached twice (a bind mount)
        // keeps only its latest place, and the parent walk below stays bounded.
        watches[wd] = WatchEntry{name, wd, parent};
        watchesByParent[{parent, name}] = wd;
        return wd;
    }

    // A directory that left the tree takes the watches below it along, so no event of its subtree is
    // reported under a path that no longer exists.
    void removeWatchTree(int parent, const std::string& name) {
        const auto found = watchesByParent.find({parent, name});
        if (found == watchesByParent.end())
            return;
        std::vector<int> pending{found->second};
        watchesByParent.erase(found);
        while (!pending.empty()) {
            const int wd = pending.back();
            pending.pop_back();
            for (auto child = watchesByParent.lower_bound({wd, std::string()});
                 child != watchesByParent.end() && child->first.first == wd;) {
                pending.push_back(child->second);
                child = watchesByParent.erase(child);
            }
            watches.erase(wd);
            // Fails harmlessly when the kernel has already dropped the watch of a deleted directory.
            inotify_rm_watch(fd, wd);
        }
    }

    // The path of a watched directory, or nothing for a descriptor that is no longer in the tables.
    std::optional<RVPath> watchPath(int wd) const {
        std::vector<const std::string*> names;
        for (int current = wd; current != -1;) {
            const auto found = watches.find(current);
            if (found == watches.end() || names.size() > watches.size())
                return std::nullopt;
            names.push_back(&found->second.name);
            current = found->second.parent;
        }
        RVPath path = root;
        for (auto name = names.rbegin(); name != names.rend(); ++name)
            path.pushDirectory(**name);
        return path;
    }

    // One listener call; its failure is handed to the exception handler or logged, and the walk goes on.
    template <class Call>
    void notify(Call call) {
        if (!listener)
            return;
        try {
            call(*listener);
        } catch (RVException& e) {
            if (handler)
                handler(e);
        } catch (...) {
            // A listener bug must not end the process through an exception on this thread.
            RV_LOG_ERROR("Ignored exception: {0}:{1}\n", __FILE__, __LINE__);
        }
    }

    const RVPath root;
    RVDirectoryWatcherListener* const listener;
    const RVDirectoryWatcherImpl::ExceptionHandler& handler;
    const int fd;
    std::map<int, WatchEntry> watches;
    std::map<std::pair<int, std::string>, int> watchesByParent;
    std::string unwatched;  // why some change may go unreported; empty while everything is watched
    std::optional<std::chrono::steady_clock::time_point> lastUnwatchedReport;
};

}  // namespace

void RVDirectoryWatcherImpl::watchThreadMain() {
    {
        WatchContext context(root, listener.get(), exceptionHandler);
        if (!context.valid()) {
            // Nothing is watched; the owner is told until it stops us.
            while (!worker.stopRequested()) {
                context.reportUnwatched(unwatchedReportInterval);
                poll(nullptr, 0, kPollTimeoutMs);
            }
        } else {
            context.scanRoot();
            alignas(inotify_event) char buffer[kEventBufferSize];
            while (!worker.stopRequested()) {
                context.reportUnwatched(unwatchedReportInterval);
                pollfd waiting{context.descriptor(), POLLIN, 0};
                if (poll(&waiting, 1, kPollTimeoutMs) <= 0)
                    continue;
                const ssize_t length = read(context.descriptor(), buffer, sizeof buffer);
                if (length <= 0)
                    continue;
                for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= length && !worker.stopRequested();) {
                    const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                    const ssize_t size = static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                    if (at + size > length)
                        break;
                    context.dispatch(*event);
                    at += size;
                }
            }
        }
    }
}

}  // namespace rv::fs
