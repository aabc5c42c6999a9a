// The autostart entry: a copy of the installed desktop entry in ~/.config/autostart/ while the user
// wants the program started at login. Nothing is created when the home directory has no .config
// folder or the program is not installed. Called from the interface thread; nothing throws.
#pragma once

#include <string>

#include "corelib/fs/RVPath.h"

namespace rv::platform {

class RVStartUpManager {
public:
    // Where the installed desktop entry lives.
    static constexpr char kInstalledEntryDir[] = "/usr/share/applications/";
    static constexpr char kEntryName[] = "kestrixbr.desktop";

    // Copies the installed entry into the autostart folder (atomically replacing an older copy).
    // False only when a step that was due failed; name and flag are not used.
    [[nodiscard]] static bool registerApplication(const std::string& name, bool flag,
                                                  const fs::RVPath& installedEntryDir = fs::RVPath(kInstalledEntryDir));
    // Removes the autostart copy; false only when it exists and cannot be removed.
    [[nodiscard]] static bool unregisterApplication(const std::string& name);
    static bool isApplicationRegistred(const std::string& name);
};

}  // namespace rv::platform
