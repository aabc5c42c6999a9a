// What the program asks of the Linux desktop: the file manager (its name, and showing an item in
// it), the kind of desktop with a one-line description of the system, and whether we run from the
// installed location (the prefix the build installs into). The file manager and the description are detected once and cached (guarded by
// a mutex); external programs are started without a shell. Nothing throws on desktop trouble: a
// missing program gives empty text, and openItemInFolder then reports false.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "corelib/fs/RVPath.h"

namespace rv::platform::desktops {

class RVDesktops {
public:
    // getWindowManagerType's answers; 1 and 2 belong to other systems.
    static constexpr int kUnknownDesktop = 0;
    static constexpr int kGnome = 3;
    static constexpr int kKde = 4;
    static constexpr int kUnity = 5;
    static constexpr int kXfce = 6;

    // The variable's value, or "" when it is not set.
    static std::string env(const std::string& name);

    // True when the running executable lies below installPrefix().
    static bool isInstalled();
    // True when the executable lies below the prefix: both absolute, compared by whole components.
    static bool isInstalledPath(const fs::RVPath& executable, const fs::RVPath& prefix);
    // The prefix the build was configured to install into, with its links resolved where it exists.
    static fs::RVPath installPrefix();

    // The default file manager's display name; "" when none could be found.
    static std::string fileManagerName();
    // Starts the file manager on the item (absolute path), selecting it where the file manager can.
    [[nodiscard]] static bool openItemInFolder(const fs::RVPath& item);
    // The desktop entry of the file manager with this id: only a file named id directly in the
    // applications/ folder of an XDG data directory counts, so nothing in the sync folder can choose
    // the command we run. locate's answer comes first, then the data directories in order. "" for
    // an id that is not a plain desktop file name, or when nothing is found.
    static std::string findDesktopEntry(const std::string& id);

    // The desktop kind from XDG_CURRENT_DESKTOP; name receives the system description and, when the
    // variable is set, " (<desktop>)".
    static int getWindowManagerType(std::string& name);

    // Features of other desktops, with fixed answers here.
    static bool showContextMenuForPathsAt(const std::vector<fs::RVPath>& paths, uint64_t handle, int x, int y);
    static bool setFolderIcon(const fs::RVPath& folder);

    // Detect the file manager and the system description again on next use (after the user changed
    // the default file manager; tests).
    static void forgetDetected();
};

}  // namespace rv::platform::desktops
