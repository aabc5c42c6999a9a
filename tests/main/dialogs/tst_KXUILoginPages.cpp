// The login wizard's pages as a person uses them, without a server: the licence row clicked where a
// person clicks it, and the keyboard's Tab through the fields and buttons of each page. The
// wizard is the program's own, opened by the hub over a runtime without modules; links open in a
// handler that records them instead of a browser.
#include <QDesktopServices>
#include <QDir>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

#include <algorithm>
#include <cmath>
#include <memory>

#include "corelib/db/RVDBConnectionFactory.h"
#include "corelib/db/RVDBSQLiteConnector.h"
#include "main/qt/KXUIMain.h"
#include "main/qt/Login/KXUILogin.h"
#include "main/qt/Models/KXSettingsViewModel.h"
#include "main/qt/Models/KXUILoginViewModel.h"
#include "tests/main/dialogs/DialogDriver.h"
#include "tests/main/qt/QtTestRun.h"

namespace {

using brindle::test::DialogDriver;
using brindle::test::HubUnderTest;
using kx::ui::KXUILogin;

// Far beyond what a loaded machine needs to show a page or move the focus.
constexpr int kDeadlineMs = 60000;

// Takes the links the wizard opens.
class LinkRecorder : public QObject {
    Q_OBJECT

public:
    QList<QUrl> opened;

public slots:
    void open(const QUrl& url) { opened << url; }
};

class KXUILoginPagesTest : public QObject, private HubUnderTest {
    Q_OBJECT

private:
    QObject* openWizard() {
        emit hub->showLoginDialog(-1);
        KXUILogin* login = hub->loginWizardForTesting();
        return login != nullptr ? login->window() : nullptr;
    }
    KXUILogin* login() const { return hub->loginWizardForTesting(); }
    static QQuickItem* currentPage(QObject* window) {
        auto* stack = window->findChild<QObject*>(QStringLiteral("pages"));
        return stack != nullptr ? stack->property("currentItem").value<QQuickItem*>() : nullptr;
    }
    // Shown, laid out and the page at rest.
    static bool settled(QQuickWindow* window) {
        auto* stack = window->findChild<QObject*>(QStringLiteral("pages"));
        return QTest::qWaitFor(
            [&] { return window->isExposed() && stack != nullptr && !stack->property("busy").toBool(); },
            kDeadlineMs);
    }
    // Which of `names` has the keyboard: the item that has it or the field or button it lies in.
    static QString focused(QQuickWindow* window, const QStringList& names) {
        QQuickItem* focus = window->activeFocusItem();
        for (QQuickItem* item = focus; item != nullptr; item = item->parentItem())
            if (names.contains(item->objectName()))
                return item->objectName();
        return focus != nullptr ? QStringLiteral("<%1>").arg(focus->objectName()) : QStringLiteral("<none>");
    }
    static QRectF sceneRect(QQuickItem* item) { return item->mapRectToScene(QRectF(0, 0, item->width(), item->height())); }

    std::unique_ptr<QTemporaryDir> folder;
    rv::RVAutoPtr<kx::KXRuntimeInstance> runtime;
    LinkRecorder links;

private slots:
    void initTestCase() {
        rv::db::RVDBConnectionFactory::instance().add(new rv::db::RVDBSQLiteConnector);
        startHub();
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &links, "open");
    }
    void cleanupTestCase() {
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        stopHub();
    }
    void init() {
        folder = std::make_unique<QTemporaryDir>();
        QVERIFY(folder->isValid());
        runtime = runtimeWithoutModules(folder->filePath(QStringLiteral("settings.ini")),
                                        folder->filePath(QStringLiteral("Kestrix")));
        QVERIFY(runtime);
        links.opened.clear();
    }
    void cleanup() {
        if (KXUILogin* wizard = login()) {
            wizard->setParent(nullptr);
            delete wizard;
        }
        application->setRuntimeForTesting(nullptr);
        runtime = nullptr;
    }

    // The box sits level with its words; a click on the words before the link, or on the box,
    // ticks it; a click on the link opens the licence and leaves the box as it was.
    void licenceRow_data() {
        QTest::addColumn<QString>("where");
        QTest::newRow("the box") << "box";
        QTest::newRow("the words before the link") << "words";
        QTest::newRow("the link") << "link";
    }
    void licenceRow() {
        QFETCH(QString, where);
        const bool onTheLink = where == QLatin1String("link");
        auto* window = qobject_cast<QQuickWindow*>(openWizard());
        QVERIFY(window != nullptr);
        QCOMPARE(window->objectName(), QStringLiteral("AutoLogin"));
        kx::ui::KXSettingsViewModel* settings = login()->viewModel()->settings();
        settings->setLiceseAgree(false);
        login()->viewModel()->setVisiblePage(kx::ui::KXUILoginViewModel::kLicensePage);
        window->show();
        QVERIFY(settled(window));
        QQuickItem* row = DialogDriver::item(window, "licenseCheckBox");
        QQuickItem* box = DialogDriver::item(window, "box");
        auto* label = DialogDriver::item(window, "label");
        QVERIFY(row != nullptr && box != nullptr && label != nullptr);
        QVERIFY(!row->property("checked").toBool());

        // Level: the box's middle and the words' middle within a pixel.
        const QRectF boxRect = sceneRect(box);
        const double words = label->property("contentHeight").toDouble();
        const QRectF labelRect = sceneRect(label);
        const double wordsMiddle = labelRect.top() + label->property("topPadding").toDouble() +
                                   (labelRect.height() - label->property("topPadding").toDouble() -
                                    label->property("bottomPadding").toDouble() - words) / 2 + words / 2;
        QVERIFY2(std::abs(boxRect.center().y() - wordsMiddle) <= 1.0,
                 qPrintable(QStringLiteral("box %1, words %2").arg(boxRect.center().y()).arg(wordsMiddle)));

        // Along the words' middle line: the first point on the link, or the middle of the words
        // before it.
        double linkStart = -1;
        for (double x = 0; x < label->width() && linkStart < 0; x += 2) {
            QString link;
            QMetaObject::invokeMethod(label, "linkAt", Q_RETURN_ARG(QString, link), Q_ARG(qreal, x),
                                      Q_ARG(qreal, label->height() / 2));
            if (!link.isEmpty())
                linkStart = x;
        }
        QVERIFY(linkStart > 0);
        const double wordsStart = label->property("leftPadding").toDouble();
        QVERIFY(linkStart > wordsStart + 10);
        QPointF at = boxRect.center();
        if (where == QLatin1String("words"))
            at = label->mapToScene(QPointF((wordsStart + linkStart) / 2, label->height() / 2));
        else if (onTheLink)
            at = label->mapToScene(QPointF(linkStart + 4, label->height() / 2));
        const QPointF global = window->mapToGlobal(at.toPoint());
        QMouseEvent press(QEvent::MouseButtonPress, at, at, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(window, &press);
        QMouseEvent release(QEvent::MouseButtonRelease, at, at, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(window, &release);
        QCoreApplication::processEvents();

        QCOMPARE(settings->liceseAgree(), !onTheLink);
        QCOMPARE(row->property("checked").toBool(), !onTheLink);
        QCOMPARE(links.opened.size(), onTheLink ? 1 : 0);
        if (onTheLink) {
            QCOMPARE(links.opened.first(), QUrl(login()->viewModel()->licenseUrl()));
        }
    }

    // Tab moves through a page's fields and then its buttons in the order they stand, Shift+Tab
    // back; what is typed after a Tab lands in the field Tab moved to.
    void tabOrder_data() {
        QTest::addColumn<bool>("manual");
        QTest::addColumn<int>("page");  // the automatic wizard's page; the manual one's account page
        QTest::addColumn<QStringList>("order");
        // "Next" stays disabled: "a" is no e-mail address.
        QTest::newRow("manual: account")
            << true << 0 << QStringList{"serverField", "userField", "passwordField", "backButton"};
        QTest::newRow("automatic: e-mail")
            << false << int{kx::ui::KXUILoginViewModel::kLoginPage}
            << QStringList{"emailField", "nextButton", "manualSetupButton"};
        QTest::newRow("automatic: password")
            << false << int{kx::ui::KXUILoginViewModel::kPasswordPage}
            << QStringList{"passwordField", "signInButton", "manualSetupButton"};
    }
    void tabOrder() {
        QFETCH(bool, manual);
        QFETCH(int, page);
        QFETCH(QStringList, order);
        auto* window = qobject_cast<QQuickWindow*>(openWizard());
        QVERIFY(window != nullptr);
        kx::ui::KXSettingsViewModel* settings = login()->viewModel()->settings();
        settings->setServer(QString());
        settings->setEmail(QString());
        settings->setPassword(QString());
        if (manual) {
            login()->onManualSetup();
            window = qobject_cast<QQuickWindow*>(login()->window());
            QVERIFY(window != nullptr);
            QCOMPARE(window->objectName(), QStringLiteral("ManualLogin"));
            QMetaObject::invokeMethod(window, "next");  // welcome -> account
        } else {
            settings->setLiceseAgree(true);
            login()->viewModel()->setVisiblePage(page);
        }
        window->show();
        window->requestActivate();
        QVERIFY(settled(window));
        auto* first = DialogDriver::item(window, qPrintable(order.first()));
        QVERIFY(first != nullptr);
        first->forceActiveFocus();
        QVERIFY(QTest::qWaitFor([&] { return focused(window, order) == order.first(); }, kDeadlineMs));

        QStringList forward{focused(window, order)};
        for (int step = 1; step < order.size(); ++step) {
            // Typed into a field, the letter stays there; a button takes no letter.
            QTest::keyClick(window, Qt::Key_A);
            QTest::keyClick(window, Qt::Key_Tab);
            forward << focused(window, order);
        }
        QCOMPARE(forward, order);
        QStringList backward{focused(window, order)};
        for (int step = 1; step < order.size(); ++step) {
            QTest::keyClick(window, Qt::Key_Backtab, Qt::ShiftModifier);
            backward << focused(window, order);
        }
        std::reverse(backward.begin(), backward.end());
        QCOMPARE(backward, order);
        if (manual) {
            QCOMPARE(settings->server(), QStringLiteral("a"));
            QCOMPARE(settings->email(), QStringLiteral("a"));
            QCOMPARE(settings->password(), QStringLiteral("a"));
        } else if (page == kx::ui::KXUILoginViewModel::kLoginPage) {
            QCOMPARE(settings->email(), QStringLiteral("a"));
        } else {
            QCOMPARE(settings->password(), QStringLiteral("a"));
        }
    }
};

}  // namespace

BRINDLE_QT_TEST(KXUILoginPagesTest)

#include "tst_KXUILoginPages.moc"
