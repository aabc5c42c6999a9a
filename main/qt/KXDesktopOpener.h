// Opens what the user picks from the sync folder with the desktop's handlers. The names and the
// contents of synced files come from the server: a click must never run one. So a path is joined
// below the sync folder only through the checked join, and a file that could run (an execute bit, a
// desktop entry, an executable or a script type, by content or by name) or a symbolic link is shown
// in the file manager instead of being opened. Any thread; the desktop service decides where it acts.
#pragma once

#include <QString>
#include <QUrl>

#include "corelib/fs/RVPath.h"

namespace kx::ui {

// The desktop's handlers; tests put a recording one in their place.
class KXDesktopService {
public:
    virtual ~KXDesktopService();
    // The desktop's default handler for the URL (QDesktopServices::openUrl).
    [[nodiscard]] virtual bool openUrl(const QUrl& url);
    // The file manager, with the item selected where it can.
    [[nodiscard]] virtual bool openItemInFolder(const rv::fs::RVPath& item);
};

class KXDesktopOpener {
public:
    // What was done with a picked file.
    enum class Outcome { Opened, ShownInFolder, Refused, Failed };

    // `desktop` outlives the opener.
    explicit KXDesktopOpener(KXDesktopService& desktop) : desktop(desktop) {}

    // The file at `relative` below `syncRoot` (an absolute folder path): opened, shown in the file
    // manager when it could run, Refused when the path leaves the folder or names nothing there.
    Outcome openSyncedFile(const rv::fs::RVPath& syncRoot, const QString& relative);
    // The sync folder itself, in the file manager's default view.
    Outcome openFolder(const rv::fs::RVPath& folder);

    // True when opening the file at `path` could run it.
    static bool couldRun(const QString& path);

private:
    KXDesktopService& desktop;
};

}  // namespace kx::ui
