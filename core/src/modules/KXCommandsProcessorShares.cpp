// The shared-folder part of the server command executor: the refresh of the lists and the mapping
// of local relative paths to server paths.
#include <memory>
#include <set>
#include <string>
#include <utility>

#include "core/src/modules/KXCommandsProcessor.h"
#include "core/src/modules/KXSyncKestrixDirectoryList.h"
#include "corelib/RVAny.h"
#include "corelib/RVException.h"
#include "corelib/RVLog.h"
#include "corelib/RVString.h"

namespace kx::module {

namespace {

using rv::fs::RVPath;

// Every user's collection lies directly in it, named after the user.
constexpr char kUsersRoot[] = "/webdav/";
constexpr char kUserNameKey[] = "userName";

// Addresses and collection names are the server's spelling of the account; it may differ in case.
bool sameAccount(const std::string& name, const std::string& userName) {
    return !name.empty() && rv::RVString::toUpper(name) == rv::RVString::toUpper(userName);
}

// The account's own collection under "/webdav/", by its name or by its owner.
bool isOwnCollection(const RVPath& relativePath, const std::string& owner, const std::string& userName) {
    return (relativePath.depth() > 0 && sameAccount(relativePath.getDirectories().front(), userName)) ||
           sameAccount(owner, userName);
}

std::string readUserName(const KXSettingsSection& settings) {
    const auto found = settings.find(kUserNameKey);
    if (found == settings.end())
        throw rv::RVInvalidArgumentException("Settings have no userName", 0);
    return rv::RVRefAnyCast<std::string>(found->second);
}

// The collections directly in `directory`, relative to "/webdav/".
rv::RVAutoPtr<KXSyncKestrixDirectoryList> listCollections(KXWebdavClient& client, const RVPath& directory,
                                                          std::shared_ptr<KXBlacklist> blacklist) {
    return new KXSyncKestrixDirectoryList(client, directory, RVPath(kUsersRoot), std::move(blacklist), false,
                                          KXIDirectoryList::LIST_DIRECTORIES, false);
}

// The names at the top of the account's own folder, in upper case: the sync takes names that
// differ in letter case alone for one name, as the server does.
std::set<std::string> topLevelNames(const KXIDirectoryList& own) {
    std::set<std::string> names;
    for (const auto* entries : {&own.dirs, &own.files})
        for (const auto& entry : *entries) {
            const RVPath path(entry.second.path);
            names.insert(rv::RVString::toUpper(path.depth() > 0 ? path.at(0) : path.getFileName()));
        }
    return names;
}

// The shares of the owners' listings (each one level of an owner's collection, relative to
// "/webdav/"): their server paths and records. The sync folder keeps an owner's shares in a folder
// named after the owner; where the account's own folder has an entry of that name, the entry is the
// user's and stays theirs, and that owner's shares are left out.
std::pair<std::vector<RVPath>, std::vector<KXFile>> sharesOf(const KXIDirectoryList& own,
                                                             const std::vector<const KXIDirectoryList*>& owners) {
    const std::set<std::string> ownNames = topLevelNames(own);
    std::pair<std::vector<RVPath>, std::vector<KXFile>> shares;
    for (const KXIDirectoryList* listing : owners) {
        const RVPath owner = listing->getDirectory();
        if (owner.depth() == 0)
            continue;
        if (ownNames.count(rv::RVString::toUpper(owner.at(0))) != 0) {
            RV_LOG_ERROR("The folders {0} shares are not synchronised: the account has an entry named {0} at the "
                         "top of its own folder\n",
                         owner.at(0));
            continue;
        }
        for (const auto& folder : listing->dirs) {
            shares.first.push_back(RVPath::joinInside(RVPath(kUsersRoot), folder.second.path));
            shares.second.push_back(folder.second);
        }
    }
    return shares;
}

RVPath ignoreListFile(const KXContextInstance& context) {
    RVPath file(context.getWritablePath());
    file.makeDirectory();
    file.setFileName(KXContextInstance::kIgnoreListFileName);
    return file;
}

}  // namespace

void KXCommandsProcessor::refreshSharedAddr(const KXSettingsSection& settings, KXWebdavClient listingClient) {
    const uint64_t stamp = ++startedRefreshes;
    const std::string user = readUserName(settings);
    if (context == nullptr)
        throw rv::RVNullPointerException("Context is null", 0);

    // The user's own not-synced entries apply to the owner folders; the account's own collection is
    // no share.
    auto others = std::make_shared<KXBlacklist>(ignoreListFile(*context));
    others->setFilter(
        [user](const RVPath& path, const std::string& owner) { return isOwnCollection(path, owner, user); });
    const rv::RVAutoPtr<KXSyncKestrixDirectoryList> collections = listCollections(listingClient, RVPath(), others);

    std::vector<rv::RVAutoPtr<KXSyncKestrixDirectoryList>> listings;
    for (const auto& collection : collections->dirs)
        listings.push_back(listCollections(listingClient, RVPath(collection.second.path), context->getBlacklist()));
    std::vector<const KXIDirectoryList*> owners;
    for (const auto& listing : listings)
        owners.push_back(listing.get());
    // The account's own top level is read only when someone shares.
    const rv::RVAutoPtr<KXSyncKestrixDirectoryList> own(
        new KXSyncKestrixDirectoryList(listingClient, RVPath(), rootPath, nullptr, false,
                                       owners.empty() ? KXIDirectoryList::ListFilter(0) : KXIDirectoryList::LIST_ALL,
                                       false));
    auto [folders, records] = sharesOf(*own, owners);

    std::function<void()> hook;
    {
        std::lock_guard<std::mutex> lock(mutex);
        hook = beforeInstall;
    }
    if (hook)
        hook();
    install(stamp, user, std::move(folders), std::move(records));
}

void KXCommandsProcessor::install(uint64_t stamp, const std::string& user, std::vector<RVPath> folders,
                                  std::vector<KXFile> records) {
    std::lock_guard<std::mutex> lock(mutex);
    if (stamp < installedRefresh) {
        RV_LOG_INFO("Shared folders of an older refresh dropped: a later refresh is in force\n");
        return;
    }
    installedRefresh = stamp;
    userName = user;
    sharedAddr.swap(folders);
    sharedAddrData.swap(records);
}

void KXCommandsProcessor::installSharesForTesting(const std::string& user, const KXIDirectoryList& own,
                                                  const std::vector<const KXIDirectoryList*>& owners) {
    auto [folders, records] = sharesOf(own, owners);
    install(++startedRefreshes, user, std::move(folders), std::move(records));
}

RVPath KXCommandsProcessor::sharedFolderOf(const RVPath& relativePath) const {
    for (const RVPath& shared : sharedAddr) {
        RVPath folder(shared);
        folder.removeDir();  // "webdav"
        if (folder.isSubDirectory(relativePath))
            return shared;
    }
    return RVPath();
}

RVPath KXCommandsProcessor::ownerFolderOf(const RVPath& relativePath) const {
    for (const RVPath& shared : sharedAddr) {
        RVPath owner(shared);
        owner.removeDir().removeSubDirs();
        if (owner.isSubDirectory(relativePath))
            return shared;
    }
    return RVPath();
}

RVPath KXCommandsProcessor::isPathShared(const RVPath& relativePath) const {
    std::lock_guard<std::mutex> lock(mutex);
    const RVPath shared = sharedFolderOf(relativePath);
    return shared.isEmpty() ? ownerFolderOf(relativePath) : shared;
}

RVPath KXCommandsProcessor::resolveSharePath(const RVPath& relativePath) const {
    RVPath shared;
    {
        std::lock_guard<std::mutex> lock(mutex);
        shared = sharedFolderOf(relativePath);
        if (shared.isEmpty() && !ownerFolderOf(relativePath).isEmpty())
            throw KXSharePathRefusedException(
                rv::RVString::format("{0} lies in the folder of another user but in none of its shared folders",
                                     relativePath.toString()),
                0);
    }
    if (shared.isEmpty())
        return relativePath.isEmpty() ? rootPath : RVPath::joinInside(rootPath, relativePath.toString());
    // The share lies in the sync folder at its server path without "webdav": as many parts of the
    // path as the share has there name the share, whatever its depth; the rest lies inside it.
    RVPath inside(relativePath);
    for (size_t part = 1; part < shared.depth(); ++part)
        inside.removeDir();
    return inside.isEmpty() ? shared : RVPath::joinInside(shared, inside.toString());
}

std::vector<RVPath> KXCommandsProcessor::getSharedAddr() const {
    std::lock_guard<std::mutex> lock(mutex);
    return sharedAddr;
}

std::vector<KXFile> KXCommandsProcessor::getSharedAddrData() const {
    std::lock_guard<std::mutex> lock(mutex);
    return sharedAddrData;
}

std::vector<RVPath> KXCommandsProcessor::getAllSharedAddr(KXWebdavClient& listingClient) const {
    std::string user;
    {
        std::lock_guard<std::mutex> lock(mutex);
        user = userName;
    }
    std::vector<RVPath> result;
    const rv::RVAutoPtr<KXSyncKestrixDirectoryList> collections = listCollections(listingClient, RVPath(), nullptr);
    for (const auto& collection : collections->dirs) {
        const KXFile& record = collection.second;
        if (isOwnCollection(RVPath(record.path), record.collectionOwner, user))
            continue;
        const rv::RVAutoPtr<KXSyncKestrixDirectoryList> shared =
            listCollections(listingClient, RVPath(record.path), nullptr);
        if (shared->dirs.empty())
            continue;
        result.push_back(RVPath::joinInside(RVPath(kUsersRoot), record.path));
        for (const auto& folder : shared->dirs)
            result.push_back(RVPath::joinInside(RVPath(kUsersRoot), folder.second.path));
    }
    return result;
}

void KXCommandsProcessor::setBeforeInstallForTesting(std::function<void()> hook) {
    std::lock_guard<std::mutex> lock(mutex);
    beforeInstall = std::move(hook);
}

}  // namespace kx::module
