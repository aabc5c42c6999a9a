// A server module over an in-memory server, for tests of the runtime: it lists, serves and stores
// files as the WebDAV server does, and its executor writes the journal as the server module must.
//
// MemoryServer (shared by the module and its executor, thread-safe):
// - items by path; entity tags "id:version": the version rises on every change, a file created
//   again after a delete gets a new id; each file's hash is the SHA-256 of its content in lower-case
//   hex (withholdHash leaves it out); paths fold case as the server does (keepCase keeps it);
// - put refuses a stale If-Match and an If-None-Match: * over an existing file, remove a stale
//   If-Match (KXPreconditionException, code 7); put refuses a file whose folder is missing
//   (KXException, code 9); a name holds one entry: put over a folder and mkdir over a file are
//   refused (KXException, 405);
// - switches: refuseLogin (KXAuthenticationException), refuseByAcl (KXACLException on writes, with
//   the folder's list and the user; accountMask without bind-collection refuses folder creation
//   so, outside the folder setOwnFolder names), timeOut (KXTimeoutException), networkDown (KXNetworkException),
//   refuseUpload (a server error on PUT); another user's changes (putByOtherUser, mkdirByOtherUser,
//   removeByOtherUser) mark the folder dirty in the journal while markChanges is set; setHashText
//   makes the listing send another hash text for a file; setTimeOutFolder times out one folder's
//   listing.
// MemoryServerExecutor: uploads read the command's stream and send begin, progress and end events;
// the journal row is written only after the server stored the file. Uploads and file deletes carry
// the condition of their row (kx::uploadPrecondition, kx::deletePrecondition); one the server's copy
// no longer meets keeps the local file and the row as they are and marks the folder dirty, so that
// the next listing sees the server's change. A refused upload (any server
// failure but a refused login or access list) sends "Server reject file {0}", leaves the row as it
// was, marks its folder dirty and is thrown on, so the queue backs the path off. A folder delete
// removes only the files in the version their rows know and the folders they leave empty. Moves do
// nothing.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "webdav/KXIACLManager.h"
#include "core/src/KXContextInstance.h"
#include "core/src/KXISyncModule.h"
#include "core/src/KXWritePrecondition.h"
#include "corelib/RVLog.h"
#include "corelib/RVString.h"
#include "corelib/crypto/RVDigest.h"
#include "tests/support/MemoryInputStream.h"
#include "tests/support/Sha256Hex.h"
#include "webdav/KXServerExceptions.h"
#include "webdav/KXWebdavResource.h"

namespace brindle::test {

class MemoryServer {
public:
    static constexpr char kRoot[] = "/webdav/alice/";
    static constexpr char kUser[] = "alice@x.org";
    static constexpr char kModified[] = "Tue, 15 Dec 2026 10:00:00 GMT";

    struct Item {
        std::string path;  // as first created, relative to the root ("Docs/", "Docs/a.txt")
        bool directory = false;
        std::string content;
        int64_t id = 0;
        int32_t version = 0;

        std::string etag() const { return std::to_string(id) + ":" + std::to_string(version); }
        std::string hash() const { return sha256Hex(content); }
    };

    std::atomic<bool> refuseLogin{false};
    std::atomic<bool> refuseByAcl{false};
    std::atomic<bool> timeOut{false};
    std::atomic<bool> networkDown{false};
    std::atomic<bool> refuseUpload{false};
    std::atomic<bool> withholdHash{false};
    std::atomic<bool> keepCase{false};
    std::atomic<bool> markChanges{true};
    // The account's privileges in every folder; a folder is created only with bind-collection.
    std::atomic<uint64_t> accountMask{KXWebDavACL::kLookup | KXWebDavACL::kReadContent | KXWebDavACL::kWriteAcl |
                                      KXWebDavACL::kWriteContent | KXWebDavACL::kBindCollection |
                                      KXWebDavACL::kBindItem | KXWebDavACL::kUnbindCollection |
                                      KXWebDavACL::kUnbindItem | KXWebDavACL::kReadCurrentUserPrivilegeSet};

    // The journal whose dirty list another user's changes mark; set by the module's setContext.
    void attach(kx::KXContextInstance* newContext) {
        std::lock_guard<std::mutex> lock(mutex);
        context = newContext;
    }

    // A request of any kind: the login, the network and the time limit.
    void checkRequest(const std::string& operation, const std::string& path) const {
        const std::string where = operation + "(" + kRoot + path + ")";
        if (refuseLogin)
            throw KXAuthenticationException("ErrMsg5: " + where + ": [3] 401 Unauthorized", 3);
        if (networkDown)
            throw KXNetworkException("ErrMsg5: " + where + ": [2] Could not resolve hostname", 2);
        if (timeOut)
            throw KXTimeoutException("ErrMsg5: " + where + ": [6] Connection timed out", 6);
    }

    void checkWrite(const std::string& operation, const std::string& path) const {
        checkRequest(operation, path);
        if (refuseByAcl)
            refuse(path, KXACL_READ);
    }

    // Throws the access-list refusal of a write at `path`, the folder's list giving the user `level`.
    static void refuse(const std::string& path, KXACLPermission level) {
        KXWebDavACL acl;
        acl.setPath(std::string(kRoot) + parentOf(path));
        acl.setPermissionToUser(kUser, level);
        KXACLException refused("403 Forbidden", 0);
        refused.setAcl(acl, kUser);
        throw refused;
    }

    std::optional<Item> find(const std::string& path) const {
        std::lock_guard<std::mutex> lock(mutex);
        const auto found = items.find(key(path));
        if (found == items.end())
            return std::nullopt;
        return found->second;
    }
    bool exists(const std::string& path) const { return find(path).has_value(); }
    std::string content(const std::string& path) const {
        const auto item = find(path);
        return item ? item->content : std::string();
    }

    // The account's own folder ("Mine/"), where it may create folders whatever accountMask says;
    // "" (the default): none.
    void setOwnFolder(const std::string& folder) {
        std::lock_guard<std::mutex> lock(mutex);
        ownFolder = folder;
    }

    // Listing this folder times out while the others answer; "" clears it.
    void setTimeOutFolder(const std::string& folder) {
        std::lock_guard<std::mutex> lock(mutex);
        timeOutFolder = folder.empty() ? std::string() : key(folder);
    }

    // The direct entries of a folder ("" for the root), or all below it.
    std::vector<Item> list(const std::string& folder, bool recursive) const {
        checkRequest("ls", folder);
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (!timeOutFolder.empty() && key(folder) == timeOutFolder)
                throw KXTimeoutException("ErrMsg5: ls(" + std::string(kRoot) + folder + "): [6] Connection timed out", 6);
        }
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<Item> entries;
        const std::string prefix = key(folder);
        for (const auto& [k, item] : items) {
            if (k.size() <= prefix.size() || k.compare(0, prefix.size(), prefix) != 0)
                continue;
            const std::string rest = k.substr(prefix.size());
            const size_t slash = rest.find('/');
            if (recursive || slash == std::string::npos || slash + 1 == rest.size())
                entries.push_back(item);
        }
        return entries;
    }

    std::string get(const std::string& path) const {
        checkRequest("get", path);
        const auto item = find(path);
        if (!item || item->directory)
            throw KXException("Cannot download " + path + ": 404 Not Found", 1);
        return item->content;
    }

    // `ifMatch` empty: no If-Match; `ifNoneMatch`: If-None-Match: *.
    Item put(const std::string& path, const std::string& bytes, const std::string& ifMatch, bool ifNoneMatch) {
        checkWrite("put", path);
        if (refuseUpload)
            throw KXException("put(" + std::string(kRoot) + path + "): 500 Internal Server Error", 1);
        std::lock_guard<std::mutex> lock(mutex);
        requireParent(path);
        requireNameFree(path);
        const auto found = items.find(key(path));
        if ((ifNoneMatch && found != items.end()) ||
            (!ifMatch.empty() && (found == items.end() || found->second.etag() != ifMatch)))
            throw KXPreconditionException("put(" + std::string(kRoot) + path + "): 412 Precondition Failed", 7);
        if (found != items.end()) {
            found->second.content = bytes;
            found->second.version += 1;
            return found->second;
        }
        Item item{path, false, bytes, nextId++, 1};
        items.emplace(key(path), item);
        return item;
    }

    Item mkdir(const std::string& path) {
        checkWrite("mkdir", path);
        if ((accountMask & KXWebDavACL::kBindCollection) == 0 && !insideOwnFolder(path))
            refuse(path, KXWebDavACL().toPermissionEnum(accountMask));
        std::lock_guard<std::mutex> lock(mutex);
        requireParent(path);
        requireNameFree(path);
        const auto found = items.find(key(path));
        if (found != items.end())
            return found->second;
        Item item{path, true, std::string(), nextId++, 1};
        items.emplace(key(path), item);
        return item;
    }

    // False when nothing is there; a stale `ifMatch` is refused (code 7).
    bool remove(const std::string& path, const std::string& ifMatch) {
        checkWrite("rm", path);
        std::lock_guard<std::mutex> lock(mutex);
        const auto found = items.find(key(path));
        if (found == items.end())
            return false;
        if (!ifMatch.empty() && found->second.etag() != ifMatch)
            throw KXPreconditionException("rm(" + std::string(kRoot) + path + "): 412 Precondition Failed", 7);
        const std::string prefix = found->first;
        for (auto it = items.begin(); it != items.end();)
            it = it->first.compare(0, prefix.size(), prefix) == 0 ? items.erase(it) : std::next(it);
        return true;
    }

    // Removes a folder only while nothing lies below it; false (the folder stays) otherwise.
    bool removeEmptyFolder(const std::string& path) {
        checkWrite("rm", path);
        std::lock_guard<std::mutex> lock(mutex);
        const auto found = items.find(key(path));
        if (found == items.end())
            return false;
        for (auto it = std::next(found); it != items.end(); ++it)
            if (it->first.compare(0, found->first.size(), found->first) == 0)
                return false;
        items.erase(found);
        return true;
    }

    void putByOtherUser(const std::string& path, const std::string& bytes) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            const auto found = items.find(key(path));
            if (found != items.end()) {
                found->second.content = bytes;
                found->second.version += 1;
            } else {
                items.emplace(key(path), Item{path, false, bytes, nextId++, 1});
            }
        }
        markFolderOf(path);
    }
    void mkdirByOtherUser(const std::string& path) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (items.find(key(path)) == items.end())
                items.emplace(key(path), Item{path, true, std::string(), nextId++, 1});
        }
        markFolderOf(path);
    }
    void removeByOtherUser(const std::string& path) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            const std::string prefix = key(path);
            for (auto it = items.begin(); it != items.end();)
                it = it->first.compare(0, prefix.size(), prefix) == 0 ? items.erase(it) : std::next(it);
        }
        markFolderOf(path);
    }

    // Gives a file another entity tag without changing its content (a replaced file gets a new id,
    // a rolled-back one a lower version).
    void retag(const std::string& path, int64_t id, int32_t version) {
        std::lock_guard<std::mutex> lock(mutex);
        const auto found = items.find(key(path));
        if (found != items.end()) {
            found->second.id = id;
            found->second.version = version;
        }
    }

    // The hash text the listing sends for a file: its SHA-256, or the text set here (upper case,
    // cut short, ...) until cleared with an empty text.
    void setHashText(const std::string& path, const std::string& text) {
        std::lock_guard<std::mutex> lock(mutex);
        if (text.empty())
            hashTexts.erase(key(path));
        else
            hashTexts[key(path)] = text;
    }
    std::string hashText(const Item& item) const {
        std::lock_guard<std::mutex> lock(mutex);
        const auto found = hashTexts.find(key(item.path));
        return found == hashTexts.end() ? item.hash() : found->second;
    }

    // The folder part of a relative path: "Docs/" for "Docs/a.txt" and "Docs/b/", "" at the top.
    static std::string parentOf(const std::string& path) {
        const std::string trimmed = !path.empty() && path.back() == '/' ? path.substr(0, path.size() - 1) : path;
        const size_t slash = trimmed.rfind('/');
        return slash == std::string::npos ? std::string() : trimmed.substr(0, slash + 1);
    }

private:
    std::string key(const std::string& path) const { return keepCase ? path : rv::RVString::foldCase(path); }

    bool insideOwnFolder(const std::string& path) const {
        std::lock_guard<std::mutex> lock(mutex);
        const std::string own = key(ownFolder);
        return !own.empty() && key(path).compare(0, own.size(), own) == 0;
    }

    void requireParent(const std::string& path) const {
        const std::string parent = parentOf(path);
        if (!parent.empty() && items.find(key(parent)) == items.end())
            throw KXException("put(" + std::string(kRoot) + path + "): 409 Conflict", 9);
    }

    // A folder and a file never share a name on the server.
    void requireNameFree(const std::string& path) const {
        const bool folder = !path.empty() && path.back() == '/';
        const std::string other = folder ? path.substr(0, path.size() - 1) : path + "/";
        if (items.find(key(other)) != items.end())
            throw KXException((folder ? "mkdir(" : "put(") + std::string(kRoot) + path + "): 405 Method Not Allowed", 1);
    }

    void markFolderOf(const std::string& path) {
        kx::KXContextInstance* target = nullptr;
        {
            std::lock_guard<std::mutex> lock(mutex);
            target = context;
        }
        if (markChanges && target)
            target->files()->updateMemdb(rv::fs::RVPath(parentOf(path)), path);
    }

    mutable std::mutex mutex;
    std::map<std::string, Item> items;  // by folded path; guarded by mutex
    std::map<std::string, std::string> hashTexts;  // by folded path; guarded by mutex
    std::string timeOutFolder;                     // folded; guarded by mutex
    std::string ownFolder;                         // guarded by mutex
    int64_t nextId = 1;                 // guarded by mutex
    kx::KXContextInstance* context = nullptr;
};

// A listing of the memory server.
class MemoryServerListing : public kx::KXIDirectoryList {
public:
    MemoryServerListing(const MemoryServer& server, const std::string& folder, bool recursive,
                        std::shared_ptr<kx::KXBlacklist> blacklist, kx::KXIDirectoryList::ListFilter filter)
        : folder(folder) {
        setBlacklist(std::move(blacklist));
        for (const MemoryServer::Item& item : server.list(folder, recursive)) {
            const KXWebdavResource resource("localhost", std::string(MemoryServer::kRoot) + item.path,
                                            item.directory ? "<collection/>" : "", MemoryServer::kModified,
                                            item.directory ? "" : "application/octet-stream", item.etag(),
                                            server.withholdHash || item.directory ? "" : server.hashText(item), "alice",
                                            std::to_string(item.id), "", "", std::to_string(item.content.size()));
            kx::KXFile record(resource, MemoryServer::kRoot);
            if (item.directory && (filter & LIST_DIRECTORIES))
                addDir(record);
            else if (!item.directory && (filter & LIST_FILES))
                addFile(record);
        }
    }
    rv::fs::RVPath getDirectory() const override { return rv::fs::RVPath(folder); }
    rv::fs::RVPath getRoot() const override { return rv::fs::RVPath(MemoryServer::kRoot); }

private:
    std::string folder;
};

class MemoryServerExecutor : public kx::cmd::KXICommandVisitor {
public:
    static constexpr size_t kChunk = 4096;  // bytes read from a command's stream per step

    MemoryServerExecutor(std::shared_ptr<MemoryServer> server, kx::KXContextInstance* context)
        : server(std::move(server)), context(context) {}

    void process(const kx::cmd::KXCCreateDir& command) override {
        const kx::KXFile& record = command.file;
        const MemoryServer::Item item = server->mkdir(record.path);
        const kx::KXFile written = context->files()->update(
            record,
            [item](kx::KXFile& row) {
                row.localState = kx::KXFile::ON_LOCAL;
                row.remoteState = kx::KXFile::ON_REMOTE;
                row.etag = kx::KXHash(item.etag());
            },
            true);
        notification()->directoryCreated(written);
    }
    void process(const kx::cmd::KXCDeleteDir& command) override {
        server->checkWrite("rm", command.file.path);
        std::string folder = command.file.path;
        if (folder.empty() || folder.back() != '/')
            folder += '/';
        if (!clearFolder(folder))
            return;
        context->files()->removeDirectory(command.file);
        notification()->directoryDeleted(command.file);
    }
    void process(const kx::cmd::KXCCreateFile& command, kx::cmd::KXCancellationToken token) override {
        upload(command, command.stream.get(), token);
    }
    void process(const kx::cmd::KXCUpdateFile& command, kx::cmd::KXCancellationToken token) override {
        upload(command, command.stream.get(), token);
    }
    void process(const kx::cmd::KXCDeleteFile& command) override { removeFile(command.file); }
    void process(const kx::cmd::KXCDeletePath& command) override { removeFile(command.file); }
    void process(const kx::cmd::KXCMovePath&) override {}

private:
    rv::RVAutoPtr<kx::KXIContextNotificationListener> notification() const {
        rv::RVAutoPtr<kx::KXIContextNotificationListener> listener = context->notification();
        if (!listener)
            throw rv::RVNullPointerException("No notification listener", 0);
        return listener;
    }

    // Below the server folder `folder` ("Docs/"): deletes the files still in the version their rows
    // know and the folders left empty. True when the folder itself went; a folder kept so gets local
    // state 0 in its row (what stays comes down again) and a dirty mark.
    bool clearFolder(const std::string& folder) {
        if (!server->exists(folder))
            return true;
        bool empty = true;
        for (const MemoryServer::Item& item : server->list(folder, false)) {
            if (item.directory) {
                empty = clearFolder(item.path) && empty;
                continue;
            }
            kx::KXFile row;
            if (!context->files()->tryGetRecord(kx::KXFile(rv::fs::RVPath(item.path)), row) ||
                row.remoteState != kx::KXFile::ON_REMOTE || row.etag.toString() != item.etag()) {
                empty = false;
                continue;
            }
            try {
                server->remove(item.path, item.etag());
                context->files()->remove(row);
            } catch (const KXPreconditionException&) {
                empty = false;
            }
        }
        if (empty && server->removeEmptyFolder(folder))
            return true;
        kx::KXFile kept{rv::fs::RVPath(folder)};
        kept.isDirectory = true;
        context->files()->update(
            kept,
            [](kx::KXFile& row) {
                row.localState = kx::KXFile::ON_UNKNOWN;
                row.remoteState = kx::KXFile::ON_REMOTE;
            },
            true);
        context->files()->updateMemdb(rv::fs::RVPath(folder), std::string());
        markAgain(kept);
        return false;
    }

    void removeFile(const kx::KXFile& record) {
        const KXWebdavPrecondition precondition = kx::deletePrecondition(record);
        try {
            server->remove(record.path, precondition.kind == KXWebdavPrecondition::IfMatch ? precondition.etag
                                                                                            : std::string());
        } catch (const KXPreconditionException& e) {
            RV_LOG_INFO("Not deleted {0}: the server's copy changed ({1})\n", record.path, e.message());
            markAgain(record);
            return;
        }
        context->files()->remove(record);
        notification()->itemDeleted(record);
    }

    void markAgain(const kx::KXFile& record) {
        context->files()->updateMemdb(rv::fs::RVPath(record.getParentDir()), rv::fs::RVPath(record.path).getFileName());
    }

    void upload(const kx::cmd::KXICommand& command, kx::KXInputStream* stream, kx::cmd::KXCancellationToken token) {
        const kx::KXFile& record = *command.getRecord();
        if (!stream || !stream->isValid()) {
            context->files()->updateMemdb(rv::fs::RVPath(record.getParentDir()), std::string());
            return;
        }
        auto listener = notification();
        listener->beginItemChanged(record);
        std::string bytes;
        MemoryServer::Item stored;
        try {
            server->checkWrite("put", record.path);
            stream->reset(token);
            unsigned char buffer[kChunk];
            const double size = static_cast<double>(stream->getFixedSize());
            while (const size_t count = stream->read(buffer, sizeof buffer)) {
                token->throwIfCancellationRequested();
                bytes.append(reinterpret_cast<const char*>(buffer), count);
                const double fraction = size > 0 ? std::min(static_cast<double>(bytes.size()) / size, 0.999) : 0.999;
                listener->progressItemChanged(record, fraction);
                emitProgress(command, fraction);
            }
            token->throwIfCancellationRequested();
            if (stream->failed())
                throw KXException("put(" + record.path + "): body cut short", 1);
            const KXWebdavPrecondition precondition = kx::uploadPrecondition(record);
            stored = server->put(record.path, bytes,
                                 precondition.kind == KXWebdavPrecondition::IfMatch ? precondition.etag : std::string(),
                                 precondition.kind == KXWebdavPrecondition::IfNoneMatchAny);
        } catch (const rv::RVOperationCanceledException&) {
            throw;
        } catch (const KXPreconditionException& e) {
            RV_LOG_INFO("Not uploaded {0}: the server's copy is not the one its row knows ({1})\n", record.path,
                        e.message());
            listener->progressItemChanged(record, 1.0);
            listener->itemDeleted(record);
            markAgain(record);
            return;
        } catch (const KXAuthenticationException&) {
            token->throwIfCancellationRequested();
            listener->progressItemChanged(record, 1.0);
            listener->itemDeleted(record);
            throw;
        } catch (const KXACLException&) {
            listener->progressItemChanged(record, 1.0);
            listener->itemDeleted(record);
            throw;
        } catch (const std::exception&) {
            token->throwIfCancellationRequested();
            listener->notify(kx::KXIContextNotificationListener::NOTIFY_WARNING,
                             rv::RVString::format("Server reject file {0}", record.path));
            listener->progressItemChanged(record, 1.0);
            markAgain(record);
            throw;
        }
        const std::string hash = sha256Hex(bytes);
        const uint64_t size = bytes.size();
        const kx::KXFile written = context->files()->update(
            record,
            [stored, hash, size](kx::KXFile& row) {
                row.localState = kx::KXFile::ON_LOCAL;
                row.remoteState = kx::KXFile::ON_REMOTE;
                row.etag = kx::KXHash(stored.etag());
                row.hash(kx::KXHash(hash, 0));
                row.size = size;
            },
            true);
        listener->progressItemChanged(record, 1.0);
        listener->endItemChanged(written);
        listener->itemUploaded(written);
    }

    std::shared_ptr<MemoryServer> server;
    kx::KXContextInstance* context;  // outlives the queue that runs this executor
};

// The memory server keeps no access lists: a sharing manager that is never running and answers
// nothing. Tests that watch what is asked override the requests they record.
class NoSharingAclManager : public kx::KXIACLManager {
public:
    void getACL(const std::string&, bool) override {}
    void getACLUsers(const std::string&, bool, bool) override {}
    void addACL(const std::string&, const std::string&, kx::KXACLUserPermissions) override {}
    void updateACL(const std::string&, const std::string&, kx::KXACLUserPermissions) override {}
    void removeACL(const std::string&, const std::string&) override {}
    void allUsers() override {}
    void start() override {}
    void stop(bool) override {}
    bool isRunning() const override { return false; }
    void onHandlerSet(Handler) override {}
};

class MemoryServerModule : public kx::KXISyncModule {
public:
    MemoryServerModule() : memory(std::make_shared<MemoryServer>()) {}

    MemoryServer& server() { return *memory; }

    std::string name() const override { return "Kestrix"; }
    std::string getLocalMountPoint() const override { return std::string(); }
    rv::fs::RVPath getRootDirectory() const override { return rv::fs::RVPath(MemoryServer::kRoot); }
    // The account's default folder relative to the sync folder ("Mine/"); none until set. Set while
    // no pool runs.
    void setDefaultDirectory(const std::string& folder) { defaultDirectory = folder; }
    rv::fs::RVPath getDefaultDirectory() const override { return rv::fs::RVPath(defaultDirectory); }
    rv::RVAutoPtr<kx::cmd::KXICommandVisitor> getCommandsProcessor() override { return executor; }
    // Registers the executor in the output queue; the context must outlive that queue's runs.
    void setContext(rv::RVAutoPtr<kx::KXContextInstance> newContext) override {
        context = newContext.get();
        memory->attach(context);
        executor = new MemoryServerExecutor(memory, context);
        context->outputQueue().registerVisitor(getLocalMountPoint(), executor);
    }
    rv::RVAutoPtr<kx::KXIDirectoryList> getDirectoryList(const rv::fs::RVPath& path, bool recursive, bool filtered,
                                                         kx::KXIDirectoryList::ListFilter filter) override {
        return new MemoryServerListing(*memory, path.toString(), recursive,
                                       filtered && context ? context->getBlacklist() : nullptr, filter);
    }
    bool getDirectories(std::vector<rv::fs::RVPath>&, std::vector<rv::fs::RVPath>&, std::set<std::string>&) override {
        return false;
    }
    kx::KXInputStream* getInputStream(const rv::fs::RVPath& path, uint64_t) override {
        return new MemoryInputStream(memory->get(path.toString()));
    }
    void delta(rv::RVAutoPtr<kx::KXILocalSyncModule>) override {}
    bool start() override {
        memory->checkRequest("start", "");
        return true;
    }
    bool stop(bool) override { return true; }
    bool init(const kx::KXSettingsSection&) override { return true; }
    bool onSettingsChanged(const kx::KXSettingsSection&) override { return true; }
    double getDownloadSpeed() const override { return 0; }
    double getUploadSpeed() const override { return 0; }
    std::shared_ptr<kx::KXIRootMapper> getRootMapping() override { return nullptr; }
    std::string resolveDomain(const std::string&, const std::string&) override { return std::string(); }
    bool validateLogin(const std::string&, const std::string&) override { return true; }
    std::shared_ptr<kx::KXIACLManager> createAclManager() override { return std::make_shared<NoSharingAclManager>(); }

private:
    std::shared_ptr<MemoryServer> memory;
    rv::RVAutoPtr<MemoryServerExecutor> executor;
    kx::KXContextInstance* context = nullptr;
    std::string defaultDirectory;
};

}  // namespace brindle::test
