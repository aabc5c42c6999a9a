// The notification bridge as the program builds it (its conflict solver, the hub the facades
// reach, the QML helper) on a QApplication for the length of one test, with a recorder in the GUI
// thread that writes down every signal of the hub and of the bridge in the order they arrive.
// Headless on the "minimal" platform: Debian's "offscreen" platform leaks its screen when the
// application ends, which LeakSanitizer would report.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QtTest/QTest>

#include <chrono>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "main/qt/KXUIConflictSolver.h"
#include "main/qt/KXUIHelper.h"
#include "main/qt/KXUIMain.h"
#include "main/src/AppDelegate.h"
#include "main/src/KXMetaTypes.h"
#include "main/src/KXQtNotification.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"

namespace brindle::test {

// Far beyond what a loaded machine needs: a failing wait is a fault, not a slow machine.
constexpr std::chrono::seconds kBridgeDeadline{60};

inline bool onGuiThread(const QObject& object) { return object.thread() == QCoreApplication::instance()->thread(); }

// A row as the recorder writes it: path, state, progress and whether it lives in the GUI thread.
inline std::string describe(const KXDataModelItemPtr& item) {
    std::ostringstream text;
    text << item->filepath().toStdString() << ':' << item->getSyncState() << ':' << item->syncPercent() << ':'
         << (onGuiThread(*item) ? "gui" : "elsewhere");
    return text.str();
}

class BridgeFixture : public ::testing::Test {
protected:
    void SetUp() override {
        variables.set("QT_QPA_PLATFORM", "minimal");
        application = std::make_unique<QApplication>(argc, argv);
        // As the program: a closed question is no reason to end the event loop.
        application->setQuitOnLastWindowClosed(false);
        kx::ui::registerItemMetaType();
        // No catalogue: the texts stay in their source language.
        KXUIMain::setTranslationFoldersForTesting(dir.str() + "none/", dir.str() + "none/");
        kx::ui::KXUIHelper::getInstance();
        delegate = std::make_unique<AppDelegate>();
        hub = std::make_unique<KXUIMain>();
        delegate->setUIMainForTesting(hub.get());
        bridge = new KXQtNotification(std::make_unique<kx::ui::KXUIConflictSolver>());
        recordSignals();
    }
    void TearDown() override {
        bridge = nullptr;
        delegate->setUIMainForTesting(nullptr);
        QCoreApplication::sendPostedEvents();
        hub.reset();
        delegate.reset();
        KXUIMain::setTranslationFoldersForTesting("", "");
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        application.reset();
    }

    // Runs `body` on a thread of its own, as the runtime calls the bridge, then delivers what it
    // posted to the GUI thread.
    void onRuntimeThread(const std::function<void()>& body) {
        std::thread runtimeThread(body);
        runtimeThread.join();
        QCoreApplication::sendPostedEvents();
    }

    void add(std::string event) { events.push_back(std::move(event)); }

    brindle::test::ScopedEnv variables;
    brindle::test::TempDir dir;
    int argc = 1;
    char name[16] = "main_tests";
    char* argv[2] = {name, nullptr};
    std::unique_ptr<QApplication> application;
    std::unique_ptr<AppDelegate> delegate;
    std::unique_ptr<KXUIMain> hub;
    rv::RVAutoPtr<KXQtNotification> bridge;
    std::vector<std::string> events;  // GUI thread, in the order of arrival

private:
    void recordSignals() {
        KXUIMain* h = hub.get();
        QObject* context = h;
        QObject::connect(h, &KXUIMain::showTrayBaloon, context,
                         [this](const std::string& title, const std::string& message, bool force) {
                             add("balloon:" + title + ":" + message + (force ? ":forced" : ""));
                         });
        QObject::connect(h, &KXUIMain::showYesNoDialog, context,
                         [this](const std::string& title, const std::string&, const std::string&, const std::string&) {
                             add("question:" + title);
                             return false;
                         });
        QObject::connect(h, &KXUIMain::exit, context, [this](int code) { add("exit:" + std::to_string(code)); });
        QObject::connect(h, &KXUIMain::networkChanged, context,
                         [this](bool connected) { add(std::string("networkChanged:") + (connected ? "1" : "0")); });
        QObject::connect(h, &KXUIMain::runtimeStarting, context, [this] { add("runtimeStarting"); });
        QObject::connect(h, &KXUIMain::runtimeStarted, context, [this] { add("runtimeStarted"); });
        QObject::connect(h, &KXUIMain::runtimeSuspending, context, [this] { add("runtimeSuspending"); });
        QObject::connect(h, &KXUIMain::runtimeSuspended, context, [this] { add("runtimeSuspended"); });
        QObject::connect(h, &KXUIMain::progressStart, context, [this] { add("progressStart"); });
        QObject::connect(h, &KXUIMain::progressEnd, context, [this] { add("progressEnd"); });
        const auto item = [this, context](auto signal, auto* sender, const char* event) {
            QObject::connect(sender, signal, context,
                             [this, event](const KXDataModelItemPtr& row) { add(event + (":" + describe(row))); });
        };
        item(&KXUIMain::beginItemChanged, h, "begin");
        item(&KXUIMain::progressItemChanged, h, "progress");
        item(&KXUIMain::endItemChanged, h, "end");
        item(&KXUIMain::directoryCreated, h, "directoryCreated");
        item(&KXUIMain::directoryDeleted, h, "directoryDeleted");
        item(qOverload<KXDataModelItemPtr>(&KXQtNotification::itemChanged), bridge.get(), "trayItemChanged");
        item(qOverload<KXDataModelItemPtr>(&KXQtNotification::itemDeleted), bridge.get(), "trayItemDeleted");
        QObject::connect(bridge.get(), &KXQtNotification::totalProgressChanged, context,
                         [this](double value, qlonglong remaining) {
                             std::ostringstream text;
                             text << "total:" << value << ":" << remaining;
                             add(text.str());
                         });
    }
};

// Answers modal message boxes as a person would: a timer in the GUI thread finds the active modal
// window, notes what it shows and presses the button with the given text (empty: the Return key,
// which takes the default button).
class BoxAnswerer {
public:
    struct Seen {
        std::string title;
        std::string text;
        std::vector<std::string> buttons;
        std::string defaultButton;
    };

    explicit BoxAnswerer(std::string button) : button(std::move(button)) {
        QObject::connect(&timer, &QTimer::timeout, [this] { look(); });
        timer.start(20);
    }

    std::vector<Seen> seen;  // GUI thread

private:
    void look() {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr || !box->isVisible() || box == last)
            return;
        last = box;
        Seen one{box->windowTitle().toStdString(), box->text().toStdString(), {}, {}};
        QAbstractButton* chosen = nullptr;
        for (QAbstractButton* each : box->buttons()) {
            one.buttons.push_back(each->text().toStdString());
            if (each->text().toStdString() == button)
                chosen = each;
        }
        if (box->defaultButton() != nullptr)
            one.defaultButton = box->defaultButton()->text().toStdString();
        seen.push_back(one);
        if (button.empty())
            QTest::keyClick(box, Qt::Key_Return);
        else if (chosen != nullptr)
            chosen->click();
    }

    std::string button;
    QPointer<QMessageBox> last;  // seen already: each box is noted once
    QTimer timer;
};

}  // namespace brindle::test
