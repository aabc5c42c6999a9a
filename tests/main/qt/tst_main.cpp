// Runs every registered Qt Test class on one QGuiApplication (the platform comes from
// QT_QPA_PLATFORM: minimal under ctest).
#include <QGuiApplication>
#include <QtTest>

#include "tests/main/qt/QtTestRun.h"

int main(int argc, char** argv) {
    QGuiApplication application(argc, argv);
    int failed = 0;
    for (const brindle::test::QtTestFactory& make : brindle::test::qtTests()) {
        const std::unique_ptr<QObject> test = make();
        failed += QTest::qExec(test.get(), argc, argv) != 0 ? 1 : 0;
    }
    return failed == 0 ? 0 : 1;
}
