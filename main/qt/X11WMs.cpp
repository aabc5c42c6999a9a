#include "main/qt/X11WMs.h"

#include <utility>

#include "corelib/platform/RVDesktops.h"

namespace {

using rv::platform::desktops::RVDesktops;

// Desktop types of other systems, which the detection on Linux never returns.
constexpr int kWindowsDesktop = 1;
constexpr int kMacDesktop = 2;

struct ButtonsLook {
    const char* type;
    bool onTheRight;
    bool hoverAll;
    int size;    // px
    int margin;  // px
};

ButtonsLook lookOf(int desktopType) {
    switch (desktopType) {
        case kWindowsDesktop:
            return {"win/", true, false, 22, 18};
        case kMacDesktop:
            return {"mac/", false, true, 20, 6};
        case RVDesktops::kKde:
        case RVDesktops::kXfce:
            return {"unity/", true, false, 20, 6};
        default:
            // GNOME, Unity and a desktop we do not know: the buttons on the left, as GNOME has them.
            return {"unity/", false, false, 20, 6};
    }
}

}  // namespace

X11WMs::X11WMs(std::string description, int type)
    : desktopDescription(std::move(description)), desktopType(type), ownStyle(std::make_unique<kx::ui::KXUIStyle>()) {}

X11WMs::~X11WMs() = default;

namespace kxui {

rv::RVSharedPtr<X11WMs> wmfactory() {
    std::string description;
    const int type = RVDesktops::getWindowManagerType(description);
    rv::RVSharedPtr<X11WMs> made(new X11WMs(description, type));
    const ButtonsLook look = lookOf(type);
    kx::ui::KXUIStyle& style = *made->style();
    style.setButtonsType(QString::fromLatin1(look.type));
    style.setButtonsOnTheRight(look.onTheRight);
    style.setButtonsHoverAll(look.hoverAll);
    style.setButtonsSize(look.size);
    style.setButtonsMargin(look.margin);
    return made;
}

}  // namespace kxui
