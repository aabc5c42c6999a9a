// Runs the registered Qt Test classes of the dialog tests on one QApplication (offscreen under
// ctest, drawn by Qt Quick's software renderer). A widgets application: with QtWidgets in the
// build, Qt Test's mouse and key helpers take the application for one. BRINDLE_QT_TEST_CLASS names
// the one class to run, so that ctest runs each class as a test of its own, within its own time.
#include <QApplication>
#include <QByteArray>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QtTest>

#include "tests/main/qt/QtTestRun.h"

namespace {

bool named(const QObject& test, const QByteArray& wanted) {
    const QByteArray name(test.metaObject()->className());
    return name == wanted || name.endsWith("::" + wanted);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    // No OpenGL offscreen: without a backend chosen in the environment, the software renderer.
    if (QQuickWindow::sceneGraphBackend().isEmpty())
        QQuickWindow::setSceneGraphBackend(QSGRendererInterface::Software);
    const QByteArray wanted = qgetenv("BRINDLE_QT_TEST_CLASS");
    int failed = 0;
    int ran = 0;
    for (const brindle::test::QtTestFactory& make : brindle::test::qtTests()) {
        const std::unique_ptr<QObject> test = make();
        if (!wanted.isEmpty() && !named(*test, wanted))
            continue;
        ++ran;
        failed += QTest::qExec(test.get(), argc, argv) != 0 ? 1 : 0;
    }
    if (ran == 0) {
        // A renamed class must not pass as a test that ran nothing.
        qCritical("No Qt Test class named %s", wanted.constData());
        return 1;
    }
    return failed == 0 ? 0 : 1;
}
