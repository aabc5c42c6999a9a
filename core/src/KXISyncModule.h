// The two sides of a synchronisation as the runtime sees them: KXISyncModule for a server (the
// server module) and KXILocalSyncModule for the local sync folder (the local module). A module
// registers its command executor in the context's queue under getLocalMountPoint() when it is given
// the context; the queue workers then run commands through it. start, stop, init and
// onSettingsChanged come from runtime threads; listings and input streams from the diff thread; a
// module accepts stop while its own threads run. Failures are thrown (rv::RVException and the
// server exceptions).
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/src/common/KXCommandVisitor.h"
#include "core/src/common/KXIDirectoryList.h"
#include "corelib/RVAny.h"
#include "corelib/RVRef.h"
#include "corelib/fs/RVPath.h"
#include "corelib/fs/RVStream.h"

namespace kx {

class KXContextInstance;
class KXILocalSyncModule;
// Server folder ids to local paths, and the sharing manager: built with the server module.
class KXIRootMapper;
class KXIACLManager;

// One section of the settings file: key to value.
using KXSettingsSection = std::map<std::string, rv::RVAny>;
using KXInputStream = rv::RVIInputStreamBase<unsigned char>;

class KXISyncModule : public rv::RVRef {
public:
    ~KXISyncModule() override = default;

    // Stable for the module's life: the registry key and its settings section's name.
    virtual std::string name() const = 0;
    virtual std::string getLocalMountPoint() const = 0;
    virtual rv::fs::RVPath getRootDirectory() const = 0;
    // The server's folder for the account's own files, relative to the sync folder; may be empty.
    virtual rv::fs::RVPath getDefaultDirectory() const = 0;
    virtual rv::RVAutoPtr<cmd::KXICommandVisitor> getCommandsProcessor() = 0;
    virtual void setContext(rv::RVAutoPtr<KXContextInstance> context) = 0;
    // The folder's entries (all levels below it when recursive) of the kinds `filter` selects;
    // when `filtered`, without what the context's ignore list blocks.
    virtual rv::RVAutoPtr<KXIDirectoryList> getDirectoryList(const rv::fs::RVPath& path, bool recursive,
                                                             bool filtered,
                                                             KXIDirectoryList::ListFilter filter) = 0;
    virtual bool getDirectories(std::vector<rv::fs::RVPath>& directories, std::vector<rv::fs::RVPath>& selected,
                                std::set<std::string>& owners) = 0;
    // A new stream of the file's content; the caller owns its one reference.
    virtual KXInputStream* getInputStream(const rv::fs::RVPath& path, uint64_t size) = 0;
    virtual void delta(rv::RVAutoPtr<KXILocalSyncModule> local) = 0;
    virtual bool start() = 0;
    virtual bool stop(bool wait) = 0;
    virtual bool init(const KXSettingsSection& settings) = 0;
    virtual bool onSettingsChanged(const KXSettingsSection& settings) = 0;
    // KiB/s.
    virtual double getDownloadSpeed() const = 0;
    virtual double getUploadSpeed() const = 0;
    virtual std::shared_ptr<KXIRootMapper> getRootMapping() = 0;
    virtual std::string resolveDomain(const std::string& email, const std::string& password) = 0;
    virtual bool validateLogin(const std::string& user, const std::string& password) = 0;
    // Made on first request, the same object afterwards.
    virtual std::shared_ptr<KXIACLManager> createAclManager() = 0;
};

class KXILocalSyncModule : public rv::RVRef {
public:
    ~KXILocalSyncModule() override = default;

    virtual std::string getLocalMountPoint() const = 0;
    // The sync folder, as a directory path.
    virtual rv::fs::RVPath getRootDirectory() const = 0;
    // Needs the context first; throws without one.
    virtual void setRootDirectory(const rv::fs::RVPath& path) = 0;
    // False, with each appended, when the top level holds files the ignore list does not block;
    // true otherwise, also for a missing folder.
    virtual bool isRootDirectoryValid(std::vector<rv::fs::RVPath>& files) = 0;
    virtual rv::RVAutoPtr<cmd::KXILocalCommandVisitor> getCommandsProcessor() = 0;
    virtual void setContext(rv::RVAutoPtr<KXContextInstance> context) = 0;
    // One level of the local folder, without what the ignore list blocks.
    virtual rv::RVAutoPtr<KXIDirectoryList> getDirectoryList(const rv::fs::RVPath& path) = 0;
    // A new stream reading the local file; the caller owns its one reference.
    virtual KXInputStream* getInputStream(const rv::fs::RVPath& path) = 0;
    virtual bool start() = 0;
    virtual bool stop(bool wait) = 0;
};

}  // namespace kx
