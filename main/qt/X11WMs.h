// The window-manager description of this run: the desktop the detection found, the theme folder the
// resource lookup uses ("universal" on every Linux desktop) and the window-button style that goes
// with the desktop. The description owns its style, so a restart that installs a new description
// releases the old style with the old description; whoever hands the style on (to the QML helper)
// keeps a reference to the description for as long as the style is in use.
#pragma once

#include <memory>
#include <string>

#include "corelib/RVSharedPtr.h"
#include "corelib/platform/RVWindowManager.h"
#include "main/qt/KXUIStyle.h"

class X11WMs : public rv::platform::desktops::RVIWindowManager<kx::ui::KXUIStyle> {
public:
    static constexpr char kThemeName[] = "universal";

    X11WMs(std::string description, int type);
    ~X11WMs() override;
    X11WMs(const X11WMs&) = delete;
    X11WMs& operator=(const X11WMs&) = delete;

    std::string themeName() const override { return kThemeName; }

    const std::string& description() const { return desktopDescription; }
    int type() const { return desktopType; }
    // Valid while this description lives; GUI thread.
    kx::ui::KXUIStyle* style() const { return ownStyle.get(); }

private:
    std::string desktopDescription;
    int desktopType;
    std::unique_ptr<kx::ui::KXUIStyle> ownStyle;
};

namespace kxui {

// A new description of the desktop we run on (XDG_CURRENT_DESKTOP), its style filled in.
rv::RVSharedPtr<X11WMs> wmfactory();

}  // namespace kxui
