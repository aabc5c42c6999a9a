/*
 * Keeps, per path, a failure count and the time before which the path should not be tried again,
 * with waits that double up to a cap. A failure creates or extends an entry, and only a success
 * removes it. In between, takeDue hands a due path out once and leaves its entry in place, so the
 * next failure continues the count. Methods that touch the entries hold the mutex throughout.
 */
#include "core/src/KXRetryBackoff.h"

#include <algorithm>

namespace kx {

namespace {

// Doubling stops here; the cap holds long before.
constexpr int32_t kMaxDoublings = 30;

}  // namespace

// A max below first is raised to first, so the cap never shortens the first wait.
KXRetryBackoff::KXRetryBackoff(std::chrono::milliseconds first, std::chrono::milliseconds max)
    : firstDelay(first), maxDelay(std::max(first, max)) {}

KXRetryBackoff::Clock::time_point KXRetryBackoff::recordFailure(const std::string& path, Clock::time_point now) {
    std::lock_guard<std::mutex> lock(mutex);
    Entry& entry = entries[path];
    entry.failures += 1;
    std::chrono::milliseconds delay = firstDelay;
    // With first 1000 ms and max 5000 ms, failures 1 to 4 wait 1000, 2000, 4000 and 5000 ms: the
    // last doubling gives 8000, which the min below cuts.
    for (int32_t i = 1; i < std::min(entry.failures, kMaxDoublings) && delay < maxDelay; ++i)
        delay *= 2;
    entry.due = now + std::min(delay, maxDelay);
    // Makes the path eligible for takeDue and nextDue again.
    entry.handedOut = false;
    return entry.due;
}

void KXRetryBackoff::recordSuccess(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex);
    entries.erase(path);
}

bool KXRetryBackoff::isDue(const std::string& path, Clock::time_point now) const {
    std::lock_guard<std::mutex> lock(mutex);
    const auto found = entries.find(path);
    // An unknown path is due at once; a handed-out one still counts as due.
    return found == entries.end() || found->second.due <= now;
}

std::optional<KXRetryBackoff::Clock::time_point> KXRetryBackoff::dueTime(const std::string& path) const {
    std::lock_guard<std::mutex> lock(mutex);
    const auto found = entries.find(path);
    if (found == entries.end())
        return std::nullopt;
    return found->second.due;
}

int32_t KXRetryBackoff::failures(const std::string& path) const {
    std::lock_guard<std::mutex> lock(mutex);
    const auto found = entries.find(path);
    return found == entries.end() ? 0 : found->second.failures;
}

std::vector<std::string> KXRetryBackoff::takeDue(Clock::time_point now) {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<std::string> due;
    for (auto& [path, entry] : entries) {
        if (!entry.handedOut && entry.due <= now) {
            entry.handedOut = true;
            due.push_back(path);
        }
    }
    return due;
}

std::optional<KXRetryBackoff::Clock::time_point> KXRetryBackoff::nextDue() const {
    std::lock_guard<std::mutex> lock(mutex);
    std::optional<Clock::time_point> earliest;
    // Handed-out entries are skipped, or their past due time would keep being reported as the
    // earliest.
    for (const auto& [path, entry] : entries)
        if (!entry.handedOut && (!earliest || entry.due < *earliest))
            earliest = entry.due;
    return earliest;
}

}  // namespace kx
