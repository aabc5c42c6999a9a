#include "core/src/common/KXSyncLocalDirectoryList.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <utility>

#include "corelib/RVLog.h"
#include "corelib/fs/RVFile.h"

namespace kx {

namespace {

constexpr char kListingSelfOwner[] = "__self__";

enum class ListingWay { Real, Missing, Blocked };

// What lies on the way from the root to the folder: real folders, a missing part (or a file), or
// what keeps it from being read (a symbolic link, a path too long), whose reason goes to `why`.
ListingWay listingWayTo(const std::string& root, const std::string& folder, int& why) {
    why = rv::fs::wayBelowError(rv::fs::RVPath(root), rv::fs::RVPath(root + folder));
    if (why == 0)
        return ListingWay::Real;
    return why == ENOENT || why == ENOTDIR ? ListingWay::Missing : ListingWay::Blocked;
}

// Closes the folder's stream (and with it its descriptor) on every way out.
struct ListedFolder {
    DIR* stream = nullptr;
    ~ListedFolder() {
        if (stream != nullptr)
            ::closedir(stream);
    }
};

}  // namespace

KXSyncLocalDirectoryList::KXSyncLocalDirectoryList(const rv::fs::RVPath& directory, const rv::fs::RVPath& root,
                                                   std::shared_ptr<KXBlacklist> ignoreList) {
    setBlacklist(std::move(ignoreList));
    setPathStyle(rv::fs::RVPath::STYLE_UNIX);
    rv::fs::RVPath rootPath = root;
    rootPath.makeDirectory();
    rootText = rootPath.toString(rv::fs::RVPath::STYLE_UNIX);
    folder = directory.toString(rv::fs::RVPath::STYLE_UNIX);
    if (!folder.empty() && folder.back() != '/')
        folder += '/';

    int blockedBy = 0;
    switch (listingWayTo(rootText, folder, blockedBy)) {
        case ListingWay::Missing:
            return;
        case ListingWay::Blocked:
            RV_LOG_INFO("Not listed: {0}: {1}\n", folder, rv::fs::wayErrorText(blockedBy));
            addUnlisted(folder);
            return;
        case ListingWay::Real:
            break;
    }
    const std::string listed = rootText + folder;
    // The folder itself must not have become a link since it was looked at.
    const int descriptor = ::open(listed.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor < 0) {
        if (errno == ENOENT)
            return;
        RV_LOG_INFO("Not listed: {0} cannot be opened: {1}\n", folder, std::strerror(errno));
        addUnlisted(folder);
        return;
    }
    ListedFolder opened;
    opened.stream = ::fdopendir(descriptor);
    if (opened.stream == nullptr) {
        RV_LOG_INFO("Not listed: {0} cannot be read: {1}\n", folder, std::strerror(errno));
        ::close(descriptor);
        addUnlisted(folder);
        return;
    }
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(opened.stream);
        if (entry == nullptr) {
            if (errno != 0) {
                // What was not read must not pass for deleted.
                RV_LOG_ERROR("Cannot read {0} to its end: {1}\n", folder, std::strerror(errno));
                addUnlisted(folder);
            }
            break;
        }
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        const std::string relative = folder + name;
        struct stat info {};
        if (::fstatat(descriptor, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0)
            continue;  // gone since the folder was read
        if (S_ISLNK(info.st_mode)) {
            RV_LOG_INFO("Not synchronised: {0} is a symbolic link\n", relative);
            addUnlisted(relative);
            continue;
        }
        const bool isFolder = S_ISDIR(info.st_mode);
        KXFile record;
        record.isDirectory = isFolder;
        record.setState(KXFile::STORE_LOCAL);
        // readdir's names hold no "/" and "." and ".." are skipped, so the joined texts are the ones
        // setPath would parse its way to.
        std::string relativePath = isFolder ? relative + '/' : relative;
        record.setListedPath(relativePath, rootText + relativePath);
        record.localState = KXFile::ON_UNKNOWN;
        record.remoteState = KXFile::ON_UNKNOWN;
        if (isFolder) {
            record.collectionOwner = kListingSelfOwner;
            addDir(std::move(record));
            continue;
        }
        std::tm when{};
        if (gmtime_r(&info.st_mtim.tv_sec, &when) != nullptr)
            record.setModified(&when);
        record.size = static_cast<uint64_t>(info.st_size);
        if (S_ISREG(info.st_mode))
            stats.emplace(record.path, KXLocalStat::of(info));
        addFile(std::move(record));
    }
}

const KXLocalStat* KXSyncLocalDirectoryList::statOf(const std::string& path) const {
    const auto found = stats.find(path);
    return found == stats.end() ? nullptr : &found->second;
}

}  // namespace kx
