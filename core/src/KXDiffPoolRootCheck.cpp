// The root check of the diff pool: commands the server refused by its access list, and files lying
// directly in the sync folder. What cannot stay where it is moves into the server's default folder
// inside the sync folder; a move never replaces anything there.
#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "core/src/KXACLRejectedCommandVisitor.h"
#include "core/src/KXDiffPool.h"
#include "corelib/RVLog.h"
#include "corelib/RVString.h"
#include "corelib/fs/RVFile.h"
#include "webdav/KXServerExceptions.h"

namespace kx {

namespace {

using rv::fs::RVPath;

constexpr char kCopyPrefix[] = "(copy) ";
// Names taken one after another while moving; past this the folder is not worth racing.
constexpr int kMaxCopyPrefixes = 64;
constexpr char kRefusedNotice[] = "Cannot upload {0} files to ther destination because of ACL. Moved to '{1}'.";
constexpr char kStrayNotice[] = "Cannot keep {0} files directly in the sync folder. Moved to '{1}'.";

// A folder path as the entry a move takes: without its trailing "/".
RVPath asEntry(const RVPath& path) {
    std::string text = path.toString();
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return RVPath(text);
}

// Moves `source` to `destination` (entries below `root`, folders without their trailing "/") and
// returns where it went. A name already taken, also one taken between a look and the move, is
// passed over for the same name with one more "(copy) " in front. Nothing (logged) when the move
// cannot be made; the source then stays where it was.
std::optional<RVPath> moveWithoutReplacing(const RVPath& root, const RVPath& source, RVPath destination) {
    if (!rv::fs::foldersBelowAreReal(root, source)) {
        RV_LOG_ERROR("Not moved {0}: a folder on its way is not a real folder\n", source.toString());
        return std::nullopt;
    }
    RVPath folder = destination;
    folder.setFileName("");
    rv::fs::RVFile folderFile(folder);
    if (!folderFile.directoryExists() && !folderFile.mkdirs()) {
        RV_LOG_ERROR("Not moved {0}: cannot create {1}\n", source.toString(), folder.toString());
        return std::nullopt;
    }
    if (!rv::fs::foldersBelowAreReal(root, destination)) {
        RV_LOG_ERROR("Not moved {0}: a folder on the way to {1} is not a real folder\n", source.toString(),
                     destination.toString());
        return std::nullopt;
    }
    const std::string name = destination.getFileName();
    std::string prefix;
    for (int attempt = 0; attempt < kMaxCopyPrefixes; ++attempt) {
        if (rv::fs::moveNoReplace(source, destination))
            return destination;
        const int error = errno;
        if (error != EEXIST) {
            RV_LOG_ERROR("Not moved {0} to {1}: {2}\n", source.toString(), destination.toString(),
                         std::strerror(error));
            return std::nullopt;
        }
        prefix += kCopyPrefix;
        destination.setFileName(prefix + name);
    }
    RV_LOG_ERROR("Not moved {0}: every free name in {1} was taken while moving\n", source.toString(),
                 folder.toString());
    return std::nullopt;
}

// Marks a moved folder and every real folder below it dirty: nothing else tells the next pass what
// a folder brought along to its new place.
void markFoldersBelow(const RVPath& root, const RVPath& placed, KXFileStorage& journal) {
    const std::string rootText = root.toString();
    std::vector<std::string> folders{placed.toString()};
    std::error_code error;
    for (std::filesystem::recursive_directory_iterator it(placed.toString(), error), end; !error && it != end;
         it.increment(error)) {
        if (it->is_directory(error) && !it->is_symlink(error))
            folders.push_back(it->path().string());
    }
    for (std::string folder : folders) {
        if (!rv::RVString::startsWith(folder, rootText))
            continue;
        folder = folder.substr(rootText.size()) + "/";
        journal.updateMemdb(RVPath(folder), std::string());
    }
}

}  // namespace

void KXDiffPool::runRootCheck() {
    if (rootCheck)
        rootCheck();
    else
        static_cast<void>(checkRootDirectory());
}

bool KXDiffPool::checkRootDirectory() {
    rv::RVAutoPtr<KXACLRejectedCommandVisitor> visitor(new KXACLRejectedCommandVisitor(context));
    for (auto& refused : context->outputQueue().takeRefusedCommands()) {
        bool byAccessList = false;
        try {
            if (refused.second)
                std::rethrow_exception(refused.second);
        } catch (const KXACLException&) {
            byAccessList = true;
        } catch (...) {
        }
        if (!byAccessList || !refused.first) {
            RV_LOG_INFO("Ignored exception: {0}:{1}\n", __FILE__, __LINE__);
            continue;
        }
        refused.first->accept(visitor.get(), rv::RVCancellationToken::None);
    }

    RVPath root = localModule->getRootDirectory();
    root.makeDirectory();
    std::string defaultText = module->getDefaultDirectory().toString();
    if (!defaultText.empty() && defaultText.back() != '/')
        defaultText += '/';
    RVPath target;
    // Without a default folder there is nowhere to move to: the entries stay where they are.
    const bool haveTarget = !defaultText.empty() && RVPath::tryJoinInside(root, defaultText, target);
    KXFileStorage& journal = *context->files();
    // Moves change only the disk; the next pass finds the entry gone from its folder and new in the
    // same folder below the default one (only its name may have changed).
    const auto markMoved = [&journal, &defaultText](const std::string& relative) {
        const std::string parent = KXFile(RVPath(relative)).getParentDir();
        journal.updateMemdb(RVPath(parent), std::string());
        journal.updateMemdb(RVPath(defaultText + parent), std::string());
    };

    const std::vector<RVPath>& refusedUploads = visitor->refusedUploads;
    if (!refusedUploads.empty() && !haveTarget) {
        RV_LOG_ERROR("Cannot upload {0} files because of ACL and there is no default folder to move them to\n",
                     refusedUploads.size());
    } else if (!refusedUploads.empty()) {
        std::vector<std::string> movedFolders;
        for (const RVPath& entry : refusedUploads) {
            const std::string relative = entry.toString();
            bool carried = false;
            for (const std::string& folder : movedFolders)
                carried = carried || rv::RVString::startsWith(relative, folder);
            if (carried)
                continue;  // it went with its folder
            if (rv::RVString::startsWith(relative, defaultText)) {
                RV_LOG_INFO("Refused upload {0} already lies in the default folder; it stays\n", relative);
                continue;
            }
            RVPath source;
            RVPath destination;
            if (!RVPath::tryJoinInside(root, relative, source) || !RVPath::tryJoinInside(target, relative, destination)) {
                RV_LOG_ERROR("Refused upload {0} not moved: not a path inside the sync folder\n", relative);
                continue;
            }
            const std::optional<RVPath> placed = moveWithoutReplacing(root, asEntry(source), asEntry(destination));
            if (!placed)
                continue;
            markMoved(relative);
            if (entry.isDirectoryPath()) {
                movedFolders.push_back(relative);
                markFoldersBelow(root, *placed, journal);
            }
        }
        if (auto notification = listener())
            notification->notify(KXIContextNotificationListener::NOTIFY_WARNING,
                                 rv::RVString::format(kRefusedNotice, refusedUploads.size(), defaultText));
    }

    std::vector<RVPath> stray;
    const bool valid = localModule->isRootDirectoryValid(stray);
    if (!valid && !haveTarget) {
        RV_LOG_ERROR("{0} files lie directly in the sync folder and there is no default folder to move them to\n",
                     stray.size());
    } else if (!valid) {
        for (const RVPath& file : stray) {
            RVPath destination;
            if (file.dirPath() != root || !RVPath::tryJoinInside(target, file.getFileName(), destination)) {
                RV_LOG_ERROR("Not moved {0}: not a file directly in the sync folder\n", file.toString());
                continue;
            }
            if (moveWithoutReplacing(root, file, destination))
                markMoved(file.getFileName());
        }
        if (auto notification = listener())
            notification->notify(KXIContextNotificationListener::NOTIFY_WARNING,
                                 rv::RVString::format(kStrayNotice, stray.size(), defaultText));
    }
    return valid;
}

}  // namespace kx
