// The user-interface hub: the one object through which the rest of the program talks to the user
// interface. Its signals may be emitted from any thread; each reaches the hub's own slot of the
// signal's name prefixed with "on_mainui_" through an automatic connection, so it runs at once in the
// GUI thread and is queued from any other. A signal with a result (showYesNoDialog, showQuitDialog)
// answers only in the GUI thread: from another thread the emitter gets false and the question is
// shown later, its answer dropped.
//
// It also turns the result of the start-up login check into the runtime's login or into one of the
// failure dialogs, and switches the user-interface language. Lives in the GUI thread, from the
// application's start-up to its clean-up; every public function but the signals is GUI thread only.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include "main/qt/Models/KXDataModelItem.h"
#include "main/src/KXMetaTypes.h"
#include "webdav/KXSSLCertificate.h"

class QCoreApplication;
class QQmlApplicationEngine;
class QTranslator;

namespace kx::ui {
class KXUILogin;
class KXUIMainWindow;
class KXUISystemTrayWidget;
}

class KXUIMain : public QObject {
    Q_OBJECT

public:
    // The answers of the dialog helpers: first, second and third button, or 0 when no dialog could
    // be shown (which counts as neither yes nor no).
    static constexpr int kFirstButton = 0x4000;
    static constexpr int kSecondButton = 0x10000;
    static constexpr int kThirdButton = 0x400000;
    static constexpr int kNotShown = 0;
    static constexpr int kLoginRetryMs = 5000;
    // The login wizard's pages that the start and the failure questions open.
    static constexpr int kFirstLoginPage = -1;
    static constexpr int kPasswordPage = 3;
    // Question A's message for a sync folder that belongs to another user (context "rv").
    static constexpr char kForeignFolderMessage[] = QT_TRANSLATE_NOOP(
        "rv",
        "The sync directory belongs to another user, resync (logout because of security reason) and download again "
        "or quit and fix sync directory.");

    // A question as the user would see it.
    struct Question {
        std::string title;
        std::string message;
        std::vector<std::string> buttons;  // first to last; one for a message
        // A plain Qt message box rather than a dialog of the main window's engine.
        bool messageBox = false;
    };
    using QuestionAnswer = std::function<int(const Question&)>;

    explicit KXUIMain(QObject* parent = nullptr);
    ~KXUIMain() override;

    // The catalogue code of a language code ("da" -> "dk", "ja" -> "jp", "ko" -> "kr", "zh" -> "cn").
    static std::string locale2KestrixLocale(const std::string& language);
    // Replaces the translator in `slot` by the catalogue prefix + "_" + code of the folder, with
    // QTranslator's search (trailing "_" parts dropped while no file matches); the slot is null when
    // none loads. True when one loaded.
    static bool updateLanguage(QCoreApplication* application, QTranslator*& slot, const std::string& code,
                               const std::string& prefix, const std::string& folder);

    // Question A of the start table: "Resync" logs out (the runtime forgets the account and the
    // program restarts into the login wizard), "Quit" quits; no answer changes nothing.
    void askResync(const std::string& message);
    // A question asked while no hub exists (a start that failed before one was made): always a
    // plain message box, as no engine is there to load a dialog into.
    static int askWithoutHub(Question question);
    // The yes/no question; none when it could not be shown.
    std::optional<bool> askYesNo(const std::string& title, const std::string& message, const std::string& yesTxt,
                                 const std::string& noTxt);

    // The tray icon and widget; null without widgets (a QCoreApplication has no tray).
    kx::ui::KXUISystemTrayWidget* getTrayWidget() const { return trayWidget; }
    // The engine the program's dialogs load into: the main window controller's, so the controller is
    // made on first use (without its sharing manager); it lives as long as the hub.
    QQmlApplicationEngine* getQmlEngine();
    // The main window controller, made on first use; the first call that finds the server module
    // hands it its sharing manager and initialises it. Throws rv::RVNullPointerException without a
    // server module (the controller made stays), and what AppDelegate::getRuntime throws.
    kx::ui::KXUIMainWindow* getMainWindow();
    // The controller when one was made, else null; never makes one.
    kx::ui::KXUIMainWindow* existingMainWindow() const { return mainWindow; }
    // Opens and activates the main window, as "Open Brindle" does; throws what getMainWindow throws.
    void openMainWindow();
    static constexpr char kServerModuleName[] = "Kestrix";

    // The files of the installed catalogues, empty when none.
    QString appCatalogue() const;
    QString qtCatalogue() const;

    // ---- seams for tests ----
    // Answers every dialog of the hub instead of showing it (empty: show it).
    static void setQuestionAnswerForTesting(QuestionAnswer answer);
    // The folders of the program's and of Qt's catalogues (empty: beside the executable).
    static void setTranslationFoldersForTesting(const std::string& appFolder, const std::string& qtFolder);
    void setLoginRetryIntervalForTesting(int ms) { loginRetryMs = ms; }
    bool loginRetryPendingForTesting() const { return loginRetryTimer.isActive(); }
    // The login wizard shown last, null when none is.
    kx::ui::KXUILogin* loginWizardForTesting() const;

signals:
    void showTrayBaloon(const std::string& title, const std::string& message, bool force = false);
    void setTrayIconTooltip(const std::string& tooltip);
    void setTrayIcon(const std::string& iconName);
    bool showYesNoDialog(const std::string& title, const std::string& message, const std::string& yesTxt,
                         const std::string& noTxt);
    bool showQuitDialog(const std::string& title, const std::string& message);
    void showLoginDialog(int visiblePage = -1);
    void showAccountDetailDialog();
    void changeLanguage(const std::string& lang);
    void networkChanged(bool connected);
    void runtimeStarting();
    void runtimeStarted();
    void runtimeSuspending();
    void runtimeSuspended();
    void progressStart();
    void progressEnd();
    // File rows of the runtime's transfers and folders; they live in the GUI thread.
    void beginItemChanged(KXDataModelItemPtr item);
    void progressItemChanged(KXDataModelItemPtr item);
    void endItemChanged(KXDataModelItemPtr item);
    void directoryCreated(KXDataModelItemPtr item);
    void directoryDeleted(KXDataModelItemPtr item);
    void signedIn();
    void signedOut();
    void exit(int exitCode);

public slots:
    // The login check passed: the runtime logs in.
    void onLoginSuccess();
    void onInvalidCredentials(QString message, int code = -1);
    void onServerObsolete(QString min, QString actual);
    void onServerCertificateFailure(QString serverAddress, KXSSLCertificate sslCertificate,
                                    KXSSLCertificate::KXSSLCertificateFailure sslCertificateFailure);
    void onStartupFailed(QString message);

private slots:
    void on_mainui_showTrayBaloon(const std::string& title, const std::string& message, bool force);
    void on_mainui_setTrayIconTooltip(const std::string& tooltip);
    void on_mainui_setTrayIcon(const std::string& iconName);
    bool on_mainui_showYesNoDialog(const std::string& title, const std::string& message, const std::string& yesTxt,
                                   const std::string& noTxt);
    bool on_mainui_showQuitDialog(const std::string& title, const std::string& message);
    void on_mainui_showLoginDialog(int visiblePage);
    void on_mainui_showAccountDetailDialog();
    void on_mainui_changeLanguage(const std::string& lang);
    void on_mainui_exit(int exitCode);

private:
    // Shows the question and returns the code of the button chosen (kNotShown when it could not be
    // shown).
    int ask(const Question& question);
    // The message box of the question: the code of the button clicked, kNotShown without widgets.
    static int showMessageBox(const Question& question);
    // The login went through (or waits for the network): the tray shows the user signed in and the
    // first start's command line is handled.
    void afterLogin();
    // The sync folder's marker names another journal than ours.
    void askJournalMismatch();
    // "Enter credentials" or quit; Yes forgets the password when `forgetPassword`.
    void askEnterCredentials(const QString& message, bool forgetPassword, int loginPage);
    QString quitText() const;

    kx::ui::KXUISystemTrayWidget* trayWidget = nullptr;  // a child, or null without widgets
    QTranslator* appTranslator = nullptr;  // the application's child, or null
    QTranslator* qtTranslator = nullptr;   // the application's child, or null
    kx::ui::KXUIMainWindow* mainWindow = nullptr;  // a child, or null until first asked for
    QTimer loginRetryTimer;
    int loginRetryMs = kLoginRetryMs;
    QPointer<kx::ui::KXUILogin> login;  // a child while it is the current wizard
};
