// Answers the program's QML dialogs as a person would, for tests whose code under test waits in a
// dialog's nested event loop: once the dialog is on screen, the test's callbacks look at it and
// click its buttons (found by object name) or press Escape.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>
#include <QtTest>

#include "core/src/KXRuntimeInstance.h"
#include "core/src/KXSettings.h"
#include "corelib/RVRef.h"
#include "main/qt/KXUIMain.h"
#include "main/src/AppDelegate.h"

namespace brindle::test {

// The program's hub as the code under test reaches it, through the application object. A test
// class derives from it and calls startHub() in initTestCase and stopHub() in cleanupTestCase, so
// a class that is not run makes none.
class HubUnderTest {
protected:
    void startHub() {
        application = new AppDelegate;
        hub = new KXUIMain;
        application->setUIMainForTesting(hub);
        // The hub's exit ends every event loop, the dialogs' nested ones included, for the rest of
        // the run: the tests watch the signal instead.
        QObject::disconnect(hub, &KXUIMain::exit, hub, nullptr);
    }
    void stopHub() {
        application->setUIMainForTesting(nullptr);
        delete hub;
        hub = nullptr;
        delete application;
        application = nullptr;
    }

    // A runtime without modules, handed out by the application object, over a settings file at
    // settingsPath: an account of a server nobody asks and the sync folder syncFolder, made here.
    // Null when the folder or the file cannot be written.
    rv::RVAutoPtr<kx::KXRuntimeInstance> runtimeWithoutModules(const QString& settingsPath, const QString& syncFolder) {
        if (!QDir().mkpath(syncFolder))
            return {};
        kx::KXSettings settings(rv::fs::RVPath(settingsPath.toStdString()));
        settings.setUserName("alice@example.org");
        settings.setUserPass("secret password");
        settings.setServer("https://files.example.org:8443");
        settings.setSyncPath(QDir(syncFolder).absolutePath().toStdString() + "/");
        settings.isRuntimePaused(false);
        if (!settings.serialize())
            return {};
        rv::RVAutoPtr<kx::KXRuntimeInstance> runtime(new kx::KXRuntimeInstance(
            rv::fs::RVPath(settingsPath.toStdString()), rv::RVAutoPtr<kx::KXIContextNotificationListener>(),
            [](kx::KXRuntimeInstance&) {}));
        application->setRuntimeForTesting(runtime);
        return runtime;
    }

    AppDelegate* application = nullptr;
    KXUIMain* hub = nullptr;
};

// What the test does to a dialog once it is shown.
enum class DialogAct { Primary, Secondary, Ternary, Escape };

class DialogDriver {
public:
    // Far beyond what a loaded machine needs to load and show a dialog.
    static constexpr std::chrono::milliseconds kDeadline{60000};

    explicit DialogDriver(std::function<QQmlApplicationEngine*()> engine) : engine(std::move(engine)) {}
    DialogDriver(const DialogDriver&) = delete;
    DialogDriver& operator=(const DialogDriver&) = delete;
    ~DialogDriver() { dropPending(); }

    // Stops waiting for dialogs that never came: a test that expected none ends its wait here, so
    // that its check (which may hold the test's locals) never runs on a later test's dialog.
    void dropPending() {
        for (const QPointer<QTimer>& poll : polls)
            delete poll.data();
        polls.clear();
    }

    // The newest dialog of the engine that is on screen, or null.
    QQuickWindow* shownDialog() const {
        const QList<QObject*> roots = engine()->rootObjects();
        for (auto it = roots.rbegin(); it != roots.rend(); ++it)
            if (auto* window = qobject_cast<QQuickWindow*>(*it);
                window != nullptr && window->isVisible() && window->isExposed())
                return window;
        return nullptr;
    }

    static QQuickItem* item(QQuickWindow* window, const char* name) {
        return window->findChild<QQuickItem*>(QLatin1String(name));
    }

    static void click(QQuickWindow* window, QQuickItem* target) {
        if (target == nullptr) {
            QTest::qFail("no such item in the dialog", __FILE__, __LINE__);
            return;
        }
        // Straight to the window: the minimal platform's screen (240 x 320) would drop a click that
        // lands beyond it, and a dialog is larger than that.
        const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        const QPointF global = window->mapToGlobal(centre.toPoint());
        QMouseEvent press(QEvent::MouseButtonPress, centre, centre, global, Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QCoreApplication::sendEvent(window, &press);
        QMouseEvent release(QEvent::MouseButtonRelease, centre, centre, global, Qt::LeftButton, Qt::NoButton,
                            Qt::NoModifier);
        QCoreApplication::sendEvent(window, &release);
        QCoreApplication::processEvents();
    }

    static void act(QQuickWindow* window, DialogAct what) {
        switch (what) {
            case DialogAct::Primary:
                click(window, item(window, "primaryButton"));
                break;
            case DialogAct::Secondary:
                click(window, item(window, "secondaryButton"));
                break;
            case DialogAct::Ternary:
                click(window, item(window, "ternaryButton"));
                break;
            case DialogAct::Escape: {
                // Qt Test runs the posted events between press and release, so a dialog that the
                // press closes and deletes later is gone before the release: the release goes to it
                // only while it exists, as the window system's would.
                const QPointer<QQuickWindow> shown(window);
                QTest::keyPress(window, Qt::Key_Escape);
                if (!shown.isNull())
                    QTest::keyRelease(window, Qt::Key_Escape);
                break;
            }
        }
    }

    // The button's text, or "<hidden>" when it is not shown.
    static QString buttonText(QQuickWindow* window, const char* name) {
        QQuickItem* button = item(window, name);
        if (button == nullptr || !button->isVisible())
            return QStringLiteral("<hidden>");
        return button->property("text").toString();
    }

    // Runs `inspect` and then `respond` on the next dialog that comes on screen after this call
    // (from a timer of the event loop the waiting code runs). A dialog still open at the deadline
    // is closed, so the waiting code returns and the test fails instead of hanging.
    void whenShown(std::function<void(QQuickWindow*)> inspect, std::function<void(QQuickWindow*)> respond) {
        auto* poll = new QTimer;
        polls.push_back(poll);
        auto clock = std::make_shared<QElapsedTimer>();
        clock->start();
        poll->setInterval(10);
        QObject::connect(poll, &QTimer::timeout, poll, [this, poll, clock, inspect, respond] {
            QQuickWindow* window = shownDialog();
            if (window == nullptr) {
                if (clock->elapsed() > kDeadline.count())
                    poll->deleteLater();
                return;
            }
            poll->stop();
            poll->deleteLater();
            inspect(window);
            respond(window);
            QTimer::singleShot(kDeadline.count(), window, [window] {
                if (window->isVisible())
                    window->close();
            });
        });
        poll->start();
    }

    void whenShown(DialogAct what) {
        whenShown([](QQuickWindow*) {}, [what](QQuickWindow* window) { act(window, what); });
    }

private:
    std::function<QQmlApplicationEngine*()> engine;
    std::vector<QPointer<QTimer>> polls;  // every wait begun; the ended ones are null
};

}  // namespace brindle::test

Q_DECLARE_METATYPE(brindle::test::DialogAct)
