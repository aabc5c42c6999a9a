// The program's dialogs as a person answers them: each helper runs the real QML window in the hub's
// engine, and the test clicks its buttons (found by object name) or presses Escape while the helper
// waits in its nested event loop. Also the hub's failure questions through the same dialogs, the
// certificate question, a call without an engine, and that answered dialogs leave no window behind.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include <QElapsedTimer>
#include <QLocale>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

#include "main/qt/KXUIDialog.h"
#include "main/qt/KXUIMain.h"
#include "main/src/AppDelegate.h"
#include "tests/main/dialogs/DialogDriver.h"
#include "tests/main/qt/QtTestRun.h"

namespace {

using brindle::test::DialogDriver;
using kx::ui::KXUIDialog;
using Act = brindle::test::DialogAct;
// The driver's own limit, used again here so that waiting for windows to disappear is as patient
// as waiting for them to appear.
constexpr std::chrono::milliseconds kDeadline = DialogDriver::kDeadline;

// Standard output into a temporary file while the object lives, to read the log lines back.
class OutputCapture {
public:
    // Works on the file descriptor rather than on a stream object, so whatever the process writes
    // to standard output lands in the file, whichever code wrote it.
    OutputCapture() {
        // Must be a writable array: mkstemp replaces the six X characters in place, which is why
        // the path is copied after the call.
        char name[] = "/tmp/brindle-dialog-XXXXXX";
        const int fd = mkstemp(name);
        path = name;
        // Text still in the buffer belongs to the real output; without this flush it would end up
        // in the file.
        std::fflush(stdout);
        saved = dup(STDOUT_FILENO);
        // If no temporary file could be made, standard output stays where it was and finish reads
        // back an empty text.
        if (fd >= 0) {
            dup2(fd, STDOUT_FILENO);
            // Standard output now refers to the file by itself, so the extra descriptor can go.
            close(fd);
        }
    }
    // Puts the output back even when a failed check leaves the test early, then removes the file.
    ~OutputCapture() {
        finish();
        unlink(path.c_str());
    }
    // Can be called more than once: the first call restores the output and the later ones just
    // read the file again. The destructor depends on this after a test has already called it.
    std::string finish() {
        if (saved >= 0) {
            // Flushed while the output still points at the file; after the switch back, the last
            // log lines would go to the real output and be missing from the text.
            std::fflush(stdout);
            dup2(saved, STDOUT_FILENO);
            close(saved);
            saved = -1;
        }
        // Opened anew by its path, so reading starts at the beginning and not at the position the
        // writes had reached.
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

private:
    std::string path;
    // A value of -1 means there is nothing to restore.
    int saved = -1;
};

// The dialog helpers return only when their window has been answered or closed, so each test arms
// the driver first and then calls the helper. What the window showed is copied into locals while
// it is open, and checked after the helper has returned.
class KXUIDialogTest : public QObject, private brindle::test::HubUnderTest {
    Q_OBJECT

private:
    QQmlApplicationEngine* engine() const { return hub->getQmlEngine(); }

    // Takes a lambda because the hub does not exist yet when this member is initialised; the
    // engine is looked up when the driver needs it.
    brindle::test::DialogDriver driver{[this] { return engine(); }};

private slots:
    void initTestCase() {
        // Set before the hub starts, so that the dates and button texts compared below do not
        // depend on the language of the machine.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedKingdom));
        startHub();
    }
    void cleanupTestCase() {
        stopHub();
        QLocale::setDefault(QLocale::system());
    }

    void infoDialog_data() {
        QTest::addColumn<int>("type");
        QTest::addColumn<QStringList>("given");  // yes, no and cancel texts
        QTest::addColumn<Act>("action");
        QTest::addColumn<QStringList>("shown");  // primary, secondary and third button
        QTest::addColumn<int>("answer");
        const QString hidden = QStringLiteral("<hidden>");
        // Empty texts ask the dialog for its default labels, such as OK or Yes and No.
        const QStringList none{"", "", ""};
        // Gives the table below typed fields; the dialog type becomes an int only when it is put
        // into the test's column.
        struct Row {
            const char* name;
            KXUIDialog::DialogType type;
            QStringList given;
            Act action;
            QStringList shown;
            int answer;
        };
        // Escape answers as the last button of the dialog's type: kSecondary for Yes/No, kTernary
        // for Yes/No/Cancel. An OK dialog gives kSecondary although its second button is hidden,
        // so a caller can tell Escape from a click on OK.
        const Row rows[] = {
            {"OK with an empty text shows OK", KXUIDialog::OkDialog, none, Act::Primary, {"OK", hidden, hidden},
             KXUIDialog::kPrimary},
            {"Escape on OK answers as the hidden second button", KXUIDialog::OkDialog, none, Act::Escape,
             {"OK", hidden, hidden}, KXUIDialog::kSecondary},
            {"OK with its own text", KXUIDialog::OkDialog, {"Quit Kestrix Brindle", "", ""}, Act::Primary,
             {"Quit Kestrix Brindle", hidden, hidden}, KXUIDialog::kPrimary},
            {"Yes and No by default", KXUIDialog::YesNoDialog, none, Act::Primary, {"Yes", "No", hidden},
             KXUIDialog::kPrimary},
            {"custom Yes and No texts, No clicked", KXUIDialog::YesNoDialog, {"Rename old", "Move destination", ""},
             Act::Secondary, {"Rename old", "Move destination", hidden}, KXUIDialog::kSecondary},
            {"Escape on Yes/No answers No", KXUIDialog::YesNoDialog, none, Act::Escape, {"Yes", "No", hidden},
             KXUIDialog::kSecondary},
            {"Yes/No/Cancel by default", KXUIDialog::YesNoCancelDialog, none, Act::Ternary, {"Yes", "No", "Cancel"},
             KXUIDialog::kTernary},
            {"Escape on Yes/No/Cancel answers the third button", KXUIDialog::YesNoCancelDialog,
             {"Merge", "Replace", "Keep both"}, Act::Escape, {"Merge", "Replace", "Keep both"}, KXUIDialog::kTernary},
            {"Yes/No/Cancel, No clicked", KXUIDialog::YesNoCancelDialog, none, Act::Secondary, {"Yes", "No", "Cancel"},
             KXUIDialog::kSecondary},
        };
        for (const Row& row : rows)
            QTest::newRow(row.name) << int(row.type) << row.given << row.action << row.shown << row.answer;
    }
    void infoDialog() {
        QFETCH(int, type);
        QFETCH(QStringList, given);
        QFETCH(Act, action);
        QFETCH(QStringList, shown);
        QFETCH(int, answer);
        QStringList seen;
        QString title;
        driver.whenShown(
            [&](QQuickWindow* window) {
                // Read in the order of the shown column. A hidden button is reported as
                // "<hidden>", so the comparison covers which buttons are visible as well as their
                // texts.
                for (const char* name : {"primaryButton", "secondaryButton", "ternaryButton"})
                    seen << DialogDriver::buttonText(window, name);
                title = window->title();
            },
            [action](QQuickWindow* window) { DialogDriver::act(window, action); });
        // Blocks until the driver has acted, so the texts are complete when the checks below run.
        const int result =
            KXUIDialog::showInfoDialog(QStringLiteral("A question"), QStringLiteral("Go on?"), given[0], given[1],
                                       given[2], KXUIDialog::DialogType(type), KXUIDialog::NoIcon);
        QCOMPARE(seen, shown);
        QCOMPARE(title, QStringLiteral("A question"));
        QCOMPARE(result, answer);
    }

    void errorIconShownOnlyWhenAsked() {
        bool withIcon = false;
        driver.whenShown([&](QQuickWindow* window) { withIcon = DialogDriver::item(window, "icon")->isVisible(); },
                         [](QQuickWindow* window) { DialogDriver::act(window, Act::Primary); });
        QCOMPARE(KXUIDialog::showOkDialog("Error", "It broke.", QString(), KXUIDialog::ErrorIcon),
                 KXUIDialog::kPrimary);
        QVERIFY(withIcon);
        // The flag is still true from the first dialog, so the last check passes only if this
        // second window was really looked at.
        driver.whenShown([&](QQuickWindow* window) { withIcon = DialogDriver::item(window, "icon")->isVisible(); },
                         [](QQuickWindow* window) { DialogDriver::act(window, Act::Primary); });
        QCOMPARE(KXUIDialog::showOkDialog("Note", "All is well."), KXUIDialog::kPrimary);
        QVERIFY(!withIcon);
    }

    // The continue button must stay disabled until the box is ticked. The test presses it too
    // early, ticks the box and presses it again; had the first press been accepted, the box would
    // not have been ticked in an open dialog.
    void certificateContinueWaitsForTheConfirmation() {
        KXSSLCertificate certificate;
        certificate.subject = "CN=files.example.org";
        certificate.issuer = "CN=Example Test CA";
        // In struct tm years count from 1900 and months from 0, so 124 is 2024 and month 2 is
        // March; the day of the month counts from 1.
        certificate.notBefore.tm_year = 124;  // 1 March 2024, 00:00:00
        certificate.notBefore.tm_mon = 2;
        certificate.notBefore.tm_mday = 1;
        certificate.notAfter.tm_year = 125;  // 31 December 2025, 23:59:58
        certificate.notAfter.tm_mon = 11;
        certificate.notAfter.tm_mday = 31;
        certificate.notAfter.tm_hour = 23;
        certificate.notAfter.tm_min = 59;
        certificate.notAfter.tm_sec = 58;
        // The first two flags start with the opposite of the expected value, so a driver function
        // that did not run makes the test fail.
        bool enabledAtFirst = true;
        bool enabledWhenChecked = false;
        bool checked = false;
        QVariantMap shown;
        driver.whenShown(
            [&](QQuickWindow* window) {
                for (const char* name :
                     {"domain", "failureReason", "certIssuedTo", "certIssuedBy", "certValidFrom", "certValidTo"})
                    shown[QLatin1String(name)] = window->property(name);
                enabledAtFirst = DialogDriver::item(window, "primaryButton")->isEnabled();
            },
            [&](QQuickWindow* window) {
                // Pressed while disabled: nothing happens, the dialog stays.
                DialogDriver::act(window, Act::Primary);
                // The box itself, as a person clicks it.
                QQuickItem* confirmation = DialogDriver::item(window, "confirmation");
                // The click goes to the inner item named box, so the real mouse handling is tested
                // and not just a change of the checked property.
                DialogDriver::click(window, confirmation->findChild<QQuickItem*>(QStringLiteral("box")));
                // Read before the last press, which closes the dialog.
                checked = confirmation->property("checked").toBool();
                enabledWhenChecked = DialogDriver::item(window, "primaryButton")->isEnabled();
                DialogDriver::act(window, Act::Primary);
            });
        const int result =
            KXUIDialog::showCertificateValidation("files.example.org", certificate, KXSSLCertificate::NotTrusted);
        QVERIFY(!enabledAtFirst);
        QVERIFY(checked);
        QVERIFY(enabledWhenChecked);
        QCOMPARE(result, KXUIDialog::kPrimary);
        QCOMPARE(shown.value("domain").toString(), QStringLiteral("files.example.org"));
        QCOMPARE(shown.value("failureReason").toString(), QStringLiteral("SSL certificate is not trusted"));
        QCOMPARE(shown.value("certIssuedTo").toString(), QStringLiteral("CN=files.example.org"));
        QCOMPARE(shown.value("certIssuedBy").toString(), QStringLiteral("CN=Example Test CA"));
        // The time was not set for this date and is shown as midnight, with an hour of one digit;
        // the other date has all its parts, down to the seconds.
        QCOMPARE(shown.value("certValidFrom").toString(), QStringLiteral("1 March 2024, 0:00:00 UTC"));
        QCOMPARE(shown.value("certValidTo").toString(), QStringLiteral("31 December 2025, 23:59:58 UTC"));
    }

    // Cancel and Escape must give the same answer, so a caller has one refusal to test for and
    // leaving the dialog cannot accept a certificate.
    void certificateCancelAndEscapeRefuse_data() {
        QTest::addColumn<Act>("action");
        QTest::newRow("Cancel") << Act::Secondary;
        QTest::newRow("Escape") << Act::Escape;
    }
    void certificateCancelAndEscapeRefuse() {
        QFETCH(Act, action);
        driver.whenShown(action);
        QCOMPARE(
            KXUIDialog::showCertificateValidation("files.example.org", KXSSLCertificate(), KXSSLCertificate::Expired),
            KXUIDialog::kSecondary);
    }

    // The numbers 0 to 7 each have a text of their own. The rows 8 and -1 lie just outside on
    // either side and must give the general text instead of reading past a table.
    void failureTexts_data() {
        QTest::addColumn<int>("failure");
        QTest::addColumn<QString>("text");
        QTest::newRow("0") << 0 << "SSL certificate is OK";
        QTest::newRow("1") << 1 << "SSL certificate general error";
        QTest::newRow("2") << 2 << "SSL certificate is not yet valid";
        QTest::newRow("3") << 3 << "SSL certificate has expired";
        // The &nbsp; entities keep the words they join on one line, so the text has to be
        // displayed as rich text.
        QTest::newRow("4") << 4 << "Hostname of the SSL certificate does&nbsp;not&nbsp;match server hostname";
        QTest::newRow("5") << 5 << "SSL certificate is not trusted";
        QTest::newRow("6") << 6 << "SSL certificate chain verification&nbsp;failed";
        QTest::newRow("7") << 7 << "SSL certificate has been revoked";
        QTest::newRow("8") << 8 << "Unknown error";
        QTest::newRow("-1") << -1 << "Unknown error";
    }
    void failureTexts() {
        QFETCH(int, failure);
        QFETCH(QString, text);
        QCOMPARE(KXUIDialog::kxSSLCertificateFailureString(failure), text);
    }

    void withoutAnEngineNothingIsShown() {
        // Without the hub the application has no engine to offer, so the helper has to return at
        // once instead of waiting for a window.
        application->setUIMainForTesting(nullptr);
        OutputCapture capture;
        const int result = KXUIDialog::showYesNoDialog("Question", "Go on?");
        // Ends the capture before the checks, so that their own messages go to the real output.
        const std::string log = capture.finish();
        // Put back before the first check: a failing QCOMPARE leaves the function, and the tests
        // after this one would then run without a hub.
        application->setUIMainForTesting(hub);
        QCOMPARE(result, KXUIDialog::kNotShown);
        QVERIFY2(log.find("Showing dialog failed: QQmlApplicationEngine is NULL.\n") != std::string::npos, log.c_str());
    }

    void fileWithoutAWindowIsNotShown() {
        OutputCapture capture;
        // No such file is in the resources, so the engine loads no root object. The engine itself
        // is there, which is why the expected message differs from that of the test above.
        const int result = KXUIDialog::showDialog("qrc:/qml/NoSuchDialog.qml", {});
        const std::string log = capture.finish();
        QCOMPARE(result, KXUIDialog::kNotShown);
        QVERIFY2(log.find("Showing dialog failed: QML Application engine does not contain root object.\n") !=
                     std::string::npos,
                 log.c_str());
    }

    void windowClosedWithoutAButtonEndsTheWait() {
        // Closing the window directly chooses no button. The wait must still end, and kNotShown
        // keeps this apart from Escape, which counts as an answer.
        driver.whenShown([](QQuickWindow*) {}, [](QQuickWindow* window) { window->close(); });
        QCOMPARE(KXUIDialog::showYesNoDialog("Question", "Go on?"), KXUIDialog::kNotShown);
    }

    void answeredDialogsLeaveNoWindow() {
        constexpr int kQuestions = 100;
        // A QPointer turns null when its object is deleted, so the list can tell a window that is
        // gone from one that is merely hidden.
        std::vector<QPointer<QQuickWindow>> windows;
        for (int i = 0; i < kQuestions; ++i) {
            driver.whenShown([&](QQuickWindow* window) { windows.emplace_back(window); },
                             [](QQuickWindow* window) { DialogDriver::act(window, Act::Primary); });
            QCOMPARE(KXUIDialog::showOkDialog("Question", QString::number(i)), KXUIDialog::kPrimary);
        }
        // Makes sure that a hundred windows were recorded; with an empty list the loop at the end
        // would check nothing.
        QCOMPARE(int(windows.size()), kQuestions);
        // Deletion may wait for the event loop, so the check is repeated while events are handled,
        // up to the driver's limit.
        QTRY_VERIFY_WITH_TIMEOUT(engine()->rootObjects().isEmpty(), int(kDeadline.count()));
        for (const QPointer<QQuickWindow>& window : windows) QVERIFY(window.isNull());
    }

    // The hub's failure questions are real dialogs now: the quit button ends the program.
    void hubQuestionsAreDialogs_data() {
        // The failure number selects the hub call in the switch below; the buttons column lists
        // the visible buttons from first to last.
        QTest::addColumn<int>("failure");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QStringList>("buttons");
        const QString quit = QStringLiteral("Quit Kestrix Brindle");
        QTest::newRow("invalid credentials") << 0 << "Login error" << QStringList{"Enter credentials", quit};
        QTest::newRow("server too old") << 1 << "Server error" << QStringList{"Log out", quit};
        QTest::newRow("certificate") << 2 << "Login error" << QStringList{"Enter credentials", quit};
        // There is nothing to go back to here, so quitting is the only button, and thus the
        // primary one.
        QTest::newRow("start-up failed") << 3 << "Application error" << QStringList{quit};
    }
    void hubQuestionsAreDialogs() {
        QFETCH(int, failure);
        QFETCH(QString, title);
        QFETCH(QStringList, buttons);
        // Records the exit signal instead of ending the program, and must exist before the hub is
        // called.
        QSignalSpy exits(hub, &KXUIMain::exit);
        QString shownTitle;
        QStringList shownButtons;
        driver.whenShown(
            [&](QQuickWindow* window) {
                shownTitle = window->title();
                // Hidden buttons are left out rather than listed as "<hidden>", so the size of the
                // list says which button is the last.
                for (const char* name : {"primaryButton", "secondaryButton"})
                    if (DialogDriver::item(window, name)->isVisible())
                        shownButtons << DialogDriver::buttonText(window, name);
            },
            // The last button is the quit button.
            [&buttons](QQuickWindow* window) {
                DialogDriver::act(window, buttons.size() == 1 ? Act::Primary : Act::Secondary);
            });
        // Each hub call shows its dialog and returns after the answer, so the title, the buttons
        // and the exit signal can be checked straight away.
        switch (failure) {
            case 0:
                hub->onInvalidCredentials("refused", 401);
                break;
            case 1:
                hub->onServerObsolete("12.0.0", "11.2.0");
                break;
            case 2:
                hub->onServerCertificateFailure("files.example.org", KXSSLCertificate(), KXSSLCertificate::NotTrusted);
                break;
            default:
                hub->onStartupFailed("no settings");
                break;
        }
        QCOMPARE(shownTitle, title);
        QCOMPARE(shownButtons, buttons);
        // One click on the quit button must ask for the exit exactly once, with exit code 0.
        QCOMPARE(exits.count(), 1);
        QCOMPARE(exits.at(0).at(0).toInt(), 0);
    }

    void yesNoSignalInTheGuiThreadAnswers_data() {
        QTest::addColumn<Act>("action");
        QTest::addColumn<bool>("yes");
        QTest::newRow("Yes") << Act::Primary << true;
        QTest::newRow("No") << Act::Secondary << false;
        // Escape has to count as No, so that "Run anyway" and not "Quit" follows from it.
        QTest::newRow("Escape") << Act::Escape << false;
    }
    void yesNoSignalInTheGuiThreadAnswers() {
        QFETCH(Act, action);
        QFETCH(bool, yes);
        QStringList shownButtons;
        driver.whenShown(
            [&](QQuickWindow* window) {
                shownButtons << DialogDriver::buttonText(window, "primaryButton")
                             << DialogDriver::buttonText(window, "secondaryButton");
            },
            [action](QQuickWindow* window) { DialogDriver::act(window, action); });
        // The signal returns the slot's own answer. That works with a direct connection, which
        // runs the slot inside this call; a queued one would return a default value before the
        // dialog was answered.
        QCOMPARE(emit hub->showYesNoDialog("Warning", "Not installed.", "Quit", "Run anyway"), yes);
        QCOMPARE(shownButtons, (QStringList{"Quit", "Run anyway"}));
    }
};

}  // namespace

// The .moc file included below holds the meta-object code for the Q_OBJECT class above, which the
// test runner needs in order to find and call its private slots.
BRINDLE_QT_TEST(KXUIDialogTest)

#include "tst_KXUIDialog.moc"
