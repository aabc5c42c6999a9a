/*
 * Hands a picked file or a folder to the desktop, and only shows a file in the file manager when
 * opening it might start it. openSyncedFile() joins the path, looks at the entry itself,
 * classifies it and then calls KXDesktopService; each stage relies on the one before. The
 * service's virtual methods forward to Qt and the corelib, and their bool result decides between
 * success and Failed.
 */
#include "main/qt/KXDesktopOpener.h"

#include <sys/stat.h>

#include <array>
#include <exception>

#include <QDesktopServices>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QMimeType>

#include "corelib/RVLog.h"
#include "corelib/platform/RVDesktops.h"

namespace kx::ui {

namespace {

// Types a desktop may hand to something that runs them; a type inheriting one counts too.
constexpr std::array<const char*, 16> kRunnableTypes = {
    "application/x-desktop",      "application/x-executable",       "application/x-sharedlib",
    "application/x-shellscript",  "application/x-perl",             "text/x-python",
    "text/x-python3",             "application/x-ruby",             "application/x-php",
    "application/x-ms-dos-executable", "application/x-msdownload",  "application/vnd.appimage",
    "application/x-java-archive", "application/x-csh",              "application/x-tcl",
    "application/x-desktop-entry",
};

// inherits() is also true for the named type itself, so one test covers a listed type and its
// descendants.
bool runnable(const QMimeType& type) {
    for (const char* name : kRunnableTypes)
        if (type.inherits(QString::fromLatin1(name)))
            return true;
    return false;
}

}  // namespace

KXDesktopService::~KXDesktopService() = default;

bool KXDesktopService::openUrl(const QUrl& url) { return QDesktopServices::openUrl(url); }

bool KXDesktopService::openItemInFolder(const rv::fs::RVPath& item) {
    return rv::platform::desktops::RVDesktops::openItemInFolder(item);
}

// Name and content are looked up separately, and either one is enough. A shell script called
// "notes.txt" is plain text by its name; only the content lookup can show what it is.
bool KXDesktopOpener::couldRun(const QString& path) {
    const QMimeDatabase types;
    return runnable(types.mimeTypeForFile(path, QMimeDatabase::MatchExtension)) ||
           runnable(types.mimeTypeForFile(path, QMimeDatabase::MatchContent));
}

KXDesktopOpener::Outcome KXDesktopOpener::openSyncedFile(const rv::fs::RVPath& syncRoot, const QString& relative) {
    rv::fs::RVPath path;
    if (!rv::fs::RVPath::tryJoinInside(syncRoot, relative.toStdString(), path)) {
        RV_LOG_ERROR("Not opening \"{0}\": not a path inside the sync folder\n", relative.toStdString());
        return Outcome::Refused;
    }
    const std::string text = path.toString();
    struct stat entry {};
    // lstat() describes a link itself, where stat() would follow it: S_ISLNK below could then
    // never be true, and a dangling link would seem to be missing.
    if (::lstat(text.c_str(), &entry) != 0) {
        RV_LOG_ERROR("Not opening {0}: it is not there\n", text);
        return Outcome::Refused;
    }
    const bool link = S_ISLNK(entry.st_mode);
    // One execute bit of the three is enough: 0744 has only the owner's and still counts. On a
    // directory these bits mean search permission, hence the test for a regular file.
    const bool executable = S_ISREG(entry.st_mode) && (entry.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
    if (link || executable || (S_ISREG(entry.st_mode) && couldRun(QString::fromStdString(text)))) {
        RV_LOG_INFO("Showing {0} in the file manager: opening it could run it\n", text);
        return desktop.openItemInFolder(path) ? Outcome::ShownInFolder : Outcome::Failed;
    }
    // fromLocalFile() keeps characters such as "#" and "?" as part of the file name; parsing the
    // text as a URL would cut the path there.
    if (!desktop.openUrl(QUrl::fromLocalFile(QString::fromStdString(text)))) {
        RV_LOG_ERROR("The desktop could not open {0}\n", text);
        return Outcome::Failed;
    }
    return Outcome::Opened;
}

KXDesktopOpener::Outcome KXDesktopOpener::openFolder(const rv::fs::RVPath& folder) {
    const std::string text = folder.toString();
    // An empty path would make an empty URL, so the desktop is not asked at all.
    if (text.empty()) {
        RV_LOG_ERROR("No sync folder to open\n");
        return Outcome::Refused;
    }
    if (!desktop.openUrl(QUrl::fromLocalFile(QString::fromStdString(text)))) {
        RV_LOG_ERROR("The desktop could not open {0}\n", text);
        return Outcome::Failed;
    }
    return Outcome::Opened;
}

}  // namespace kx::ui
