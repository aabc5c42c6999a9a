#include "core/src/common/KXSyncLocalDirectoryList.h"

#include <filesystem>
#include <system_error>
#include <utility>

#include "corelib/RVLog.h"
#include "corelib/fs/RVFile.h"

namespace kx {

namespace {

enum class Way { Real, Missing, Link };

// What lies on the way from the root to the folder: real folders, a missing part (or a file), or a
// symbolic link.
Way wayTo(const std::string& root, const std::string& folder) {
    const rv::fs::RVPath rootPath(root);
    const rv::fs::RVPath path(root + folder);
    if (rv::fs::foldersBelowAreReal(rootPath, path))
        return Way::Real;
    return rv::fs::noLinkOnTheWay(rootPath, path) ? Way::Missing : Way::Link;
}

}  // namespace

KXSyncLocalDirectoryList::KXSyncLocalDirectoryList(const rv::fs::RVPath& directory, const rv::fs::RVPath& root,
                                                   std::shared_ptr<KXBlacklist> ignoreList) {
    setBlacklist(std::move(ignoreList));
    rv::fs::RVPath rootPath = root;
    rootPath.makeDirectory();
    rootText = rootPath.toString();
    folder = directory.toString();
    if (!folder.empty() && folder.back() != '/')
        folder += '/';

    switch (wayTo(rootText, folder)) {
        case Way::Missing:
            return;
        case Way::Link:
            RV_LOG_INFO("Not listed: {0} is reached through a symbolic link\n", folder);
            addUnlisted(folder);
            return;
        case Way::Real:
            break;
    }
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(rootText + folder, error)) {
        const std::filesystem::file_status status = entry.symlink_status(error);
        if (error)
            continue;  // gone since the folder was read
        if (std::filesystem::is_symlink(status)) {
            const std::string relative = folder + entry.path().filename().string();
            RV_LOG_INFO("Not synchronised: {0} is a symbolic link\n", relative);
            addUnlisted(relative);
            continue;
        }
        const bool isFolder = std::filesystem::is_directory(status);
        std::string absolute = entry.path().string();
        if (isFolder)
            absolute += "/";
        KXFile record(rv::fs::RVFile(absolute), rootText);
        record.isDirectory = isFolder;
        record.localState = KXFile::ON_UNKNOWN;
        record.remoteState = KXFile::ON_UNKNOWN;
        if (isFolder) {
            addDir(record);
        } else {
            record.size = static_cast<uint64_t>(entry.file_size(error));
            addFile(record);
        }
    }
}

}  // namespace kx
