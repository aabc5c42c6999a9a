// The window-manager description for each desktop the environment names, and who owns its style.
#include <QPointer>
#include <QSignalSpy>
#include <QtTest>

#include "corelib/platform/RVDesktops.h"
#include "main/qt/X11WMs.h"
#include "tests/main/qt/QtTestRun.h"

namespace {

using rv::platform::desktops::RVDesktops;

class KXUIStyleTest : public QObject {
    Q_OBJECT

private slots:
    // The variable belongs to the whole process, so it is removed after each row to keep it from
    // later tests and test classes.
    void cleanup() { qunsetenv("XDG_CURRENT_DESKTOP"); }

    void desktopChoosesTheButtons_data() {
        QTest::addColumn<QByteArray>("desktop");  // empty: the variable is not set
        QTest::addColumn<int>("type");
        QTest::addColumn<bool>("onTheRight");
        QTest::newRow("KDE") << QByteArray("KDE") << RVDesktops::kKde << true;
        QTest::newRow("XFCE") << QByteArray("XFCE") << RVDesktops::kXfce << true;
        QTest::newRow("GNOME") << QByteArray("GNOME") << RVDesktops::kGnome << false;
        QTest::newRow("Unity") << QByteArray("Unity") << RVDesktops::kUnity << false;
        QTest::newRow("unset") << QByteArray() << RVDesktops::kUnknownDesktop << false;
        // A desktop that is not recognised gets the same type and left-hand buttons as no desktop
        // at all, but its name still appears in the description.
        QTest::newRow("unknown desktop") << QByteArray("LXQt") << RVDesktops::kUnknownDesktop << false;
    }
    void desktopChoosesTheButtons() {
        QFETCH(QByteArray, desktop);
        QFETCH(int, type);
        QFETCH(bool, onTheRight);
        if (desktop.isEmpty())
            qunsetenv("XDG_CURRENT_DESKTOP");
        else
            qputenv("XDG_CURRENT_DESKTOP", desktop);

        // The environment has to be set before this call, since the description is made from the
        // desktop it names.
        const rv::RVSharedPtr<X11WMs> description = kxui::wmfactory();
        QCOMPARE(description->type(), type);
        QCOMPARE(description->themeName(), std::string("universal"));
        if (!desktop.isEmpty())
            QVERIFY(description->description().find("(" + desktop.toStdString() + ")") != std::string::npos);
        // The style belongs to the description, so the reference holds only while that pointer is
        // alive.
        const kx::ui::KXUIStyle& style = *description->style();
        QCOMPARE(style.buttonsType(), QStringLiteral("unity/"));
        QCOMPARE(style.buttonsOnTheRight(), onTheRight);
        QCOMPARE(style.buttonsHoverAll(), false);
        QCOMPARE(style.buttonsSize(), 20);
        QCOMPARE(style.buttonsMargin(), 6);
        // Reads the value by property name, the way QML does, to tie the property to its getter.
        QCOMPARE(style.property("buttonsOnTheRight").toBool(), onTheRight);
    }

    // A restart installs a new description; the one it replaces takes its style with it.
    void releasedDescriptionTakesItsStyle() {
        rv::RVSharedPtr<X11WMs> description = kxui::wmfactory();
        const QPointer<kx::ui::KXUIStyle> style(description->style());
        // Shares ownership through the base class: dropping the first pointer must leave the style
        // alive, and clearing this last one must destroy the full object, style included.
        rv::RVSharedPtr<rv::platform::desktops::RVIWindowManagerBase> installed(description);
        description = rv::RVSharedPtr<X11WMs>();
        QVERIFY(!style.isNull());
        installed = nullptr;
        QVERIFY(style.isNull());
    }

    void settersSignalOnlyChanges() {
        kx::ui::KXUIStyle style;
        QSignalSpy changed(&style, &kx::ui::KXUIStyle::styleChanged);
        // Each setter runs twice with one value: the first call changes the default and signals,
        // the second changes nothing. Five setters therefore give 5 signals, not 10, provided that
        // no value used here equals its default.
        style.setButtonsSize(20);
        style.setButtonsSize(20);
        style.setButtonsType(QStringLiteral("unity/"));
        style.setButtonsType(QStringLiteral("unity/"));
        style.setButtonsOnTheRight(true);
        style.setButtonsOnTheRight(true);
        style.setButtonsHoverAll(true);
        style.setButtonsHoverAll(true);
        style.setButtonsMargin(6);
        style.setButtonsMargin(6);
        QCOMPARE(changed.count(), 5);
    }
};

}  // namespace

BRINDLE_QT_TEST(KXUIStyleTest)

#include "tst_KXUIStyle.moc"
