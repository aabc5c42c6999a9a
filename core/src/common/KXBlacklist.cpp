#include "core/src/common/KXBlacklist.h"

#include <algorithm>
#include <iterator>

#include "corelib/RVException.h"
#include "corelib/RVLog.h"
#include "corelib/RVString.h"

namespace kx {

namespace {

using rv::fs::RVPath;

// A stored entry must name something strictly inside the sync folder: an empty entry would match
// every path and an absolute one would make every match throw.
bool isUsableEntry(const std::string& text) {
    RVPath ignored;
    return RVPath::tryJoinInside(RVPath("/"), text, ignored);
}

void logRefusedEntry(const std::string& text) {
    RV_LOG_INFO("Ignore list entry \"{0}\" skipped: not a relative path inside the sync folder\n", text);
}

// Loads the stored texts that are usable entries, logging the others.
std::vector<RVPath> toEntries(const std::vector<std::string>& texts) {
    std::vector<RVPath> result;
    result.reserve(texts.size());
    for (const std::string& text : texts) {
        if (isUsableEntry(text))
            result.emplace_back(text);
        else
            logRefusedEntry(text);
    }
    return result;
}

void eraseAll(std::vector<RVPath>& list, const RVPath& path) {
    list.erase(std::remove(list.begin(), list.end(), path), list.end());
}

void appendOnce(std::vector<RVPath>& list, const RVPath& path) {
    if (std::find(list.begin(), list.end(), path) == list.end())
        list.push_back(path);
}

}  // namespace

KXBlacklist::KXBlacklist(const RVPath& databasePath)
    : table(new PathIgnore(databasePath.toString(), PathIgnore::kSchemaVersion)), databasePath(databasePath) {
    // Failures propagate: running without the user's exclusions would sync what they left out.
    std::vector<RVPath> loadedEntries = toEntries(table->selectAll());
    std::vector<RVPath> loadedSystemEntries = toEntries(table->selectWhere(PathIgnore::IGNORE_BY_SYSTEM));
    std::unique_lock<std::shared_mutex> lock(mutex);
    entries.swap(loadedEntries);
    systemEntries.swap(loadedSystemEntries);
}

KXBlacklist::~KXBlacklist() = default;

void KXBlacklist::add(const RVPath& pattern) {
    std::unique_lock<std::shared_mutex> lock(mutex);
    addedPatterns.push_back(pattern);
}

void KXBlacklist::setFilter(Filter newFilter) {
    std::unique_lock<std::shared_mutex> lock(mutex);
    filter = std::move(newFilter);
}

std::vector<RVPath> KXBlacklist::patterns() const {
    std::shared_lock<std::shared_mutex> lock(mutex);
    return entries;
}

std::vector<RVPath> KXBlacklist::patterns(IgnoreRecordType type) const {
    std::shared_lock<std::shared_mutex> lock(mutex);
    return type == PathIgnore::IGNORE_BY_SYSTEM ? systemEntries : entries;
}

bool KXBlacklist::directoriesStartWith(const RVPath& path, const RVPath& prefix) {
    const std::vector<std::string>& names = path.getDirectories();
    const std::vector<std::string>& prefixNames = prefix.getDirectories();
    return prefixNames.size() <= names.size() && std::equal(prefixNames.begin(), prefixNames.end(), names.begin());
}

bool KXBlacklist::match(const RVPath& pattern, const RVPath& path) const {
    if (pattern.isAbsolute() || path.isAbsolute())
        throw rv::RVInvalidArgumentException("Can compare only relative paths", 0);
    if (!directoriesStartWith(path, pattern))
        return false;
    if (pattern.getFileName().empty())
        return true;
    return pattern.getFileName() == path.getFileName();
}

bool KXBlacklist::matchStored(const RVPath& entry, const RVPath& path) {
    if (path.isAbsolute())
        throw rv::RVInvalidArgumentException("Can compare only relative paths", 0);
    if (!directoriesStartWith(path, entry))
        return false;
    if (entry.getFileName().empty())
        return true;
    // A stored file blocks itself only: "a/b/report.pdf" says nothing of "a/b/c/report.pdf".
    return entry.depth() == path.depth() && entry.getFileName() == path.getFileName();
}

bool KXBlacklist::isBlocked(const RVPath& path, const std::string& owner) const {
    std::shared_lock<std::shared_mutex> lock(mutex);
    if (filter && filter(path, owner))
        return true;
    for (const RVPath& pattern : addedPatterns)
        if (match(pattern, path))
            return true;
    for (const RVPath& entry : entries)
        if (matchStored(entry, path))
            return true;
    return false;
}

bool KXBlacklist::isBlockedBySystem(const RVPath& path) const {
    std::shared_lock<std::shared_mutex> lock(mutex);
    for (const RVPath& entry : systemEntries)
        if (matchStored(entry, path))
            return true;
    return false;
}

std::vector<RVPath> KXBlacklist::getDirectoryList(const RVPath& directory, IgnoreRecordType type) const {
    const size_t depth = directory.depth();
    std::vector<RVPath> result;
    for (const RVPath& entry : patterns(type)) {
        if (!directoriesStartWith(entry, directory))
            continue;
        const bool fileHere = !entry.getFileName().empty() && entry.depth() == depth;
        const bool directoryHere = entry.getFileName().empty() && entry.depth() == depth + 1;
        if (fileHere || directoryHere)
            result.push_back(entry);
    }
    return result;
}

void KXBlacklist::insert(const RVPath& path, IgnoreRecordType type) {
    const std::string text = path.toString();
    if (!isUsableEntry(text)) {
        logRefusedEntry(text);
        return;
    }
    // Held until the lists follow, so that the table and the lists change in the same order.
    std::lock_guard<std::mutex> tableLock(tableMutex);
    try {
        table->insert(text, type);
    } catch (...) {
        // The entry still blocks in memory until the program ends; the next start will not know it.
        RV_LOG_INFO("Ignored exception: {0}:{1}\n", __FILE__, __LINE__);
    }
    std::unique_lock<std::shared_mutex> lock(mutex);
    if (type == PathIgnore::IGNORE_BY_SYSTEM && path.getFileName().empty()) {
        // The table's rule, on the same texts: the system's entries inside the directory give way
        // to it (a loaded entry's text is the stored one, since only plain names are loaded).
        const auto inside = [&text](const RVPath& entry) {
            return rv::RVString::startsWith(entry.toString(), text);
        };
        std::vector<RVPath> replaced;
        std::copy_if(systemEntries.begin(), systemEntries.end(), std::back_inserter(replaced), inside);
        for (const RVPath& entry : replaced) {
            eraseAll(entries, entry);
            eraseAll(systemEntries, entry);
        }
    }
    appendOnce(entries, path);
    // The stored row now has this type, whatever it had before.
    if (type == PathIgnore::IGNORE_BY_SYSTEM)
        appendOnce(systemEntries, path);
    else
        eraseAll(systemEntries, path);
}

void KXBlacklist::insert(const RVPath& path) { insert(path, PathIgnore::IGNORE_BY_USER); }

void KXBlacklist::remove(const RVPath& path) {
    std::lock_guard<std::mutex> tableLock(tableMutex);
    try {
        PathIgnore::remove(databasePath.toString(), path.toString());
    } catch (...) {
        // The user asked for the entry; it stops blocking now and may come back with the next start.
        RV_LOG_INFO("Ignored exception: {0}:{1}\n", __FILE__, __LINE__);
    }
    std::unique_lock<std::shared_mutex> lock(mutex);
    eraseAll(entries, path);
    eraseAll(systemEntries, path);
}

void KXBlacklist::clear(bool all) {
    std::lock_guard<std::mutex> tableLock(tableMutex);
    try {
        if (all)
            PathIgnore::deleteAll(databasePath.toString());
        else
            table->deleteWhere(PathIgnore::IGNORE_BY_USER);
    } catch (...) {
        // The stored entries are still there, so the lists keep blocking what they block.
        RV_LOG_INFO("Ignored exception: {0}:{1}\n", __FILE__, __LINE__);
        return;
    }
    std::unique_lock<std::shared_mutex> lock(mutex);
    if (all) {
        systemEntries.clear();
        entries.clear();
    } else {
        entries = systemEntries;
    }
}

}  // namespace kx
