// The application object's copy of outside files into the sync folder, and the settings that take
// effect outside the runtime.
#include <exception>
#include <filesystem>
#include <system_error>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QThreadPool>

#include "core/src/KXSettings.h"
#include "corelib/RVException.h"
#include "corelib/RVLog.h"
#include "corelib/RVString.h"
#include "corelib/fs/RVFile.h"
#include "corelib/fs/RVPath.h"
#include "corelib/platform/RVDesktops.h"
#include "corelib/platform/RVStartUpManager.h"
#include "main/qt/KXUIMain.h"
#include "main/qt/KXUIMainWindow.h"
#include "main/src/AppDelegate.h"
#include "main/src/KXQtNotification.h"

namespace {

namespace stdfs = std::filesystem;

constexpr char kTextContext[] = "rv";
constexpr char kSubfolderWarning[] = QT_TRANSLATE_NOOP("rv", "Cannot copy source to subfolder [{0} -> {1}]");
// Where an install keeps its desktop entries, below its prefix.
constexpr char kApplicationsFolder[] = "share/applications/";

std::string text(const QString& value) { return value.toStdString(); }

// `target` read as a path below the sync folder: ".." takes the folder before it away (the main
// window's parent row), and a target that would climb out of the sync folder is none.
bool resolveTarget(const QString& target, QStringList& folders) {
    folders.clear();
    for (const QString& part : target.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part == QLatin1String("."))
            continue;
        if (part == QLatin1String("..")) {
            if (folders.isEmpty())
                return false;
            folders.removeLast();
            continue;
        }
        folders.append(part);
    }
    return true;
}

// The folder text that compares: canonical, ending with "/".
QString asFolder(const QString& path) { return path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/'); }

}  // namespace

void AppDelegate::copyFilesIntoSync(const QStringList& files, const QString& target) {
    setMainWindowBusy(true);
    AppDelegate* self = getInstance();
    rv::RVAutoPtr<KXQtNotification> bridge = self != nullptr ? self->notification : nullptr;
    const std::string settingsPath = applicationFolder().toStdString() + kSettingsFileName;
    QThreadPool::globalInstance()->start([files, target, bridge, settingsPath] {
        const kx::KXSettings settings{rv::fs::RVPath(settingsPath)};
        const CopyResult result = copyIntoSync(files, target, QString::fromStdString(settings.syncPath()));
        setMainWindowBusy(false);
        if (!bridge) {
            RV_LOG_INFO("Copied {0} files into the sync folder; no bridge to tell: {1}\n", result.copied,
                        text(result.warning));
            return;
        }
        if (!result.warning.isEmpty())
            bridge->notify(kx::KXIContextNotificationListener::NOTIFY_WARNING, text(result.warning));
        if (result.copied > 0)
            bridge->onFilesAdded(KXQtNotification::Added, result.copied);
    });
}

AppDelegate::CopyResult AppDelegate::copyIntoSync(const QStringList& files, const QString& target,
                                                  const QString& syncPath) {
    CopyResult result;
    rv::fs::RVPath root(syncPath.toStdString());
    root.makeDirectory();
    QStringList folders;
    if (syncPath.isEmpty() || !root.isAbsolute() || !resolveTarget(target, folders)) {
        RV_LOG_ERROR("Nothing copied: the target {0} is no folder of the sync folder {1}\n", text(target),
                     text(syncPath));
        return result;
    }
    rv::fs::RVPath destination = root;
    if (!folders.isEmpty()) {
        rv::fs::RVPath inside;
        if (!rv::fs::RVPath::tryJoinInside(root, text(folders.join(QLatin1Char('/')) + QLatin1Char('/')), inside)) {
            RV_LOG_ERROR("Nothing copied: the target {0} is no folder name\n", text(target));
            return result;
        }
        destination = inside;
    }
    // A link on the way would take the copies out of the sync folder.
    if (!rv::fs::foldersBelowAreReal(root, destination)) {
        RV_LOG_ERROR("Nothing copied: {0} is no folder of the sync folder, or a link on the way\n",
                     destination.toString());
        return result;
    }
    const QString destinationFolder = asFolder(QFileInfo(QString::fromStdString(destination.toString())).canonicalFilePath());
    if (destinationFolder == QLatin1String("/")) {
        RV_LOG_ERROR("Nothing copied: the sync folder {0} is not there\n", text(syncPath));
        return result;
    }
    for (const QString& file : files) {
        const QFileInfo source(file);
        if (!source.exists())
            continue;
        // Canonical: a link to the sync folder or to a folder above it is that folder.
        const QString canonical = source.canonicalFilePath();
        const QString sourceFolder = asFolder(canonical);
        if (sourceFolder.startsWith(destinationFolder) || destinationFolder.startsWith(sourceFolder)) {
            result.warning = QString::fromStdString(
                rv::RVString::format(text(QCoreApplication::translate(kTextContext, kSubfolderWarning)),
                                     text(sourceFolder), text(destinationFolder)));
            RV_LOG_INFO("{0}\n", text(result.warning));
            break;
        }
        const std::string name = text(QFileInfo(canonical).fileName());
        rv::fs::RVPath into;
        if (!rv::fs::RVPath::tryJoinInside(destination, name, into)) {
            RV_LOG_ERROR("Not copied: {0} has no name to copy under\n", text(canonical));
            continue;
        }
        result.copied += copyFilesRecursively(canonical, QString::fromStdString(into.toString()));
    }
    return result;
}

int AppDelegate::copyFilesRecursively(const QString& source, const QString& destination) {
    std::error_code error;
    const stdfs::file_status status = stdfs::symlink_status(stdfs::path(text(source)), error);
    if (error) {
        RV_LOG_ERROR("Not copied: {0}: {1}\n", text(source), error.message());
        return 0;
    }
    if (stdfs::is_symlink(status)) {
        // Followed, it could lead back into the copy (a link to a parent) or out of what was dropped.
        RV_LOG_INFO("Not copied, a symbolic link: {0}\n", text(source));
        return 0;
    }
    if (stdfs::is_directory(status)) {
        const QFileInfo target(destination);
        const bool made = target.dir().mkdir(target.fileName());
        const QFileInfo now(destination);
        if (!made && !(now.isDir() && !now.isSymLink())) {
            RV_LOG_ERROR("Not copied: the folder {0} cannot be made\n", text(destination));
            return 0;
        }
        int copied = 0;
        const QStringList entries =
            QDir(source).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
        for (const QString& entry : entries)
            copied += copyFilesRecursively(source + QLatin1Char('/') + entry, destination + QLatin1Char('/') + entry);
        return copied;
    }
    if (!stdfs::is_regular_file(status)) {
        // A pipe or a device would be read without end.
        RV_LOG_INFO("Not copied, no regular file: {0}\n", text(source));
        return 0;
    }
    // Never replaces: a file already there stays as it is.
    if (QFileInfo::exists(destination) || QFileInfo(destination).isSymLink()) {
        RV_LOG_INFO("Not copied, {0} is already there\n", text(destination));
        return 0;
    }
    QFile file(source);
    if (!file.copy(destination)) {
        RV_LOG_ERROR("Not copied: {0} from {1}: {2}\n", text(destination), text(source), text(file.errorString()));
        return 0;
    }
    return 1;
}

void AppDelegate::onSettingsChanged(const kx::KXSettings& settings) {
    changeLanguage(settings.language());
    if (settings.shouldMountDir())
        rv::fs::RVPath::createMountPoint(settings.mountPoint(), settings.syncPath(), true);
    else
        rv::fs::RVPath::deleteMountPoint(std::string(), settings.syncPath());
    using rv::platform::RVStartUpManager;
    if (settings.getValue(kx::KXSettings::kCommon, "startup", false)) {
        // The entry of this install, which `make run` puts below its own prefix.
        rv::fs::RVPath entries = rv::platform::desktops::RVDesktops::installPrefix();
        entries.makeDirectory();
        if (!RVStartUpManager::registerApplication(kStartUpName, false,
                                                   rv::fs::RVPath::join(entries, rv::fs::RVPath(kApplicationsFolder))))
            RV_LOG_ERROR("The program does not start at login: its autostart entry cannot be written\n");
        return;
    }
    if (!RVStartUpManager::unregisterApplication(kStartUpName))
        RV_LOG_ERROR("The program still starts at login: its autostart entry cannot be removed\n");
}

void AppDelegate::setMainWindowBusy(bool busy) {
    AppDelegate* self = getInstance();
    if (self == nullptr) {
        RV_LOG_INFO("Copying into the sync folder: {0}\n", busy ? "started" : "done");
        return;
    }
    // The copy ends on a pool thread and the window is the GUI thread's. Called there, it shows at
    // once, so the indicator runs before the copy can end.
    QMetaObject::invokeMethod(
        self,
        [self, busy] {
            KXUIMain* hub = self->uiMain;
            if (hub == nullptr) {
                RV_LOG_INFO("Copying into the sync folder: {0}; no window to tell\n", busy ? "started" : "done");
                return;
            }
            if (!busy) {
                // The window counts the copies under way: this one ends, the others keep it busy.
                if (kx::ui::KXUIMainWindow* controller = hub->existingMainWindow())
                    controller->onHideBusyIndicator();
                return;
            }
            // The user sees where the copies go and that they are under way, even with the window
            // closed.
            try {
                hub->getMainWindow()->onShowBusyIndicator();
            } catch (const std::exception& e) {
                RV_LOG_ERROR("Copying into the sync folder without the main window: {0}\n", e.what());
            }
        },
        Qt::AutoConnection);
}
