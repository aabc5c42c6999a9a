#include "core/src/common/KXIDirectoryList.h"

#include <utility>

#include "corelib/RVLog.h"

namespace kx {

namespace {

constexpr char kSelfOwner[] = "__self__";

}  // namespace

// An empty path is a record outside its root (or the root itself); a path that is absolute or holds
// an unsafe part (a damaged journal row) would give the record a place outside the sync folder.
// Neither is listed; only the second is worth a log line.
bool KXIDirectoryList::isListable(const KXFile& record) {
    if (record.path.empty())
        return false;
    if (rv::fs::RVPath::isRelativeInside(record.path))
        return true;
    RV_LOG_INFO("Listing entry \"{0}\" skipped: not a relative path inside the sync folder\n", record.path);
    return false;
}

KXIDirectoryList::~KXIDirectoryList() = default;

void KXIDirectoryList::addFile(KXFile record) {
    if (!isListable(record) || isIgnored(rv::fs::RVPath(record.path), kSelfOwner))
        return;
    std::string key = KXFile::generateLookupKey(record);
    files.emplace(std::move(key), std::move(record));
}

void KXIDirectoryList::addDir(KXFile record) {
    if (!isListable(record) || isIgnored(rv::fs::RVPath(record.path), record.collectionOwner))
        return;
    std::string key = record.path;
    dirs.emplace(std::move(key), std::move(record));
}

bool KXIDirectoryList::tryFindFile(const KXFile& key, KXFile& out) const {
    const auto found = files.find(KXFile::generateLookupKey(key));
    if (found == files.end())
        return false;
    out = found->second;
    return true;
}

bool KXIDirectoryList::tryFindDir(const KXFile& key, KXFile& out) const {
    const auto found = dirs.find(key.path);
    if (found == dirs.end())
        return false;
    out = found->second;
    return true;
}

const KXFile* KXIDirectoryList::findRecord(const Entry& entry) const {
    const auto dir = dirs.find(entry.second.path);
    if (dir != dirs.end())
        return &dir->second;
    const auto file = files.find(KXFile::generateLookupKey(entry.second));
    return file == files.end() ? nullptr : &file->second;
}

namespace {

std::string withoutSlash(const std::string& path) {
    return !path.empty() && path.back() == '/' ? path.substr(0, path.size() - 1) : path;
}

}  // namespace

void KXIDirectoryList::addUnlisted(const std::string& path) { unlisted.insert(withoutSlash(path)); }

bool KXIDirectoryList::isUnlisted(const std::string& path) const {
    if (unlisted.empty())
        return false;
    const std::string entry = withoutSlash(path);
    for (const std::string& held : unlisted) {
        // A file and a folder of one name are both held; so is everything below a held folder.
        if (entry == held || (entry.size() > held.size() && entry.compare(0, held.size(), held) == 0 &&
                              entry[held.size()] == '/'))
            return true;
    }
    return false;
}

bool KXIDirectoryList::isIgnored(const rv::fs::RVPath& path, const std::string& owner) const {
    if (!blacklist || path.isEmpty())
        return false;
    return blacklist->isBlocked(path, owner);
}

void KXIDirectoryList::setBlacklist(std::shared_ptr<KXBlacklist> newBlacklist) { blacklist = std::move(newBlacklist); }

void KXIDirectoryList::setPathStyle(rv::fs::RVPath::Style style) { pathStyle = style; }

rv::fs::RVPath::Style KXIDirectoryList::getPathStyle() const { return pathStyle; }

}  // namespace kx
