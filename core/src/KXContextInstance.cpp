#include "core/src/KXContextInstance.h"

#include <string>

#include "corelib/RVLog.h"

namespace kx {

namespace {

// Entries of the sync folder that are never synchronised: the download cache, the folder marker
// and the files desktops leave behind ("Icon\r" is the macOS folder-icon file).
const char* const kFixedIgnorePatterns[] = {".kestrix.cache/", "desktop.ini", "Icon\r", ".kestrix", ".DS_Store"};

rv::fs::RVPath fileIn(const rv::fs::RVPath& folder, const char* name) {
    rv::fs::RVPath file(folder);
    file.makeDirectory();
    file.setFileName(name);
    return file;
}

}  // namespace

KXContextInstance::KXContextInstance(const rv::fs::RVPath& writablePath)
    : _files(new KXFileStorage(fileIn(writablePath, kJournalFileName))),
      blacklist(std::make_shared<KXBlacklist>(fileIn(writablePath, kIgnoreListFileName))),
      writablePath(writablePath) {
    for (const char* pattern : kFixedIgnorePatterns)
        blacklist->add(rv::fs::RVPath(pattern));
}

KXContextInstance::~KXContextInstance() {
    // Whoever still holds the journal would write through a connection nobody owns any more.
    if (_files && _files->useCount() != 1)
        RV_LOG_ERROR("Not last instance of files {0} -> {1}\n", "_files->getReferenceCount() != 1",
                     _files->useCount());
    _files = nullptr;
    RV_LOG_INFO("~Context\n");
}

}  // namespace kx
