// The QML helper: byte amounts as text, the build date, the compositing answer off X11, the
// connectivity flag set from another thread, and one instance at a time with its profile.
#include <QGuiApplication>
#include <QPointer>
#include <QSignalSpy>
#include <QtTest>

#include <thread>

#include "main/qt/KXUIHelper.h"
#include "tests/main/qt/QtTestRun.h"

namespace {

using kx::ui::KXUIHelper;

class KXUIHelperTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls this after each test function and each data row, so every one starts with a
    // fresh helper and no connectivity flag left from the one before. It also runs after tests
    // that never made a helper, such as buildDate.
    void cleanup() { KXUIHelper::destroyInstance(); }

    void capacityText_data() {
        QTest::addColumn<qlonglong>("kib");
        QTest::addColumn<bool>("zeroToInf");
        QTest::addColumn<QString>("text");
        const QString infinity = QString(QChar(0x221E));
        // Amounts are in KiB, and the unit changes at powers of 1024: 1024 for MB, 1048576 for GB,
        // 1073741824 for TB. Each pair of "last" and "first" rows sits on both sides of one such
        // limit.
        QTest::newRow("negative") << -5LL << false << "- B";
        QTest::newRow("zero as infinity") << 0LL << true << infinity;
        QTest::newRow("zero") << 0LL << false << "0 kB";
        QTest::newRow("last kB") << 1023LL << false << "1023 kB";
        QTest::newRow("first MB") << 1024LL << false << "1.00 MB";
        QTest::newRow("one and a half MB") << 1536LL << false << "1.50 MB";
        // The unit is chosen from the exact amount before rounding: 1048575 / 1024 is 1023.999,
        // still MB, and two decimals turn it into 1024.00.
        QTest::newRow("last MB") << 1048575LL << false << "1024.00 MB";
        QTest::newRow("first GB") << 1048576LL << false << "1.00 GB";
        QTest::newRow("2.5 GB ignores zeroToInf") << 2621440LL << true << "2.50 GB";
        QTest::newRow("last GB") << 1073741823LL << false << "1024.00 GB";
        QTest::newRow("first TB") << 1073741824LL << false << "1.00 TB";
        QTest::newRow("last TB") << 1099511627775LL << false << "1024.00 TB";
        // 1024 TB and more is shown as infinity even when zeroToInf is false.
        QTest::newRow("beyond") << 1099511627776LL << false << infinity;
    }
    void capacityText() {
        QFETCH(qlonglong, kib);
        QFETCH(bool, zeroToInf);
        QFETCH(QString, text);
        QCOMPARE(KXUIHelper::getInstance()->numToCapacityString(kib, zeroToInf), text);
        // Calls once more without the second argument, which pins its default to false.
        if (!zeroToInf)
            QCOMPARE(KXUIHelper::getInstance()->numToCapacityString(kib), text);
    }

    void buildDate_data() {
        QTest::addColumn<QString>("compilerDate");
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("text");
        QTest::newRow("two-digit day") << "Dec 17 2025" << "yyyy-MM-dd" << "2025-12-17";
        // The compiler's __DATE__ pads a one-digit day with a blank, so there are two blanks
        // before the 5 and the parser has to accept both forms.
        QTest::newRow("day padded with a blank") << "Jan  5 2024" << "yyyy-MM-dd" << "2024-01-05";
        QTest::newRow("another format") << "Mar  9 2023" << "dd.MM.yyyy" << "09.03.2023";
        QTest::newRow("no such day") << "Feb 30 2024" << "yyyy-MM-dd" << "";
        QTest::newRow("not a date") << "sometime" << "yyyy-MM-dd" << "";
    }
    void buildDate() {
        QFETCH(QString, compilerDate);
        QFETCH(QString, format);
        QFETCH(QString, text);
        QCOMPARE(KXUIHelper::formatBuildDate(compilerDate, format), text);
    }

    void buildDateOfThisProgram() {
        const QString date = KXUIHelper::getInstance()->getBuildDate();
        // A date that cannot be parsed becomes an empty text, which is no valid date, so this also
        // shows that the compiler's own date was understood.
        QVERIFY(QDate::fromString(date, QStringLiteral("yyyy-MM-dd")).isValid());
    }

    void namesAndPlatform() {
        KXUIHelper* helper = KXUIHelper::getInstance();
        QCOMPARE(helper->getAppName(), QStringLiteral("Kestrix Brindle"));
        QCOMPARE(helper->getAppTitle(), QStringLiteral("Kestrix Brindle Velmont 2 Update 1"));
        QCOMPARE(helper->getVersionString(), QStringLiteral("13.0.1"));
        QCOMPARE(helper->getVersionName(), QStringLiteral("Velmont 2 Update 1"));
        QCOMPARE(helper->property("platform").toInt(), 5);
        QCOMPARE(helper->property("forceTr").toString(), QString());
    }

    // There is no X11 connection to ask here, whatever DISPLAY says: no compositing, no shadows.
    void noCompositingOffX11() {
        // Guards the premise: on the xcb platform the answer would depend on the display the test
        // happens to run on.
        QVERIFY(QGuiApplication::platformName() != QLatin1String("xcb"));
        QCOMPARE(KXUIHelper::getInstance()->compositingEnabled(), false);
    }

    void connectivityFromAnotherThreadSignalsChangesOnly() {
        KXUIHelper* helper = KXUIHelper::getInstance();
        QSignalSpy changed(helper, &KXUIHelper::internetConnectedChanged);
        std::thread reporter([helper] {
            helper->setInternetConnected(true);
            helper->setInternetConnected(true);
            helper->setInternetConnected(false);
        });
        // The spy records in the thread that emits, so the count may be read only after the join.
        // No events are processed here, so a signal queued for later would not be counted.
        reporter.join();
        QCOMPARE(changed.count(), 2);
        QCOMPARE(changed.at(0).at(0).toBool(), true);
        QCOMPARE(changed.at(1).at(0).toBool(), false);
        QCOMPARE(helper->internetConnected(), false);
    }

    // A restart makes a new helper with a new profile; the old profile goes with the old helper.
    void oneInstanceAtATime() {
        KXUIHelper* first = KXUIHelper::getInstance();
        QCOMPARE(KXUIHelper::getInstance(), first);
        QVERIFY(first->profile() != nullptr);
        QCOMPARE(first->profile()->parent(), first);
        // Moves the flag off its initial value, so that the false read from the second helper
        // shows a new state and not a value carried over.
        first->setInternetConnected(true);
        // The pointer clears itself when the profile is deleted. Comparing the addresses of the
        // old and new objects would prove nothing, as memory can be reused.
        const QPointer<kx::KXKestrixUserProfileModel> profile(first->profile());
        KXUIHelper::destroyInstance();
        QVERIFY(profile.isNull());
        KXUIHelper* second = KXUIHelper::getInstance();
        QVERIFY(second->profile() != nullptr);
        QCOMPARE(second->internetConnected(), false);
        QCOMPARE(second->style(), nullptr);
    }
};

}  // namespace

BRINDLE_QT_TEST(KXUIHelperTest)

#include "tst_KXUIHelper.moc"
