// A notification listener that records every call, in order, from any number of threads at once.
// Tests read copies of the record and wait for calls with a deadline.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <string>
#include <vector>

#include "core/src/KXIContextNotificationListener.h"
#include "tests/support/WaitFor.h"

namespace brindle::test {

class RecordingListener : public kx::KXIContextNotificationListener {
public:
    struct Event {
        std::string name;  // the operation's name: "notify", "beginItemChanged", ...
        std::string text;  // the text, or the record's path
        double value = 0;  // progress fraction, notification type, network state
    };

    std::vector<Event> events() const {
        std::lock_guard<std::mutex> lock(mutex);
        return recorded;
    }
    // The names of the recorded calls, in order.
    std::vector<std::string> names() const {
        std::vector<std::string> all;
        for (const Event& event : events())
            all.push_back(event.name);
        return all;
    }
    // The texts of the recorded calls of one name, in order ("notify": the notices).
    std::vector<std::string> texts(const std::string& name) const {
        std::vector<std::string> found;
        for (const Event& event : events())
            if (event.name == name)
                found.push_back(event.text);
        return found;
    }
    size_t count(const std::string& name) const {
        std::lock_guard<std::mutex> lock(mutex);
        return static_cast<size_t>(std::count_if(recorded.begin(), recorded.end(),
                                                 [&name](const Event& e) { return e.name == name; }));
    }
    // Waits until at least `n` calls of `name` were recorded.
    bool waitForCount(const std::string& name, size_t n, std::chrono::milliseconds timeout = kWaitDeadline) const {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, timeout, [&] { return countLocked(name) >= n; });
    }
    // Waits like waitForCount for work whose length grows with its size (a sync of many files):
    // gives up only once no call at all was recorded for `stall`, however long the whole takes.
    bool waitForCountWhileBusy(const std::string& name, size_t n,
                               std::chrono::milliseconds stall = kWaitDeadline) const {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            const size_t seen = recorded.size();
            if (changed.wait_for(lock, stall, [&] { return countLocked(name) >= n || recorded.size() != seen; })) {
                if (countLocked(name) >= n)
                    return true;
                continue;
            }
            return false;
        }
    }
    std::vector<std::exception_ptr> exceptions() const {
        std::lock_guard<std::mutex> lock(mutex);
        return caught;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mutex);
        recorded.clear();
        caught.clear();
    }

    void notify(NotificationType type, const std::string& text) override { add("notify", text, type); }
    void progressStart() override { add("progressStart"); }
    void progress(double value, KXContextProgress&, KXContextProgress&) override { add("progress", "", value); }
    void progressEnd() override { add("progressEnd"); }
    void network(bool connected) override { add("network", "", connected); }
    void dialog(const std::string& text, std::function<void()>) override { add("dialog", text); }
    void networkChanged(bool connected) override { add("networkChanged", "", connected); }
    void runtimeStarting() override { add("runtimeStarting"); }
    void runtimeStarted() override { add("runtimeStarted"); }
    void runtimeSuspending() override { add("runtimeSuspending"); }
    void runtimeSuspended() override { add("runtimeSuspended"); }
    void beginItemChanged(const kx::KXFile& file) override { add("beginItemChanged", file.path); }
    void progressItemChanged(const kx::KXFile& file, double fraction) override {
        add("progressItemChanged", file.path, fraction);
    }
    void endItemChanged(const kx::KXFile& file) override { add("endItemChanged", file.path); }
    void itemUploaded(const kx::KXFile& file) override { add("itemUploaded", file.path); }
    void itemChanged(const kx::KXFile& file) override { add("itemChanged", file.path); }
    void itemDeleted(const kx::KXFile& file) override { add("itemDeleted", file.path); }
    void directoryCreated(const kx::KXFile& file) override { add("directoryCreated", file.path); }
    void directoryDeleted(const kx::KXFile& file) override { add("directoryDeleted", file.path); }
    void newShareChallenge(rv::fs::RVPath path, std::string email) override {
        add("newShareChallenge", path.toString() + " " + email);
    }
    void conflict(kx::KXConflictType, kx::KXConflictTable&) override { add("conflict"); }
    void onException(std::exception_ptr exception) override {
        {
            std::lock_guard<std::mutex> lock(mutex);
            caught.push_back(exception);
        }
        add("onException");
    }
    void quit(const std::string& title, const std::string& message) override { add("quit", title + ": " + message); }
    void exit() override { add("exit"); }
    void reboot() override { add("reboot"); }

private:
    size_t countLocked(const std::string& name) const {  // mutex held
        return static_cast<size_t>(
            std::count_if(recorded.begin(), recorded.end(), [&name](const Event& e) { return e.name == name; }));
    }

    void add(const char* name, const std::string& text = std::string(), double value = 0) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            recorded.push_back(Event{name, text, value});
        }
        changed.notify_all();
    }

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::vector<Event> recorded;         // guarded by mutex
    std::vector<std::exception_ptr> caught;  // guarded by mutex
};

}  // namespace brindle::test
