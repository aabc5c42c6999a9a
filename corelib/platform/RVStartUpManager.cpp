/*
 * Adds or removes the program's desktop entry in the user's autostart folder. Both public calls go
 * through startUpRegistration, which finds the configuration folder first and then either copies
 * the installed entry or deletes the copy. A result of true also covers the cases where there was
 * nothing to do.
 */
#include "corelib/platform/RVStartUpManager.h"

#include "corelib/RVLog.h"
#include "corelib/fs/RVFile.h"

namespace rv::platform {

namespace {

constexpr char kConfigFolder[] = ".config/";
constexpr char kAutostartFolder[] = "autostart/";

// ~/.config/, or nothing when it does not exist: we never make a user's configuration folder.
bool configFolder(fs::RVPath& out) {
    fs::RVPath config = fs::RVPath::join(fs::RVPath::home(), fs::RVPath(kConfigFolder));
    if (!fs::RVFile(config).isDirectory())
        return false;
    out = config;
    return true;
}

bool startUpRegistration(bool add, const fs::RVPath& installedEntryDir) {
    fs::RVPath config;
    // Without a configuration folder there can be no autostart copy either, so adding and removing
    // both count as done.
    if (!configFolder(config))
        return true;
    const fs::RVPath autostart = fs::RVPath::join(config, fs::RVPath(kAutostartFolder));
    const fs::RVPath target = fs::RVPath::join(autostart, fs::RVPath(RVStartUpManager::kEntryName));
    if (add) {
        fs::RVPath entryDir = installedEntryDir;
        // The caller may pass the folder without a trailing slash; it must be marked as a
        // directory before the entry name is joined to it.
        entryDir.makeDirectory();
        const fs::RVPath installed = fs::RVPath::join(entryDir, fs::RVPath(RVStartUpManager::kEntryName));
        if (!fs::RVFile(installed).exists())
            return true;
        // The folder is made only once the installed entry is known to exist, so a program that is
        // not installed leaves no empty autostart folder behind.
        fs::RVFile folder(autostart);
        if (!folder.isDirectory() && !folder.mkdir()) {
            RV_LOG_ERROR("Cannot create the autostart folder {0}\n", autostart.toString());
            return false;
        }
        if (!fs::RVPath::copy(installed, target)) {
            RV_LOG_ERROR("Cannot write the autostart entry {0}\n", target.toString());
            return false;
        }
        return true;
    }
    // Removal does not look at the installed entry, so a copy left over after the program was
    // uninstalled can still be deleted.
    fs::RVFile entry(target);
    if (entry.exists() && entry.rm() != 0) {
        RV_LOG_ERROR("Cannot remove the autostart entry {0}\n", target.toString());
        return false;
    }
    return true;
}

}  // namespace

bool RVStartUpManager::registerApplication(const std::string&, bool, const fs::RVPath& installedEntryDir) {
    return startUpRegistration(true, installedEntryDir);
}

bool RVStartUpManager::unregisterApplication(const std::string&) {
    return startUpRegistration(false, fs::RVPath(kInstalledEntryDir));
}

bool RVStartUpManager::isApplicationRegistred(const std::string&) { return false; }

}  // namespace rv::platform
