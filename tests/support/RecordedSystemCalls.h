// Puts recording decorators in place of the fsync and rename calls for one scope: every call is
// noted in the order it was made, with the path it touched (a descriptor's read back from /proc) and
// what an observer saw at that moment, so a test can show in which order a file, its folder and the
// journal reach the disk. The real calls still run. One scope at a time; the originals come back
// when it ends.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "corelib/fs/internal/RVFdIO.h"

namespace brindle::test {

class RecordedSystemCalls {
public:
    struct Call {
        std::string name;  // "fsync", "rename" or "renameNoReplace"
        std::string path;  // what was synced, or where a rename went
        std::string from;  // a rename's source
        std::string seen;  // the observer's answer at the call
    };

    explicit RecordedSystemCalls(std::function<std::string()> observer = {})
        : saved(rv::fs::internal::systemCalls()), observe(std::move(observer)) {
        active() = this;
        rv::fs::internal::RVFdSystemCalls planted = saved;
        planted.fsync = [](int fd) {
            const int result = active()->saved.fsync(fd);
            active()->note({"fsync", pathOf(fd), std::string(), std::string()});
            return result;
        };
        planted.rename = [](const char* from, const char* to) {
            const int result = active()->saved.rename(from, to);
            active()->note({"rename", to, from, std::string()});
            return result;
        };
        planted.renameNoReplace = [](const char* from, const char* to) {
            const int result = active()->saved.renameNoReplace(from, to);
            active()->note({"renameNoReplace", to, from, std::string()});
            return result;
        };
        rv::fs::internal::systemCalls() = planted;
    }
    ~RecordedSystemCalls() {
        rv::fs::internal::systemCalls() = saved;
        active() = nullptr;
    }
    RecordedSystemCalls(const RecordedSystemCalls&) = delete;
    RecordedSystemCalls& operator=(const RecordedSystemCalls&) = delete;

    std::vector<Call> calls() const {
        std::lock_guard<std::mutex> lock(mutex);
        return made;
    }

private:
    static RecordedSystemCalls*& active() {
        static RecordedSystemCalls* instance = nullptr;
        return instance;
    }
    static std::string pathOf(int fd) {
        char target[4096];
        const ssize_t length = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target);
        return length < 0 ? std::string("?") : std::string(target, static_cast<size_t>(length));
    }
    void note(Call call) {
        if (observe)
            call.seen = observe();
        std::lock_guard<std::mutex> lock(mutex);
        made.push_back(std::move(call));
    }

    rv::fs::internal::RVFdSystemCalls saved;
    std::function<std::string()> observe;
    mutable std::mutex mutex;
    std::vector<Call> made;
};

}  // namespace brindle::test
