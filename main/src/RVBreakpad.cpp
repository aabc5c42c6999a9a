/*
 * Stores the reporter's settings and prepares the dump folder; asking for a minidump does nothing
 * and returns 0.
 */
#include "main/src/RVBreakpad.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>

#include "main/src/AppDelegate.h"

namespace rv {

void RVBreakpad::setCrashReporter(const QString& reporter, const QString& dumpFolder, const QString& uploadAddress) {
    reporterPath = reporter;
    uploadUrl = uploadAddress;
    // The failure has its message; the reporter's path and address are kept either way.
    static_cast<void>(setDumpPath(dumpFolder));
}

bool RVBreakpad::setDumpPath(const QString& folder) {
    const QString absolute =
        QFileInfo(folder).isAbsolute() ? folder : QDir(AppDelegate::applicationFolder()).filePath(folder);
    // Stored before the folder is made, so getDumpPath() names the new path even after a failure.
    dumpPath = QDir::cleanPath(absolute);
    // mkpath also succeeds for a folder that already exists.
    if (!QDir().mkpath(dumpPath) || !QFileInfo(dumpPath).isDir()) {
        qDebug("Failed to set dump path which not exists: %s", qPrintable(dumpPath));
        return false;
    }
    return true;
}

int RVBreakpad::createMinidump() { return 0; }

}  // namespace rv
