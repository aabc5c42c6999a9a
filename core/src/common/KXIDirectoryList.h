// One directory's listing from one source (the journal, the server or the local disk): the records
// of its sub-directories keyed by relative path and of its files keyed by lookup key, with entries
// that the ignore list blocks left out. A source derives from it and fills the maps once, in its
// constructor; readers then walk the maps and ask the other side with findRecord. Records with
// an empty path (outside their root, or the root itself) are never listed, nor (with a log line)
// those whose path is absolute or holds "..", "." or an empty part. A source whose directory itself
// is ignored marks the listing ignored: its empty maps then say nothing of what the directory holds,
// and no reader may take an entry missing from it as deleted. No lock: one thread at a time.
// isBlocked's exception for an absolute path cannot arise, since listed paths are relative.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include "core/src/common/KXBlacklist.h"
#include "core/src/common/KXFile.h"
#include "corelib/RVRef.h"
#include "corelib/fs/RVPath.h"

namespace kx {

class KXIDirectoryList : public rv::RVRef {
public:
    // What a caller asks the server module to list.
    enum ListFilter : int32_t {
        LIST_FILES = 1,
        LIST_DIRECTORIES = 2,
        LIST_ALL = 3,
    };

    using Entry = std::pair<const std::string, KXFile>;

    ~KXIDirectoryList() override;

    virtual rv::fs::RVPath getDirectory() const = 0;
    virtual rv::fs::RVPath getRoot() const = 0;

    // The check every listed record passes: false for an empty path, and (with a log line) for a
    // path that is absolute or holds "..", "." or an empty part. Paths that name a place in the sync
    // folder from elsewhere (shared folders, mapped server folders) take the same check.
    [[nodiscard]] static bool isListable(const KXFile& record);

    // Files are tested with the owner "__self__", so the owner filter never hides a file.
    void addFile(KXFile record);
    // Directories are tested with the owner the record carries.
    void addDir(KXFile record);

    // A failed lookup leaves `out` as it was.
    [[nodiscard]] bool tryFindFile(const KXFile& key, KXFile& out) const;
    [[nodiscard]] bool tryFindDir(const KXFile& key, KXFile& out) const;
    // An entry of another listing: its record is looked up among the directories first, then among
    // the files; the entry's key is not used. The record stays this listing's, valid while the
    // listing lives and is not added to; null when there is none.
    [[nodiscard]] const KXFile* findRecord(const Entry& entry) const;

    bool isIgnored(const rv::fs::RVPath& path, const std::string& owner) const;
    // The directory itself is out of the selection; set by the source that found so.
    void markIgnored() { ignored = true; }
    bool isListingIgnored() const { return ignored; }
    // An empty pointer switches filtering off.
    void setBlacklist(std::shared_ptr<KXBlacklist> newBlacklist);
    void setPathStyle(rv::fs::RVPath::Style style);
    rv::fs::RVPath::Style getPathStyle() const;

    // An entry the source holds but leaves out of the maps (a symbolic link in the local folder);
    // a folder's path ("Docs/") stands for everything below it. A comparer never takes a journal
    // row at such a path as deleted.
    void addUnlisted(const std::string& path);
    bool isUnlisted(const std::string& path) const;

    // Keys compare as plain bytes.
    std::map<std::string, KXFile> dirs;   // by relative path
    std::map<std::string, KXFile> files;  // by lookup key

private:
    rv::fs::RVPath::Style pathStyle = rv::fs::RVPath::STYLE_NATIVE;
    std::shared_ptr<KXBlacklist> blacklist;
    std::set<std::string> unlisted;  // without a trailing "/"
    bool ignored = false;
};

}  // namespace kx
