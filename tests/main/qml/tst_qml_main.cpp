// Qt Quick Test runner for the QML components (the tst_*.qml files of this folder): every engine
// gets the program's real helper (with the style of the desktop the environment names) and the
// compiled-in resources, and links of the test scheme "brindletest:" are recorded, never opened.
#include <QDesktopServices>
#include <QQmlContext>
#include <QQmlEngine>
#include <QUrl>
#include <QtQuickTest>

#include "corelib/RVSharedPtr.h"
#include "main/qt/KXResources.h"
#include "main/qt/KXUIHelper.h"
#include "main/qt/KXUIMainWindow.h"
#include "main/qt/X11WMs.h"

class LinkRecorder : public QObject {
    Q_OBJECT
    Q_PROPERTY(QStringList opened READ opened NOTIFY openedChanged)

public:
    QStringList opened() const { return links; }
    Q_INVOKABLE void clear() {
        links.clear();
        emit openedChanged();
    }

public slots:
    void open(const QUrl& url) {
        links << url.toString();
        emit openedChanged();
    }

signals:
    void openedChanged();

private:
    QStringList links;
};

class Setup : public QObject {
    Q_OBJECT

public slots:
    void applicationAvailable() {
        kx::ui::initResources();
        windowManager = kxui::wmfactory();
        kx::ui::KXUIHelper::getInstance()->setStyle(windowManager->style());
        QDesktopServices::setUrlHandler(QStringLiteral("brindletest"), &recorder, "open");
        // The share controls read the permission names of Kestrix.Models.
        kx::ui::KXUIMainWindow::registerQmlTypes();
    }
    void qmlEngineAvailable(QQmlEngine* engine) {
        engine->rootContext()->setContextProperty(QStringLiteral("KXUIHelper"), kx::ui::KXUIHelper::getInstance());
        engine->rootContext()->setContextProperty(QStringLiteral("LinkRecorder"), &recorder);
    }
    void cleanupTestCase() {
        QDesktopServices::unsetUrlHandler(QStringLiteral("brindletest"));
        kx::ui::KXUIHelper::destroyInstance();
        windowManager = rv::RVSharedPtr<X11WMs>();
    }

private:
    LinkRecorder recorder;
    rv::RVSharedPtr<X11WMs> windowManager;
};

QUICK_TEST_MAIN_WITH_SETUP(shell_qml, Setup)

#include "tst_qml_main.moc"
