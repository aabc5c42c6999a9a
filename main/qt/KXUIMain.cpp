/*
 * Ties the program's windows to its runtime: it registers the QML types, feeds the tray, switches
 * languages, logs in and turns login failures into questions. Requests arrive as signals of the
 * hub itself and reach its on_mainui_ slots through Qt's connection by name. A login ends in
 * afterLogin, in a timed retry when no server was reached, or in a question whose answer resets,
 * logs out, opens the wizard or exits. Questions pass through ask or askWithoutHub, where an
 * installed test answer takes the place of a window. The windows and the helper are created on
 * demand and taken down in a fixed order by the destructor.
 */
#include "main/qt/KXUIMain.h"

#include <algorithm>
#include <exception>
#include <iterator>
#include <mutex>
#include <utility>

#include <QApplication>
#include <QCoreApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QThread>
#include <QTranslator>

#include "core/src/KXRuntimeExceptions.h"
#include "core/src/KXRuntimeInstance.h"
#include "core/src/KXSettings.h"
#include "corelib/RVLog.h"
#include "corelib/fs/RVPath.h"
#include "main/qt/KXEnums.h"
#include "main/qt/KXResources.h"
#include "main/qt/KXUIDialog.h"
#include "main/qt/KXUIHelper.h"
#include "main/qt/KXUIMainWindow.h"
#include "main/qt/KXUISystemTrayWidget.h"
#include "main/qt/Login/KXUILogin.h"
#include "main/qt/Models/KXKestrixUserProfileModel.h"
#include "main/qt/Models/KXSettingsViewModel.h"
#include "main/src/AppDelegate.h"
#include "webdav/KXServerExceptions.h"

#include <QtQml/qqml.h>

namespace {

// Has to equal the middle part of the on_mainui_ slot names, or the connection by name in the
// constructor finds no match.
constexpr char kObjectName[] = "mainui";
constexpr char kModelsModule[] = "Kestrix.Models";
constexpr char kEnumsModule[] = "Kestrix.Enums";
constexpr char kAppCataloguePrefix[] = "kxbrl";
constexpr char kQtCataloguePrefix[] = "qt";
constexpr char kTranslationsFolder[] = "translations/";

// Guards the three test overrides below; readers copy them under the lock and work on the copies.
std::mutex seamsMutex;
KXUIMain::QuestionAnswer questionAnswerForTesting;  // guarded by seamsMutex
std::string appFolderForTesting;                    // guarded by seamsMutex
std::string qtFolderForTesting;                     // guarded by seamsMutex

// Returns a copy, so the answer runs without the lock held and may itself install another answer
// or ask again.
KXUIMain::QuestionAnswer questionSeam() {
    std::lock_guard<std::mutex> lock(seamsMutex);
    return questionAnswerForTesting;
}

std::string text(const QString& value) { return value.toStdString(); }

// A login that could not reach the server. The server access reports a refused connection as its
// general exception, with the transport's result as code.
bool reachedNoServer(const std::exception& e) {
    if (dynamic_cast<const rv::RVNetworkException*>(&e) != nullptr ||
        dynamic_cast<const rv::RVTimeoutException*>(&e) != nullptr)
        return true;
    // A server exception with any other code means that the server access failed for a different
    // reason, so it counts as a failed login and is not retried.
    const auto* server = dynamic_cast<const KXException*>(&e);
    return server != nullptr && server->getCode() == KXREQUEST_CONNECT;
}

}  // namespace

// Builds the hub in an order that matters: the tray exists before the first language change, so
// that its texts are translated with it, and the object name is set before the slots are connected
// by name.
KXUIMain::KXUIMain(QObject* parent) : QObject(parent) {
    // One registration per process is enough, but a restart builds a new hub.
    qmlRegisterType<kx::ui::KXEnums>(kModelsModule, 1, 0, "KXEnums");
    qmlRegisterType<kx::ui::KXEnums>(kEnumsModule, 1, 0, "KXEnums");
    // QML can read the dialog's enumerations but gets the given message if it tries to create one.
    qmlRegisterUncreatableType<kx::ui::KXUIDialog>(kEnumsModule, 1, 0, "KXUIDialog",
                                                   QStringLiteral("KXUIDialog gives QML its enumerations only"));
    qmlRegisterType<kx::ui::KXSettingsViewModel>(kModelsModule, 1, 0, "KXSettingsViewModel");
    qmlRegisterType<kx::KXKestrixUserProfileModel>(kModelsModule, 1, 0, "KXKestrixUserProfileModel");
    qmlRegisterType<kx::KXKestrixUserQuotaModel>(kModelsModule, 1, 0, "KXKestrixUserQuotaModel");

    // The tray is a widget and needs a QApplication. Under a plain QGuiApplication or
    // QCoreApplication the hub works without it, which is why later uses test trayWidget for null.
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr) {
        using Tray = kx::ui::KXUISystemTrayWidget;
        trayWidget = new Tray(this);
        connect(this, &KXUIMain::signedIn, trayWidget, &Tray::onSignedIn);
        connect(this, &KXUIMain::signedOut, trayWidget, &Tray::onSignedOut);
        connect(this, &KXUIMain::runtimeStarting, trayWidget, &Tray::onRuntimeStarting);
        connect(this, &KXUIMain::runtimeStarted, trayWidget, &Tray::onRuntimeStarted);
        connect(this, &KXUIMain::runtimeSuspending, trayWidget, &Tray::onRuntimeSuspending);
        connect(this, &KXUIMain::runtimeSuspended, trayWidget, &Tray::onRuntimeSuspended);
        connect(this, &KXUIMain::progressStart, trayWidget, &Tray::onProgressStart);
        connect(this, &KXUIMain::progressEnd, trayWidget, &Tray::onProgressEnd);
        connect(this, &KXUIMain::beginItemChanged, trayWidget, &Tray::onItemChanged);
        connect(this, &KXUIMain::progressItemChanged, trayWidget, &Tray::onItemChangedProgress);
        connect(this, &KXUIMain::endItemChanged, trayWidget, &Tray::onItemChangedEnd);
        connect(this, &KXUIMain::networkChanged, trayWidget, &Tray::onNetworkChanged);
    } else {
        RV_LOG_INFO("No widgets: the program runs without a tray\n");
    }
    // A finished sync may have changed the used space, so the quota is asked for again. The hub as
    // context ends this connection with the hub's life.
    connect(this, &KXUIMain::progressEnd, this, [] { kx::ui::KXUIHelper::getInstance()->profile()->refreshQuota(); });

    // Fires once per start; a login attempt that again reaches no server has to start it anew.
    loginRetryTimer.setSingleShot(true);
    // Only the login again: the journal keeps what it knows (deletions made offline included).
    connect(&loginRetryTimer, &QTimer::timeout, this, &KXUIMain::onLoginSuccess, Qt::DirectConnection);

    // Keeps what precedes the last underscore: "de_DE" gives "de". A name without one, such as
    // "C", gives an empty language.
    std::string language = text(QLocale::system().name());
    const std::string::size_type cut = language.rfind('_');
    language = cut == std::string::npos ? std::string() : language.substr(0, cut);
    try {
        const rv::RVAutoPtr<kx::KXRuntimeInstance> runtime = AppDelegate::getRuntime();
        const kx::KXSettings settings = runtime->getSettings();
        // A stored language wins over the system's. Otherwise the system's is written to the
        // settings, provided their file already exists; a failed write is logged and the language
        // is still used for this run.
        if (!settings.language().empty()) {
            language = settings.language();
        } else if (QFileInfo::exists(QString::fromStdString(settings.filePath().toString())) &&
                   !runtime->changeSettings({{kx::KXSettings::kGeneral, "language", language}})) {
            // A first start has no settings file yet, and must find none: the wizard writes it.
            RV_LOG_ERROR("Cannot store the language {0}\n", language);
        }
    } catch (const std::exception& e) {
        RV_LOG_INFO("No runtime to read the language from ({0}), the system's is used\n", e.what());
    }
    // Runs whether or not a runtime was found, so the catalogues are looked for at every start of
    // a hub.
    on_mainui_changeLanguage(language);

    setObjectName(QLatin1String(kObjectName));
    // Lets std::string arguments travel through queued connections, which have to copy them by
    // their registered type.
    qRegisterMetaType<std::string>("std::string");
    // Pairs the hub's signals with its own slots, for example exit with on_mainui_exit and
    // showLoginDialog with on_mainui_showLoginDialog. Renaming one side breaks the pair without a
    // compile error.
    QMetaObject::connectSlotsByName(this);
}

// The retry timer stops first so that no login starts during the teardown. The pointers are
// cleared after their deletes because the child cleanup of QObject follows this body.
KXUIMain::~KXUIMain() {
    loginRetryTimer.stop();
    // Their windows bind to the helper: they go first, the tray's widget too, which as a child
    // would go only after this body, when the helper is gone and every binding to it fails.
    delete login.data();
    delete mainWindow;
    mainWindow = nullptr;
    delete trayWidget;
    trayWidget = nullptr;
    kx::ui::KXUIHelper::destroyInstance();
}

// ---- language ---------------------------------------------------------------------------------

std::string KXUIMain::locale2KestrixLocale(const std::string& language) {
    if (language == "da") return "dk";
    if (language == "ja") return "jp";
    if (language == "ko") return "kr";
    if (language == "zh") return "cn";
    return language;
}

// Replaces the translator in the slot. The old one is removed and deleted before the new one
// loads, so after a failure the slot is null and texts fall back to the source language. The slot
// is set last, once the translator is loaded and installed, and therefore never points to a
// deleted one.
bool KXUIMain::updateLanguage(QCoreApplication* application, QTranslator*& slot, const std::string& code,
                              const std::string& prefix, const std::string& folder) {
    if (slot != nullptr) {
        QCoreApplication::removeTranslator(slot);
        delete slot;
        slot = nullptr;
    }
    auto* translator = new QTranslator(application);
    const QString name = QString::fromStdString(prefix + "_" + code);
    if (!translator->load(name, QString::fromStdString(folder))) {
        RV_LOG_INFO("No catalogue {0} in {1}\n", text(name), folder);
        delete translator;
        return false;
    }
    if (!QCoreApplication::installTranslator(translator)) {
        RV_LOG_ERROR("Cannot install the catalogue {0}\n", text(translator->filePath()));
        delete translator;
        return false;
    }
    slot = translator;
    return true;
}

// Loads the program's and Qt's catalogue independently, so one can be present without the other.
// For "ko" the names are "kxbrl_kr" and "qt_ko".
void KXUIMain::on_mainui_changeLanguage(const std::string& lang) {
    std::string appFolder;
    std::string qtFolder;
    {
        // The folders are copied in a short locked block, leaving file access and the signals
        // below outside the lock.
        std::lock_guard<std::mutex> lock(seamsMutex);
        appFolder = appFolderForTesting;
        qtFolder = qtFolderForTesting;
    }
    if (appFolder.empty())
        appFolder = rv::fs::RVPath::join(rv::fs::RVPath::resourceDir(), rv::fs::RVPath(kTranslationsFolder)).toString();
    if (qtFolder.empty())
        qtFolder = rv::fs::RVPath::join(rv::fs::RVPath::image(), rv::fs::RVPath(kTranslationsFolder)).toString();
    QCoreApplication* application = QCoreApplication::instance();
    const bool app =
        updateLanguage(application, appTranslator, locale2KestrixLocale(lang), kAppCataloguePrefix, appFolder);
    const bool qt = updateLanguage(application, qtTranslator, lang, kQtCataloguePrefix, qtFolder);
    RV_LOG_INFO("Language {0}: program catalogue {1}, Qt catalogue {2}\n", lang, app, qt);
    // With at least one catalogue loaded, the tray's widget texts are set again and QML bindings
    // are re-evaluated through the helper's signal.
    if (!app && !qt)
        return;
    if (trayWidget != nullptr)
        trayWidget->translate();
    emit kx::ui::KXUIHelper::getInstance()->forceTrChanged();
}

// Creates the main window object without initializing it, so dialogs can use its engine before
// there is a server module or even a runtime.
QQmlApplicationEngine* KXUIMain::getQmlEngine() {
    if (mainWindow == nullptr)
        mainWindow = new kx::ui::KXUIMainWindow(this);
    return mainWindow->getQmlEngine();
}

// Completes the window on first need. It throws when there is no runtime or no server module; the
// window object then stays uninitialized, still serves its engine, and the next call tries again.
kx::ui::KXUIMainWindow* KXUIMain::getMainWindow() {
    if (mainWindow == nullptr)
        mainWindow = new kx::ui::KXUIMainWindow(this);
    if (mainWindow->isInitialized())
        return mainWindow;
    const rv::RVAutoPtr<kx::KXISyncModule> module = AppDelegate::getRuntime()->getModuleByName(kServerModuleName);
    if (!module)
        throw rv::RVNullPointerException("No server module for the main window.", 0);
    // The ACL manager is handed over before initialize, so that it is in place when the window is
    // set up.
    mainWindow->setAclManager(module->createAclManager());
    mainWindow->initialize();
    return mainWindow;
}

void KXUIMain::openMainWindow() { getMainWindow()->onOpenBrindleClicked(); }

QString KXUIMain::appCatalogue() const { return appTranslator != nullptr ? appTranslator->filePath() : QString(); }

QString KXUIMain::qtCatalogue() const { return qtTranslator != nullptr ? qtTranslator->filePath() : QString(); }

// ---- login ------------------------------------------------------------------------------------

void KXUIMain::onLoginSuccess() {
    rv::RVAutoPtr<kx::KXRuntimeInstance> runtime;
    try {
        runtime = AppDelegate::getRuntime();
    } catch (const std::exception& e) {
        RV_LOG_ERROR("Cannot log in: {0}\n", e.what());
        return;
    }
    // A folder of another user and one of another journal get separate questions. Of the remaining
    // exceptions, those that mean no server was reached lead to a retry, and the others end the
    // startup.
    try {
        runtime->login(true);
        // A retry still pending would log in a second time, pausing the engine that just started.
        loginRetryTimer.stop();
        afterLogin();
    } catch (const kx::KXMismatchUserException&) {
        // Another user's folder is never reset without asking.
        RV_LOG_ERROR("The sync folder belongs to another user: asking\n");
        askResync(AppDelegate::trText(kForeignFolderMessage));
    } catch (const kx::KXMismatchUUIDException&) {
        RV_LOG_ERROR("The sync folder belongs to another journal: asking\n");
        askJournalMismatch();
    } catch (const std::exception& e) {
        if (!reachedNoServer(e)) {
            RV_LOG_ERROR("The login failed: {0}\n", e.what());
            onStartupFailed(QString::fromStdString(e.what()));
            return;
        }
        RV_LOG_INFO("The login waits for the network: {0}\n", e.what());
        // Being offline still counts as signed in: the tray learns of the missing network first
        // and of the account afterwards. Each further attempt that reaches no server passes here
        // again.
        emit networkChanged(false);
        // A countdown already running is left alone, so a login started by other means does not
        // push the retry back. When the timer itself brought us here it is no longer active and
        // starts again.
        if (!loginRetryTimer.isActive())
            loginRetryTimer.start(loginRetryMs);
        afterLogin();
    } catch (...) {
        RV_LOG_ERROR("The login failed with an unknown exception\n");
        onStartupFailed(tr("Unknown startup error."));
    }
}

// Announces the account before the command line is handled, so the tray is already in its
// signed-in state when a parameter acts on it.
void KXUIMain::afterLogin() {
    emit signedIn();
    if (AppDelegate* application = AppDelegate::getInstance())
        application->checkCommandLineParameters(QCoreApplication::arguments(), true);
}

// Tells three outcomes apart: no dialog leaves everything as it is, No quits the program, and Yes
// logs the account out. No login is started from here after the logout.
void KXUIMain::askResync(const std::string& message) {
    const std::optional<bool> resync = askYesNo(AppDelegate::trText(QT_TRANSLATE_NOOP("rv", "Confirmation")), message,
                                                AppDelegate::trText(QT_TRANSLATE_NOOP("rv", "Resync")),
                                                AppDelegate::trText(QT_TRANSLATE_NOOP("rv", "Quit")));
    if (!resync) {
        RV_LOG_INFO("The resync question could not be asked: nothing changes\n");
        return;
    }
    // The optional is known to hold a value here; its content is the user's Yes or No.
    if (!*resync) {
        QCoreApplication::quit();
        return;
    }
    try {
        AppDelegate::getRuntime()->logout();
    } catch (const std::exception& e) {
        RV_LOG_ERROR("Cannot log out for the resync: {0}\n", e.what());
    }
}

// Offers merging, dropping the journal or quitting. It asks for a plain message box, which does
// not depend on the QML engine.
void KXUIMain::askJournalMismatch() {
    const Question question{text(tr("Synchronize directory error")),
                            text(tr("Actual directory and sync metadata are different. Please decide what to do.")),
                            {text(tr("Merge local and remote data.")),
                             text(tr("Delete local data and download remote.")), text(quitText())},
                            true};
    const int answer = ask(question);
    try {
        // The reset must come before the login: with the old state still in place the login would
        // meet the same mismatch and ask again.
        if (answer == kFirstButton) {
            // The next login pairs the folder's files with the server's by content: nothing is
            // deleted on either side.
            AppDelegate::getRuntime()->resetSyncState();
            onLoginSuccess();
            return;
        }
        if (answer == kSecondButton) {
            // Only the journal goes: the files stay, and the next start pairs them by content.
            AppDelegate::getRuntime()->context()->files()->deleteAll();
            return;
        }
    } catch (const std::exception& e) {
        // Reached when the reset or the journal's deletion fails; the startup then ends with the
        // message rather than going on with a half-settled folder.
        RV_LOG_ERROR("Cannot settle the sync folder: {0}\n", e.what());
        onStartupFailed(QString::fromStdString(e.what()));
        return;
    }
    if (answer == kNotShown) {
        RV_LOG_INFO("The journal question could not be asked: nothing changes\n");
        return;
    }
    // Left for the quit button. The signal runs on_mainui_exit, which ends the event loop with
    // code 0.
    emit exit(0);
}

// ---- failures of the login check -----------------------------------------------------------------

QString KXUIMain::quitText() const { return tr("Quit Kestrix Brindle"); }

// Shared by the failures that new credentials can settle. The first button opens the wizard at
// loginPage, any other answer exits, and a question that could not be shown changes nothing.
void KXUIMain::askEnterCredentials(const QString& message, bool forgetPassword, int loginPage) {
    const int answer = ask({text(tr("Login error")), text(message), {text(tr("Enter credentials")), text(quitText())}});
    if (answer == kNotShown) {
        RV_LOG_INFO("The login error could not be shown: nothing changes\n");
        return;
    }
    if (answer != kFirstButton) {
        emit exit(0);
        return;
    }
    // The password is cleared before the wizard opens, so that the wizard does not find the
    // refused one. If clearing fails, this is logged and the wizard opens all the same.
    if (forgetPassword) {
        try {
            if (!AppDelegate::getRuntime()->changeSettings({{kx::KXSettings::kProduct, "userPass", std::string()}}))
                RV_LOG_ERROR("Cannot forget the refused password\n");
        } catch (const std::exception& e) {
            RV_LOG_ERROR("Cannot forget the refused password: {0}\n", e.what());
        }
    }
    emit showLoginDialog(loginPage);
}

// The server's refusal makes the stored password useless, so it is forgotten and the wizard starts
// on the password page. The code goes to the log alone.
void KXUIMain::onInvalidCredentials(QString message, int code) {
    RV_LOG_INFO("[STARTUP][LOGIN]: [{0}] {1}\n", code, text(message));
    askEnterCredentials(tr("Remote server rejected login information.\n\nMessage: %1").arg(message), true,
                        kPasswordPage);
}

void KXUIMain::onServerCertificateFailure(QString serverAddress, KXSSLCertificate,
                                          KXSSLCertificate::KXSSLCertificateFailure) {
    // The password was not refused: "Enter credentials" opens the wizard and keeps it, and only a
    // logout forgets the account.
    askEnterCredentials(tr("Remote server (%1) uses invalid SSL certificate.").arg(serverAddress), false,
                        kFirstLoginPage);
}

// No new credentials would help here, so the choice is between logging out and exiting. Both
// versions are filled in by one arg call: actual 8 and min 10 read "Server version (8), require
// (10)", and a percent sign inside one of them is not replaced again.
void KXUIMain::onServerObsolete(QString min, QString actual) {
    const int answer = ask({text(tr("Server error")),
                            text(tr("Remote server is too old. Server version (%1), require (%2). Please contact "
                                    "support.")
                                     .arg(actual, min)),
                            {text(tr("Log out")), text(quitText())}});
    if (answer == kNotShown) {
        RV_LOG_INFO("The server error could not be shown: nothing changes\n");
        return;
    }
    if (answer != kFirstButton) {
        emit exit(0);
        return;
    }
    // A failed logout is logged and the program keeps running.
    try {
        AppDelegate::getRuntime()->logout();
    } catch (const std::exception& e) {
        RV_LOG_ERROR("Cannot log out: {0}\n", e.what());
    }
}

// There is one button, so the answer carries no choice. The exit follows even when the dialog
// could not be shown.
void KXUIMain::onStartupFailed(QString message) {
    static_cast<void>(ask(
        {text(tr("Application error")), text(tr("Application starup failed.\n%1").arg(message)), {text(quitText())}}));
    emit exit(0);
}

// ---- dialogs ----------------------------------------------------------------------------------

int KXUIMain::ask(const Question& question) {
    if (const QuestionAnswer answer = questionSeam()) return answer(question);
    if (question.messageBox) return showMessageBox(question);
    using kx::ui::KXUIDialog;
    const QString title = QString::fromStdString(question.title);
    const QString message = QString::fromStdString(question.message);
    std::vector<QString> buttons;
    for (const std::string& label : question.buttons)
        buttons.push_back(QString::fromStdString(label));
    // An empty text gives the dialog's own button text.
    buttons.resize(std::max<size_t>(buttons.size(), 1));
    // The list holds at least one entry here, so a question without buttons becomes an OK dialog.
    // From three buttons on, the first three are used.
    switch (buttons.size()) {
        case 1:
            return KXUIDialog::showOkDialog(title, message, buttons[0]);
        case 2:
            return KXUIDialog::showYesNoDialog(title, message, buttons[0], buttons[1]);
        default:
            return KXUIDialog::showYesNoCancelDialog(title, message, buttons[0], buttons[1], buttons[2]);
    }
}

// Works on its own copy of the question and marks it as a message box, so a test answer can see
// which kind of window was wanted.
int KXUIMain::askWithoutHub(Question question) {
    question.messageBox = true;
    if (const QuestionAnswer answer = questionSeam()) return answer(question);
    return showMessageBox(question);
}

// Shows the question with Qt widgets alone. Without a button or a QApplication it returns
// kNotShown, and that check is what allows front() and the "minus one" further down.
int KXUIMain::showMessageBox(const Question& question) {
    if (question.buttons.empty() || qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) {
        RV_LOG_ERROR("Cannot show \"{0}\" without widgets\n", question.title);
        return kNotShown;
    }
    QMessageBox box(QMessageBox::Information, QString::fromStdString(question.title),
                    QString::fromStdString(question.message));
    std::vector<QAbstractButton*> buttons;
    for (const std::string& label : question.buttons)
        buttons.push_back(box.addButton(QString::fromStdString(label), QMessageBox::ActionRole));
    // Return picks the first button, unless the user moves the focus.
    box.setDefaultButton(qobject_cast<QPushButton*>(buttons.front()));
    box.exec();
    // Codes by position: the button at index 1 gives kSecondButton.
    static constexpr int kCodes[] = {kFirstButton, kSecondButton, kThirdButton};
    // The box is compared by button pointer, since buttons with own texts have no standard value.
    // If none matches, a two-button question gives kSecondButton and a one-button question
    // kFirstButton.
    for (size_t i = 0; i < buttons.size() && i < std::size(kCodes); ++i)
        if (box.clickedButton() == buttons[i]) return kCodes[i];
    // Closed without a button: as the last one.
    return kCodes[std::min(buttons.size(), std::size(kCodes)) - 1];
}

// Keeps "could not ask" apart from No: an empty optional must not be read as a refusal by callers
// that quit on No.
std::optional<bool> KXUIMain::askYesNo(const std::string& title, const std::string& message, const std::string& yesTxt,
                                       const std::string& noTxt) {
    const int answer = ask({title, message, {yesTxt, noTxt}});
    if (answer == kNotShown) return std::nullopt;
    return answer == kFirstButton;
}

// The signal's bool has no third state, so a question that could not be shown counts as No here.
bool KXUIMain::on_mainui_showYesNoDialog(const std::string& title, const std::string& message,
                                         const std::string& yesTxt, const std::string& noTxt) {
    return askYesNo(title, message, yesTxt, noTxt).value_or(false);
}

// The empty label gives the dialog its own OK text. Whatever the answer, the program quits and the
// result is true.
bool KXUIMain::on_mainui_showQuitDialog(const std::string& title, const std::string& message) {
    static_cast<void>(ask({title, message, {std::string()}}));
    QCoreApplication::quit();
    return true;
}

// ---- requests that wait for the tray and the wizard ---------------------------------------------

void KXUIMain::on_mainui_showTrayBaloon(const std::string& title, const std::string& message, bool force) {
    RV_LOG_INFO("Tray notice{0}: {1}: {2}\n", force ? " (warning)" : "", title, message);
    if (trayWidget != nullptr)
        trayWidget->showMessage(QString::fromStdString(title), QString::fromStdString(message),
                                force ? QSystemTrayIcon::Warning : QSystemTrayIcon::Information,
                                kx::ui::KXUISystemTrayWidget::kBalloonMs, force);
}

void KXUIMain::on_mainui_setTrayIconTooltip(const std::string& tooltip) {
    // An empty text leaves the present tooltip in place.
    if (tooltip.empty()) return;
    RV_LOG_INFO("Tray tooltip: {0}\n", tooltip);
    if (trayWidget != nullptr)
        trayWidget->setToolTip(QString::fromStdString(tooltip));
}

void KXUIMain::on_mainui_setTrayIcon(const std::string&) {
    // The tray widget chooses its icon itself.
}

// Reports the sign-out first, then replaces a wizard that is still open by a new one on the
// requested page. A failure ends in the log and leaves the hub running.
void KXUIMain::on_mainui_showLoginDialog(int visiblePage) {
    emit signedOut();
    if (login) {
        // Its threads report to it as their context: once it is gone they report to nobody.
        login->setParent(nullptr);
        // Deleted later, not at once, because the request may come from the wizard's own code
        // still on the stack. Clearing the pointer right away frees it for the new wizard.
        login->deleteLater();
        login = nullptr;
    }
    bool shown = false;
    try {
        if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr)
            throw rv::RVException("no windows without a GUI application", 0);
        login = new kx::ui::KXUILogin(this);
        // The page is chosen before the wizard is shown, so it opens there directly.
        login->setVisiblePage(visiblePage);
        shown = login->show();
    } catch (const std::exception& e) {
        RV_LOG_ERROR("Cannot open the login wizard: {0}\n", e.what());
    }
    RV_LOG_INFO("Loaded {0}\n", shown ? "true" : "false");
}

kx::ui::KXUILogin* KXUIMain::loginWizardForTesting() const { return login.data(); }

void KXUIMain::on_mainui_showAccountDetailDialog() {}

void KXUIMain::on_mainui_exit(int exitCode) { QCoreApplication::exit(exitCode); }

// ---- seams ------------------------------------------------------------------------------------

void KXUIMain::setQuestionAnswerForTesting(QuestionAnswer answer) {
    std::lock_guard<std::mutex> lock(seamsMutex);
    questionAnswerForTesting = std::move(answer);
}

// Takes effect at the next language change. An empty folder brings back the real one: the resource
// folder for the program's catalogue and the image folder for Qt's.
void KXUIMain::setTranslationFoldersForTesting(const std::string& appFolder, const std::string& qtFolder) {
    std::lock_guard<std::mutex> lock(seamsMutex);
    appFolderForTesting = appFolder;
    qtFolderForTesting = qtFolder;
}
