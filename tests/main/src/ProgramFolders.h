// Folders of its own for whole runs of the application object in the test's process: a temporary
// configuration, home and sync folder, the variables that point the program at them (restored when
// the test ends), and the account's settings file written as the program reads it. Its questions
// are answered as a user who runs the program from the build tree anyway (RunsAnyway).
#pragma once

#include <filesystem>
#include <string>

#include "corelib/crypto/RVCipher.h"
#include "corelib/crypto/RVPassPhrase.h"
#include "main/src/AppDelegate.h"
#include "tests/main/src/RunsAnyway.h"
#include "tests/support/Files.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"

namespace brindle::test {

// The settings file of a signed-in account of `user` on `server`, syncing `syncPath` (ending in
// "/"), its password stored encrypted as the program stores it.
inline std::string accountSettings(const std::string& syncPath, const std::string& server, const std::string& user,
                                   const std::string& password, const std::string& certificate = "") {
    const std::string stored = rv::crypto::encryptStringAES(password, rv::crypto::RVPassPhrase::get());
    return "[General]\nsyncPath=" + syncPath + "\nlanguage=en\n\n"
           "[Common]\nappVersion=13.0.1\npaused=0\n\n"
           "[Kestrix]\nserver=" + server + "\nserverCertificate=" + certificate + "\nuserName=" + user +
           "\nuserPass=" + stored + "\n";
}

class ProgramFolders {
public:
    ProgramFolders() {
        std::filesystem::create_directories(appFolder);
        std::filesystem::create_directories(dir.path() / "sync");
        std::filesystem::create_directories(dir.path() / "home");
        variables.set("XDG_CONFIG_HOME", dir.str() + "config");
        variables.set("HOME", dir.str() + "home");
        // Headless; Debian's offscreen platform leaks its screen when the application ends, which
        // LeakSanitizer would report on every process.
        variables.set("QT_QPA_PLATFORM", "minimal");
    }

    // A signed-in account of `user` on `server`, syncing the folder "sync", its password stored
    // encrypted as the program stores it.
    void writeAccount(const std::string& server, const std::string& user, const std::string& password,
                      const std::string& certificate = "") const {
        writeText(settingsPath, accountSettings(dir.str() + "sync/", server, user, password, certificate));
    }

    // One run of the program without arguments, restarts included; its exit code.
    static int runProgram() {
        char program[] = "kestrixbr";
        char* argv[] = {program, nullptr};
        return AppDelegate::processEntry(1, argv);
    }

    TempDir dir;
    ScopedEnv variables;
    RunsAnyway runsAnyway;
    const std::filesystem::path appFolder = dir.path() / "config" / "Kestrix" / "Brindle";
    const std::filesystem::path settingsPath = appFolder / "settings.ini";
};

}  // namespace brindle::test
