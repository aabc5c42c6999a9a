// Two one-level listings as a server answers them, split at the first NUL: the account's own root
// ("/webdav/alice/") and the collection of anna, who shares with the account ("/webdav/anna/",
// listed relative to "/webdav/"). Each is read as the client reads it and made into the server
// directory listing; anna's folders then become the shares a refresh installs. Invariants: a
// one-level listing holds entries of its own directory only, never deeper ones; every share is one
// of anna's folders, and a path below it has its server path below the share; an entry of the
// account's own top level is never taken for anna's folder, whatever the letter case: a path below
// it is no share and keeps its place below the account's root.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "core/src/modules/KXCommandsProcessor.h"
#include "core/src/modules/KXSyncKestrixDirectoryList.h"
#include "corelib/RVString.h"
#include "corelib/fs/RVPath.h"
#include "fuzz/FuzzAnswer.h"
#include "fuzz/FuzzCheck.h"
#include "webdav/KXWebdavClient.h"

namespace {

using brindle::fuzz::printable;
using kx::KXFile;
using kx::KXIDirectoryList;
using kx::KXSyncKestrixDirectoryList;
using rv::fs::RVPath;

constexpr char kBase[] = "https://files.example/webdav/";
constexpr char kUsersRoot[] = "/webdav/";
constexpr char kAccountRoot[] = "/webdav/alice/";
constexpr char kOwner[] = "anna/";

rv::RVAutoPtr<KXSyncKestrixDirectoryList> listingOf(const std::string& answer, const std::string& collection,
                                                    const RVPath& directory, const RVPath& root) {
    std::vector<KXWebdavResource> resources;
    if (!brindle::fuzz::readListing(answer, kBase, collection, resources))
        resources.clear();
    return KXSyncKestrixDirectoryList::fromAnswerForTesting(resources, directory, root, nullptr, false,
                                                            KXIDirectoryList::LIST_ALL);
}

// Every record of a one-level listing is an entry of its directory.
void checkOneLevel(const KXIDirectoryList& listing, const std::string& directory) {
    for (const auto* records : {&listing.dirs, &listing.files})
        for (const auto& entry : *records) {
            const KXFile& record = entry.second;
            FUZZ_CHECK(record.getParentDir() == directory,
                       printable(record.path) + " in the one-level listing of " + printable(directory));
        }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto [ownAnswer, ownerAnswer] =
        brindle::fuzz::splitAtNul(std::string_view(reinterpret_cast<const char*>(data), size));
    const auto own = listingOf(ownAnswer, kAccountRoot, RVPath(), RVPath(kAccountRoot));
    const auto owner = listingOf(ownerAnswer, std::string(kUsersRoot) + kOwner, RVPath(kOwner), RVPath(kUsersRoot));
    checkOneLevel(*own, "");
    checkOneLevel(*owner, kOwner);

    KXWebdavClient unused;
    const rv::RVAutoPtr<kx::module::KXCommandsProcessor> executor(
        new kx::module::KXCommandsProcessor(unused, RVPath(kAccountRoot)));
    executor->installSharesForTesting("alice", *own, {owner.get()});

    std::set<std::string> ownNames;
    for (const auto* records : {&own->dirs, &own->files})
        for (const auto& entry : *records) {
            const RVPath path(entry.second.path);
            ownNames.insert(rv::RVString::toUpper(path.depth() > 0 ? path.at(0) : path.getFileName()));
        }

    for (const RVPath& shared : executor->getSharedAddr()) {
        const std::string text = shared.toString(RVPath::STYLE_UNIX);
        FUZZ_CHECK(shared.depth() == 3 && text.rfind(std::string(kUsersRoot) + kOwner, 0) == 0,
                   printable(text) + " is no folder of anna's");
        RVPath local(shared);
        local.removeDir();
        const std::string inside = local.toString(RVPath::STYLE_UNIX) + "x/y.txt";
        FUZZ_CHECK(executor->isPathShared(RVPath(inside)).toString(RVPath::STYLE_UNIX) == text,
                   printable(inside) + " is not found in " + printable(text));
        FUZZ_CHECK(executor->resolveSharePath(RVPath(inside)).toString(RVPath::STYLE_UNIX) == kUsersRoot + inside,
                   printable(inside) + " resolves to " +
                       printable(executor->resolveSharePath(RVPath(inside)).toString(RVPath::STYLE_UNIX)));
        FUZZ_CHECK(ownNames.count(rv::RVString::toUpper(local.at(0))) == 0,
                   printable(text) + " takes the place of an entry of the account's own");
    }
    for (const auto* records : {&own->dirs, &own->files})
        for (const auto& entry : *records) {
            const std::string below = entry.second.isDirectory ? entry.second.path + "x.txt" : entry.second.path;
            FUZZ_CHECK(executor->isPathShared(RVPath(below)).isEmpty(), printable(below) + " taken for a share");
            FUZZ_CHECK(executor->resolveSharePath(RVPath(below)).toString(RVPath::STYLE_UNIX) == kAccountRoot + below,
                       printable(below) + " left the account's root");
        }
    return 0;
}
