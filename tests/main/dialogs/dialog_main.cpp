// Runs every registered Qt Test class of the dialog tests on one QApplication (offscreen under
// ctest, drawn by Qt Quick's software renderer). A widgets application: with QtWidgets in the
// build, Qt Test's mouse and key helpers take the application for one.
#include <QApplication>
#include <QtTest>

#include "tests/main/qt/QtTestRun.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    int failed = 0;
    for (const brindle::test::QtTestFactory& make : brindle::test::qtTests()) {
        const std::unique_ptr<QObject> test = make();
        failed += QTest::qExec(test.get(), argc, argv) != 0 ? 1 : 0;
    }
    return failed == 0 ? 0 : 1;
}
