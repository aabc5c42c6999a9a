// The crash manager without a crash library (Debian has none to build against): it keeps where a
// reporter, its dumps and their upload would be, and writes no dump. Nothing in the program creates
// one yet. GUI thread.
#pragma once

#include <QString>

#include "main/src/RVICrashManager.h"

namespace rv {

class RVBreakpad : public platform::desktops::RVICrashManager {
public:
    // Stores the three and makes the dump folder (setDumpPath).
    void setCrashReporter(const QString& reporter, const QString& dumpFolder, const QString& uploadAddress);
    QString getReporterPath() const { return reporterPath; }
    QString getDumpPath() const { return dumpPath; }
    QString getUploadUrl() const { return uploadUrl; }

    // A relative folder lies in the application folder. Creates the folder; false, with a Qt debug
    // message, when it does not exist afterwards.
    [[nodiscard]] bool setDumpPath(const QString& folder);

    int createMinidump() override;

private:
    QString reporterPath;
    QString dumpPath;
    QString uploadUrl;
};

}  // namespace rv
