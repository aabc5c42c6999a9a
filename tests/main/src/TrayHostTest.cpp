// The program on a virtual X server with a real tray host (trayer) in a corner of the screen, started
// with a temporary home: its icon is embedded in the tray, and a click on the icon opens the widget
// in the screen's corner nearest to it, also with Qt's scaling on, where Qt's geometry and the X
// server's pixels differ. The X server is asked directly, so nothing of the program is trusted.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/VirtualScreen.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"

namespace {

namespace stdfs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Far beyond what a loaded machine needs to start the servers and the program and draw a window.
constexpr auto kDeadline = std::chrono::seconds(90);
constexpr int kScreenWidth = 1024;
constexpr int kScreenHeight = 768;
constexpr char kStartedLine[] = "Settings state ";

struct TrayHost {
    const char* name;
    const char* edge;   // trayer's --edge
    const char* align;  // trayer's --align
    const char* scale;  // QT_SCALE_FACTOR
    bool right;
    bool bottom;
};

std::ostream& operator<<(std::ostream& out, const TrayHost& host) { return out << host.name; }

struct Geometry {
    Window window = 0;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

bool waitUntil(const std::function<bool()>& condition) {
    const auto deadline = Clock::now() + kDeadline;
    while (Clock::now() < deadline) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return condition();
}

// Windows come and go while the test walks the tree (the program's start, trayer's embedding), so
// one may be gone by the time it is asked about: Xlib's own handler would end the test process for
// that. Any other error is a fault the test reports.
int otherXErrors = 0;
int ignoreGoneWindows(Display*, XErrorEvent* error) {
    if (error->error_code != BadWindow)
        ++otherXErrors;
    return 0;
}

class TrayHostTest : public ::testing::TestWithParam<TrayHost> {
protected:
    void SetUp() override {
        otherXErrors = 0;
        previousHandler = XSetErrorHandler(ignoreGoneWindows);
        stdfs::create_directories(dir.path() / "home");
        xvfb = std::make_unique<brindle::test::VirtualScreen>(kScreenWidth, kScreenHeight);
        ASSERT_EQ(xvfb->failure(), "");
        variables.set("DISPLAY", xvfb->display());
        variables.set("HOME", dir.str() + "home");
        variables.unset("XDG_CONFIG_HOME");
        variables.unset("QT_QPA_PLATFORM");
        variables.unset("WAYLAND_DISPLAY");
        // No session bus: the tray is the X11 one trayer hosts, not a desktop's D-Bus tray.
        variables.unset("DBUS_SESSION_BUS_ADDRESS");
        variables.set("QT_SCALE_FACTOR", GetParam().scale);
        // As for the program's own test: libxkbcommon-x11's bounded strndup, libdbus's kept connection.
        variables.set("ASAN_OPTIONS", "detect_leaks=1");
        variables.set("LSAN_OPTIONS", "suppressions=" BRINDLE_XCB_LEAKS);
        display = XOpenDisplay(xvfb->display().c_str());
        ASSERT_NE(display, nullptr);
        tray = std::make_unique<brindle::test::ChildProcess>(std::vector<std::string>{
            "trayer", "--edge", GetParam().edge, "--align", GetParam().align, "--widthtype", "pixel", "--width",
            "200", "--heighttype", "pixel", "--height", "24"});
        ASSERT_TRUE(tray->started()) << "trayer is not installed";
        ASSERT_TRUE(waitUntil([this] { return panel() != 0; })) << "trayer made no panel";
    }
    void TearDown() override {
        program.reset();
        tray.reset();
        if (display != nullptr)
            XCloseDisplay(display);
        xvfb.reset();
        XSetErrorHandler(previousHandler);
        EXPECT_EQ(otherXErrors, 0) << "the X server reported errors other than a window gone";
    }

    static std::string nameOf(Display* x, Window window) {
        char* name = nullptr;
        std::string text;
        if (XFetchName(x, window, &name) != 0 && name != nullptr)
            text = name;
        if (name != nullptr)
            XFree(name);
        return text;
    }
    static bool isProgram(Display* x, Window window) {
        XClassHint hint{};
        if (XGetClassHint(x, window, &hint) == 0)
            return false;
        const bool program = hint.res_name != nullptr && std::string(hint.res_name) == "kestrixbr";
        XFree(hint.res_name);
        XFree(hint.res_class);
        return program;
    }
    std::vector<Window> children(Window parent) const {
        Window root = 0;
        Window up = 0;
        Window* list = nullptr;
        unsigned int count = 0;
        std::vector<Window> result;
        if (XQueryTree(display, parent, &root, &up, &list, &count) != 0 && list != nullptr) {
            result.assign(list, list + count);
            XFree(list);
        }
        return result;
    }
    // The first window below `parent`, depth first, that `match` takes.
    Window find(Window parent, const std::function<bool(Window)>& match) const {
        for (Window child : children(parent)) {
            if (match(child))
                return child;
            if (Window found = find(child, match); found != 0)
                return found;
        }
        return 0;
    }
    Window panel() const {
        XSync(display, False);
        return find(DefaultRootWindow(display), [this](Window w) { return nameOf(display, w) == "panel"; });
    }
    // The program's window inside trayer's panel: the embedded icon.
    Window embeddedIcon() const {
        XSync(display, False);
        const Window host = panel();
        return host == 0 ? 0 : find(host, [this](Window w) { return isProgram(display, w); });
    }
    Geometry geometry(Window window) const {
        XWindowAttributes attributes{};
        Geometry result;
        if (XGetWindowAttributes(display, window, &attributes) == 0)
            return result;
        Window child = 0;
        XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &result.x, &result.y, &child);
        result.window = window;
        result.width = attributes.width;
        result.height = attributes.height;
        return result;
    }
    // The program's top-level windows the screen shows.
    std::set<Window> shownWindows() const {
        XSync(display, False);
        std::set<Window> shown;
        for (Window child : children(DefaultRootWindow(display))) {
            XWindowAttributes attributes{};
            if (XGetWindowAttributes(display, child, &attributes) != 0 && attributes.map_state == IsViewable &&
                isProgram(display, child))
                shown.insert(child);
        }
        return shown;
    }
    // A press and release of the left button on the middle of `window`, as the X server delivers them.
    void click(Window window) {
        const Geometry place = geometry(window);
        for (int type : {ButtonPress, ButtonRelease}) {
            XEvent event{};
            event.xbutton.type = type;
            event.xbutton.display = display;
            event.xbutton.window = window;
            event.xbutton.root = DefaultRootWindow(display);
            event.xbutton.time = CurrentTime;
            event.xbutton.x = place.width / 2;
            event.xbutton.y = place.height / 2;
            event.xbutton.x_root = place.x + place.width / 2;
            event.xbutton.y_root = place.y + place.height / 2;
            event.xbutton.button = Button1;
            event.xbutton.state = type == ButtonRelease ? Button1Mask : 0;
            event.xbutton.same_screen = True;
            const long mask = type == ButtonPress ? ButtonPressMask : ButtonReleaseMask;
            ASSERT_NE(XSendEvent(display, window, True, mask, &event), 0);
        }
        XFlush(display);
    }

    brindle::test::TempDir dir;
    brindle::test::ScopedEnv variables;
    std::unique_ptr<brindle::test::VirtualScreen> xvfb;
    std::unique_ptr<brindle::test::ChildProcess> tray;
    std::unique_ptr<brindle::test::ChildProcess> program;
    Display* display = nullptr;
    XErrorHandler previousHandler = nullptr;
};

TEST_P(TrayHostTest, IconInTheTrayAndTheWidgetInTheNearestCorner) {
    // The installed program: from the build tree it would wait in the "not installed" question.
    const std::string prefix = BRINDLE_INSTALL_PREFIX;
    const std::string build = BRINDLE_BUILD_DIR;
    if (prefix.compare(0, build.size() + 1, build + "/") != 0)
        GTEST_SKIP() << "this build installs into " << prefix << ", outside its tree";
    {
        brindle::test::ChildProcess install({BRINDLE_CMAKE, "--install", build, "--component", "program"});
        ASSERT_EQ(install.wait(), 0);
    }
    const std::string path = (stdfs::path(prefix) / "bin" / "kestrixbr").string();
    // Without an account a plain start opens the login wizard, a window of its own that the click's
    // new window would be confused with; "-silent" starts with the tray alone, as autostart does.
    program = std::make_unique<brindle::test::ChildProcess>(std::vector<std::string>{path, "-silent"});
    ASSERT_TRUE(program->started());
    std::string log;
    bool started = false;
    while (!started) {
        const std::string line = program->readLine(kDeadline);
        if (line.empty())
            break;
        log += line + "\n";
        started = line.find(kStartedLine) != std::string::npos;
    }
    ASSERT_TRUE(started) << log;

    Window icon = 0;
    ASSERT_TRUE(waitUntil([&] { return (icon = embeddedIcon()) != 0; })) << "the tray shows no icon of the program";
    const Geometry iconPlace = geometry(icon);
    EXPECT_EQ(iconPlace.x + iconPlace.width / 2 > kScreenWidth / 2, GetParam().right);
    EXPECT_EQ(iconPlace.y + iconPlace.height / 2 > kScreenHeight / 2, GetParam().bottom);

    const std::set<Window> before = shownWindows();
    ASSERT_NO_FATAL_FAILURE(click(icon));
    Window widget = 0;
    ASSERT_TRUE(waitUntil([&] {
        for (Window shown : shownWindows()) {
            if (before.count(shown) == 0) {
                widget = shown;
                return true;
            }
        }
        return false;
    })) << "a click on the icon showed no window";
    // The window may be placed after it is shown: the place it settles in.
    Geometry place;
    EXPECT_TRUE(waitUntil([&] {
        place = geometry(widget);
        const bool x = GetParam().right ? place.x + place.width == kScreenWidth : place.x == 0;
        const bool y = GetParam().bottom ? place.y + place.height == kScreenHeight : place.y == 0;
        return x && y;
    })) << "the widget is at " << place.x << "," << place.y << " (" << place.width << " x " << place.height
        << "), the icon at " << iconPlace.x << "," << iconPlace.y;
    // Qt's scaling makes the window larger in the X server's pixels, not smaller.
    EXPECT_GE(place.width, 300 * std::stoi(GetParam().scale));
}

INSTANTIATE_TEST_SUITE_P(Corners, TrayHostTest,
                         ::testing::Values(TrayHost{"BottomRight", "bottom", "right", "1", true, true},
                                           TrayHost{"TopLeftScaled", "top", "left", "2", false, false},
                                           TrayHost{"BottomRightScaled", "bottom", "right", "2", true, true}),
                         [](const ::testing::TestParamInfo<TrayHost>& info) { return std::string(info.param.name); });

}  // namespace
