// The installed program on a virtual X server that the test starts, with a temporary home and
// configuration, driven as a person drives it: clicks and keys go through the X server to the
// program's windows. Where its named items are, the program itself reports (its window report for
// tests, BRINDLE_WINDOW_REPORT_FOR_TESTING); nothing else of it is trusted. Its log is read all
// along, so a program that logs much never blocks on a full pipe. Every process the fixture starts
// it ends by its own pid.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <QImage>

#include "tests/support/ChildProcess.h"
#include "tests/support/VirtualScreen.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitFor.h"

// Last: Xlib's macros (Bool, Status, None) break Qt's headers included after them.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace brindle::test {

// Far beyond what a loaded machine needs to show a window, sign in or sync a few files.
constexpr std::chrono::milliseconds kScreenDeadline{std::chrono::seconds(90)};

// One named item of a window, as the program last reported it.
struct ShownItem {
    unsigned long window = 0;  // the X window that holds it
    std::string path;          // "serverField/field": the names of its named ancestors and its own
    double x = 0;              // in the window
    double y = 0;
    double width = 0;
    double height = 0;
    bool visible = false;
    bool enabled = false;
    bool focus = false;
    std::optional<bool> checked;
    bool busy = false;  // a page stack in its transition
    std::string text;
    int textLength = 0;  // of a password field, whose text is not reported
};

// The program's log, read by a thread of its own as the program writes it.
class ProgramLog {
public:
    explicit ProgramLog(ChildProcess& program) : program_(program), reader_([this] { read(); }) {}
    ProgramLog(const ProgramLog&) = delete;
    ProgramLog& operator=(const ProgramLog&) = delete;
    // The program must have ended (its pipe closed) or be ending.
    ~ProgramLog() {
        done_ = true;
        reader_.join();
    }

    std::string text() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return text_;
    }
    bool has(const std::string& part) const { return text().find(part) != std::string::npos; }
    bool waitFor(const std::string& part) const {
        return brindle::test::waitFor([&] { return has(part); }, kScreenDeadline);
    }

private:
    void read() {
        while (!done_) {
            // A line comes whole: the program writes its log line by line.
            const std::string line = program_.readLine(std::chrono::seconds(1));
            if (line.empty()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                continue;
            }
            std::lock_guard<std::mutex> lock(mutex_);
            text_ += line + "\n";
        }
    }

    ChildProcess& program_;
    mutable std::mutex mutex_;
    std::string text_;  // guarded by mutex_
    std::atomic<bool> done_{false};
    std::thread reader_;
};

class ProgramOnScreen : public ::testing::Test {
protected:
    static constexpr int kScreenWidth = 1024;
    static constexpr int kScreenHeight = 768;

    void SetUp() override {
        std::filesystem::create_directories(home());
        std::filesystem::create_directories(config());
        xvfb = std::make_unique<VirtualScreen>(kScreenWidth, kScreenHeight);
        ASSERT_EQ(xvfb->failure(), "");
        variables.set("DISPLAY", xvfb->display());
        variables.set("HOME", home().string());
        variables.set("XDG_CONFIG_HOME", config().string());
        variables.unset("QT_QPA_PLATFORM");
        variables.unset("WAYLAND_DISPLAY");
        // No session bus: no keyring, no desktop tray; the account stays in the settings file.
        variables.unset("DBUS_SESSION_BUS_ADDRESS");
        variables.unset("QT_SCALE_FACTOR");
        variables.set("BRINDLE_WINDOW_REPORT_FOR_TESTING", reportPath().string());
        // libxkbcommon-x11's bounded strndup, as for the program's other tests. No leak check: the
        // windows load Mesa's software driver, which is unloaded before the check with what it still
        // holds, and that can no longer be told from a leak of ours (the screenshot tests keep the
        // driver loaded in their own process; here the process is the program). Memory errors still
        // end the program; what the sanitizers find goes to files the test shows when it fails.
        variables.set("ASAN_OPTIONS", "detect_leaks=0:log_path=" + (dir.path() / "sanitizer").string());
        variables.set("UBSAN_OPTIONS", "print_stacktrace=1:log_path=" + (dir.path() / "sanitizer").string());
        variables.set("LSAN_OPTIONS", "suppressions=" BRINDLE_XCB_LEAKS);
        display = XOpenDisplay(xvfb->display().c_str());
        ASSERT_NE(display, nullptr);
        ASSERT_NO_FATAL_FAILURE(installProgram());
    }
    void TearDown() override {
        if (HasFailure() && program)
            ADD_FAILURE() << "the program's log:\n" << log->text() << "\nits windows on screen:\n" << shownWindows();
        endProgram();
        if (display != nullptr)
            XCloseDisplay(display);
        display = nullptr;
        xvfb.reset();
        EXPECT_EQ(sanitizerReports(), "");
    }

    std::filesystem::path home() const { return dir.path() / "home"; }
    std::filesystem::path config() const { return dir.path() / "config"; }
    std::filesystem::path appFolder() const { return config() / "Kestrix" / "Brindle"; }
    std::filesystem::path reportPath() const { return dir.path() / "windows.json"; }
    // The standard error of the program's processes: Qt's and QML's warnings.
    std::filesystem::path errorPath() const { return dir.path() / "stderr.txt"; }

    // Starts the program with `arguments` in `folder`; the first start of a test is the one
    // `program` and `log` follow, later ones are returned.
    std::unique_ptr<ChildProcess> start(const std::filesystem::path& folder, std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), {"env", "-C", folder.string(), programPath});
        return std::make_unique<ChildProcess>(arguments, std::string(), std::string(), errorPath().string());
    }
    void startProgram(const std::vector<std::string>& arguments = {}) {
        program = start(home(), arguments);
        ASSERT_TRUE(program->started());
        log = std::make_unique<ProgramLog>(*program);
    }
    // Hands "-quit" to the program and waits for both to end; the program's exit code. Its windows
    // go before what they bind to: no QML binding fails on the way out.
    int quitProgram() {
        std::unique_ptr<ChildProcess> quitter = start(home(), {"-quit"});
        EXPECT_EQ(quitter->wait(), 0);
        const int code = program->wait();
        std::ifstream in(errorPath());
        for (std::string line; std::getline(in, line);)
            EXPECT_EQ(line.find("TypeError"), std::string::npos) << line;
        return code;
    }
    void endProgram() {
        if (!program)
            return;
        program->stop();
        log.reset();
        program.reset();
    }

    // The program's windows and their named items as it last wrote them (empty while it wrote none).
    nlohmann::json report() const {
        std::ifstream in(reportPath());
        std::stringstream text;
        text << in.rdbuf();
        const nlohmann::json parsed = nlohmann::json::parse(text.str(), nullptr, false);
        return parsed.is_object() ? parsed : nlohmann::json::object();
    }
    // The item of that path (or ending in "/" + path) in the window `window` on screen (by object
    // name; "" for any) that is visible itself; none when there is no such item. With `hidden`, the
    // window may be one the program keeps off the screen (the tray's widget).
    std::optional<ShownItem> shown(const std::string& window, const std::string& path, bool hidden = false) const {
        std::vector<ShownItem> items = itemsIn(report(), window, path, hidden);
        return items.empty() ? std::nullopt : std::optional<ShownItem>(items.front());
    }
    // Every such item; every visible named item for an empty path.
    std::vector<ShownItem> allShown(const std::string& window, const std::string& path, bool hidden = false) const {
        return itemsIn(report(), window, path, hidden);
    }
    // The same in one report read before: what a test decides on must come from one report.
    static std::vector<ShownItem> itemsIn(const nlohmann::json& report, const std::string& window,
                                          const std::string& path, bool hidden = false) {
        std::vector<ShownItem> found;
        const nlohmann::json windows = report.value("windows", nlohmann::json::array());
        for (const nlohmann::json& each : windows) {
            const bool onScreen = each.value("visible", false) && each.value("exposed", false);
            if ((!onScreen && !hidden) || each.value("id", 0UL) == 0)
                continue;
            if (!window.empty() && each.value("name", "") != window)
                continue;
            for (const nlohmann::json& entry : each.value("items", nlohmann::json::array())) {
                const std::string itemPath = entry.value("path", "");
                const bool named = path.empty() || itemPath == path || (itemPath.size() > path.size() &&
                                                        itemPath.compare(itemPath.size() - path.size() - 1,
                                                                         std::string::npos, "/" + path) == 0);
                if (!named || !entry.value("visible", false))
                    continue;
                ShownItem item;
                item.window = each.value("id", 0UL);
                item.path = itemPath;
                item.x = entry.value("x", 0.0);
                item.y = entry.value("y", 0.0);
                item.width = entry.value("width", 0.0);
                item.height = entry.value("height", 0.0);
                item.visible = true;
                item.enabled = entry.value("enabled", false);
                item.focus = entry.value("focus", false);
                if (entry.contains("checked"))
                    item.checked = entry.value("checked", false);
                item.busy = entry.value("busy", false);
                item.text = entry.value("text", "");
                item.textLength = entry.value("textLength", 0);
                found.push_back(item);
            }
        }
        return found;
    }
    // Waits until an item of that path is shown for which `condition` holds; the item as it then was.
    std::optional<ShownItem> waitShown(const std::string& window, const std::string& path,
                                       const std::function<bool(const ShownItem&)>& condition =
                                           [](const ShownItem&) { return true; }) const {
        std::optional<ShownItem> item;
        const bool held = brindle::test::waitFor(
            [&] {
                for (const ShownItem& each : allShown(window, path))
                    if (condition(each)) {
                        item = each;
                        return true;
                    }
                return false;
            },
            kScreenDeadline);
        return held ? item : std::nullopt;
    }
    // The pointer moved onto the middle of the item, then a press and release of the left button
    // there, as the X server delivers them to the window that holds it. Each click comes a second
    // after the one before: two clicks at one time would be a double click.
    void click(const ShownItem& item) {
        const int x = static_cast<int>(item.x + item.width / 2);
        const int y = static_cast<int>(item.y + item.height / 2);
        int rootX = 0;
        int rootY = 0;
        Window child = 0;
        XTranslateCoordinates(display, item.window, DefaultRootWindow(display), x, y, &rootX, &rootY, &child);
        eventTime += kClickSpacingMs;
        XEvent motion{};
        motion.xmotion.type = MotionNotify;
        motion.xmotion.display = display;
        motion.xmotion.window = item.window;
        motion.xmotion.root = DefaultRootWindow(display);
        motion.xmotion.time = eventTime;
        motion.xmotion.x = x;
        motion.xmotion.y = y;
        motion.xmotion.x_root = rootX;
        motion.xmotion.y_root = rootY;
        motion.xmotion.same_screen = True;
        ASSERT_NE(XSendEvent(display, item.window, True, PointerMotionMask, &motion), 0);
        for (int type : {ButtonPress, ButtonRelease}) {
            XEvent event{};
            event.xbutton.type = type;
            event.xbutton.display = display;
            event.xbutton.window = item.window;
            event.xbutton.root = DefaultRootWindow(display);
            event.xbutton.time = ++eventTime;
            event.xbutton.x = x;
            event.xbutton.y = y;
            event.xbutton.x_root = rootX;
            event.xbutton.y_root = rootY;
            event.xbutton.button = Button1;
            event.xbutton.state = type == ButtonRelease ? Button1Mask : 0;
            event.xbutton.same_screen = True;
            ASSERT_NE(XSendEvent(display, item.window, True, type == ButtonPress ? ButtonPressMask : ButtonReleaseMask,
                                 &event),
                      0);
        }
        XFlush(display);
    }
    // Waits for the item to be shown and enabled in a window that has settled: no page stack in its
    // transition (which takes the clicks itself), and nothing of the window changed for a while, as
    // a page stack starts its transition a frame after the page is there. The item as it then is.
    std::optional<ShownItem> waitReady(const std::string& window, const std::string& path) const {
        std::optional<ShownItem> item;
        std::string before;
        auto since = std::chrono::steady_clock::now();
        const bool ready = brindle::test::waitFor(
            [&] {
                const nlohmann::json snapshot = report();
                const std::string now = windowReport(snapshot, window);
                if (now != before) {
                    before = now;
                    since = std::chrono::steady_clock::now();
                    return false;
                }
                if (std::chrono::steady_clock::now() - since < kSettleTime)
                    return false;
                for (const ShownItem& other : itemsIn(snapshot, window, ""))
                    if (other.busy)
                        return false;
                const std::vector<ShownItem> found = itemsIn(snapshot, window, path);
                if (found.empty() || !found.front().enabled)
                    return false;
                item = found.front();
                return true;
            },
            kScreenDeadline);
        return ready ? item : std::nullopt;
    }
    // The report of the visible windows of that object name ("" for any), as text.
    static std::string windowReport(const nlohmann::json& report, const std::string& window) {
        std::string text;
        for (const nlohmann::json& each : report.value("windows", nlohmann::json::array()))
            if (each.value("visible", false) && (window.empty() || each.value("name", "") == window))
                text += each.dump();
        return text;
    }
    // Waits until the item is ready, then clicks it; fails the test when it never is.
    void clickWhenReady(const std::string& window, const std::string& path) {
        const std::optional<ShownItem> item = waitReady(window, path);
        ASSERT_TRUE(item) << path << " of " << window << " is never shown enabled";
        click(*item);
    }
    // Clicks into the text field and types `text` into it key by key, as the keyboard sends it to
    // the window that has the input focus (the window manager's part is done here: the focus).
    void typeInto(const std::string& window, const std::string& field, const std::string& text) {
        const std::optional<ShownItem> item = waitReady(window, field);
        ASSERT_TRUE(item) << field << " of " << window << " is never shown";
        XSetInputFocus(display, item->window, RevertToParent, CurrentTime);
        click(*item);
        ASSERT_TRUE(waitShown(window, field + "/field", [](const ShownItem& i) { return i.focus; }))
            << field << " never takes the focus";
        for (char c : text) {
            const KeySym symbol = static_cast<KeySym>(static_cast<unsigned char>(c));
            const KeyCode code = XKeysymToKeycode(display, symbol);
            ASSERT_NE(code, 0) << "no key for '" << c << "'";
            const unsigned int state = XkbKeycodeToKeysym(display, code, 0, 0) == symbol ? 0 : ShiftMask;
            for (int type : {KeyPress, KeyRelease}) {
                XEvent event{};
                event.xkey.type = type;
                event.xkey.display = display;
                event.xkey.window = item->window;
                event.xkey.root = DefaultRootWindow(display);
                event.xkey.time = ++eventTime;
                event.xkey.state = state;
                event.xkey.keycode = code;
                event.xkey.same_screen = True;
                ASSERT_NE(XSendEvent(display, item->window, True, type == KeyPress ? KeyPressMask : KeyReleaseMask,
                                     &event),
                          0);
            }
        }
        XFlush(display);
    }

    // Saves what the screen shows under build/screenshots/ and returns it.
    QImage screenshot(const std::string& name) {
        XImage* grab = XGetImage(display, DefaultRootWindow(display), 0, 0, kScreenWidth, kScreenHeight, AllPlanes,
                                 ZPixmap);
        if (grab == nullptr) {
            ADD_FAILURE() << "cannot grab the screen";
            return QImage();
        }
        QImage image(kScreenWidth, kScreenHeight, QImage::Format_RGB32);
        for (int y = 0; y < kScreenHeight; ++y)
            for (int x = 0; x < kScreenWidth; ++x)
                image.setPixel(x, y, static_cast<QRgb>(XGetPixel(grab, x, y)) | 0xFF000000U);
        XDestroyImage(grab);
        const std::filesystem::path folder = std::filesystem::path(BRINDLE_BUILD_DIR) / "screenshots";
        std::filesystem::create_directories(folder);
        const std::filesystem::path file = folder / (name + ".png");
        EXPECT_TRUE(image.save(QString::fromStdString(file.string()))) << file;
        return image;
    }

    // The windows on screen with their visible named items, one line each, for a failure's message.
    std::string shownWindows() const {
        std::string text;
        for (const nlohmann::json& each : report().value("windows", nlohmann::json::array())) {
            if (!each.value("visible", false))
                continue;
            text += each.value("name", "") + " (" + each.value("title", "") + ")" +
                    (each.value("active", false) ? " active" : "") + ", focus on " + each.value("focus", "") + ":\n";
            for (const nlohmann::json& entry : each.value("items", nlohmann::json::array()))
                if (entry.value("visible", false))
                    text += "  " + entry.value("path", "") + " " + std::to_string(int(entry.value("x", 0.0))) + "," +
                            std::to_string(int(entry.value("y", 0.0))) + " " + std::to_string(int(entry.value("width", 0.0))) +
                            "x" + std::to_string(int(entry.value("height", 0.0))) + (entry.contains("text") ? " \"" + entry.value("text", "") + "\"" : "") +
                            (entry.value("enabled", false) ? "" : " disabled") +
                            (entry.value("busy", false) ? " busy" : "") + "\n";
        }
        return text;
    }

    // What the sanitizers wrote in the program's processes.
    std::string sanitizerReports() const {
        std::string reports;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
            if (entry.path().filename().string().rfind("sanitizer", 0) == 0) {
                std::ifstream in(entry.path());
                std::stringstream text;
                text << in.rdbuf();
                reports += entry.path().string() + ":\n" + text.str();
            }
        return reports;
    }

    TempDir dir;
    ScopedEnv variables;
    std::unique_ptr<VirtualScreen> xvfb;
    // The X time of the events the test sends, in milliseconds: made up, but growing as real time does.
    static constexpr Time kClickSpacingMs = 1000;
    // How long a window stays unchanged before the test takes it as settled: many frames.
    static constexpr std::chrono::milliseconds kSettleTime{1000};
    Time eventTime = 1;
    Display* display = nullptr;
    std::string programPath;
    std::unique_ptr<ChildProcess> program;
    std::unique_ptr<ProgramLog> log;

private:
    // Installs the program as `make run` does; skips the test for a build whose prefix lies outside
    // its tree, which a test must not install into. From the build tree the program would wait in
    // the "not installed" question.
    void installProgram() {
        const std::string prefix = BRINDLE_INSTALL_PREFIX;
        const std::string build = BRINDLE_BUILD_DIR;
        if (prefix.compare(0, build.size() + 1, build + "/") != 0)
            GTEST_SKIP() << "this build installs into " << prefix << ", outside its tree; `make` configures a "
                         << "prefix below build/";
        ChildProcess install({BRINDLE_CMAKE, "--install", build, "--component", "program"});
        ASSERT_EQ(install.wait(), 0);
        programPath = (std::filesystem::path(prefix) / "bin" / "kestrixbr").string();
        ASSERT_TRUE(std::filesystem::exists(programPath));
    }
};

}  // namespace brindle::test
