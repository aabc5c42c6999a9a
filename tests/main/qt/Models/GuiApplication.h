// A QGuiApplication for the length of one test, for what needs the GUI thread's event loop (items
// handed over from other threads, deferred deletes; QTest::qWaitFor runs both while it waits).
// Headless on the "minimal" platform: Debian's "offscreen" platform leaks its screen when the
// application ends, which LeakSanitizer would report.
#pragma once

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>

#include <memory>

#include "tests/support/ScopedEnv.h"

namespace brindle::test {

class GuiApplication {
public:
    GuiApplication() {
        variables.set("QT_QPA_PLATFORM", "minimal");
        application = std::make_unique<QGuiApplication>(argc, argv);
    }
    ~GuiApplication() {
        // Deletes asked for in the test's last moments are carried out before the loop goes.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        application.reset();
    }

private:
    ScopedEnv variables;
    int argc = 1;
    char name[16] = "main_tests";
    char* argv[2] = {name, nullptr};
    std::unique_ptr<QGuiApplication> application;
};

// A QApplication for what needs widgets (the hub's tray icon) or draws QML windows: on the
// "offscreen" platform, drawn by Qt Quick's software renderer. That platform keeps its screen past
// the application's end; the binary's leak suppressions name it.
class WidgetsApplication {
public:
    WidgetsApplication() {
        variables.set("QT_QPA_PLATFORM", "offscreen");
        variables.set("QT_QUICK_BACKEND", "software");
        application = std::make_unique<QApplication>(argc, argv);
    }
    ~WidgetsApplication() {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        application.reset();
    }

private:
    ScopedEnv variables;
    int argc = 1;
    char name[16] = "main_tests";
    char* argv[2] = {name, nullptr};
    std::unique_ptr<QApplication> application;
};

}  // namespace brindle::test
