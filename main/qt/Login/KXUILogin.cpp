#include "main/qt/Login/KXUILogin.h"

#include <exception>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickWindow>
#include <QScreen>
#include <QUrl>
#include <QVariant>
#include <QtConcurrent/QtConcurrentRun>
#include <QtQml/qqml.h>

#include "core/src/KXRuntimeInstance.h"
#include "core/src/KXSettings.h"
#include "corelib/RVException.h"
#include "corelib/RVLog.h"
#include "corelib/fs/RVFile.h"
#include "corelib/fs/RVPath.h"
#include "main/qt/KXResources.h"
#include "main/qt/KXUIDialog.h"
#include "main/qt/KXUIHelper.h"
#include "main/qt/KXUIMain.h"
#include "main/qt/KXUISystemTrayWidget.h"
#include "main/qt/Login/KXSyncPathValidity.h"
#include "main/qt/Login/KestrixDomainAutoconfigThread.h"
#include "main/qt/Login/KestrixLoginValidationThread.h"
#include "main/qt/Models/KXDataModelItem.h"
#include "main/qt/Models/KXKestrixUserProfileModel.h"
#include "main/qt/Models/KXSettingsViewModel.h"
#include "main/qt/Models/KXUILoginViewModel.h"
#include "main/qt/Models/KXUIWidgetDataModel.h"
#include "main/qt/Models/KXUIWidgetModel.h"
#include "main/src/AppDelegate.h"
#include "webdav/KXSSLCertificateStore.h"
#include "webdav/KXServerAddress.h"

namespace kx::ui {

namespace {

constexpr char kModelsModule[] = "Kestrix.Models";
constexpr char kPlainHttpPrefix[] = "http://";

std::mutex seamsMutex;
QString defaultSyncPathForTesting;          // guarded by seamsMutex

std::string text(const QString& value) { return value.toStdString(); }

}  // namespace

KXUILogin::KXUILogin(QObject* parent) : QObject(parent) {
    // Without a runtime there is nothing to sign in to: AppDelegate::getRuntime throws, before
    // anything is made.
    const kx::KXSettings stored = AppDelegate::getRuntime()->getSettings();
    initResources();
    engine = new QQmlApplicationEngine;
    // The start tasks still read the settings model after the window and this controller are gone.
    model = new KXUILoginViewModel(parent != nullptr ? parent : this);
    automaticMode = true;
    registerMetaTypes();

    qmlRegisterType<KXDataModelItem>("DataModelItem", 1, 0, "DataModelItem");
    qmlRegisterType<KXUIWidgetModel>(kModelsModule, 1, 0, "KXUIWidgetModel");
    qmlRegisterType<KXUIWidgetDataModel>(kModelsModule, 1, 0, "KXUIWidgetDataModel");
    qmlRegisterType<kx::KXKestrixUserProfileModel>(kModelsModule, 1, 0, "KXKestrixUserProfileModel");
    qmlRegisterType<kx::KXKestrixUserQuotaModel>(kModelsModule, 1, 0, "KXKestrixUserQuotaModel");

    model->loadSettings(stored);
    // A new account starts from the default folder, whatever folder the settings named before.
    model->settings()->setSyncPath(defaultSyncPath());

    engine->rootContext()->setContextProperty(QStringLiteral("KXUIHelper"), KXUIHelper::getInstance());
    engine->rootContext()->setContextProperty(QStringLiteral("viewModel"), model.data());
    model->setVisiblePage(model->settings()->liceseAgree() ? KXUILoginViewModel::kLoginPage
                                                           : KXUILoginViewModel::kLicensePage);
}

KXUILogin::~KXUILogin() {
    if (currentWindow)
        if (auto* shown = qobject_cast<QWindow*>(currentWindow.data()))
            shown->close();
    // Every window loaded goes with the engine.
    delete engine;
    engine = nullptr;
}

QString KXUILogin::defaultSyncPath() {
    {
        std::lock_guard<std::mutex> lock(seamsMutex);
        if (!defaultSyncPathForTesting.isEmpty())
            return defaultSyncPathForTesting;
    }
    static const QString computed = QString::fromStdString(
        rv::fs::RVPath::join(rv::fs::RVPath::home(), rv::fs::RVPath(kSyncFolderName)).toString());
    return computed;
}

void KXUILogin::setDefaultSyncPathForTesting(const QString& path) {
    std::lock_guard<std::mutex> lock(seamsMutex);
    defaultSyncPathForTesting = path;
}

// ---- windows ------------------------------------------------------------------------------------

void KXUILogin::present(QObject* root) {
    currentWindow = root;
    auto* shown = qobject_cast<QQuickWindow*>(root);
    if (shown == nullptr)
        return;
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame(QPoint(0, 0), shown->size());
        frame.moveCenter(screen->availableGeometry().center());
        shown->setPosition(frame.topLeft());
    }
    shown->raise();
    shown->requestActivate();
    shown->show();
    KXUIHelper::getInstance()->onWindowOpened(shown);
}

bool KXUILogin::show() {
    engine->load(QUrl(QLatin1String(kAutoLoginUrl)));
    const QList<QObject*> roots = engine->rootObjects();
    if (roots.isEmpty()) {
        RV_LOG_ERROR("The automatic login window could not be loaded\n");
        return false;
    }
    QObject* root = roots.first();
    present(root);
    connect(root, SIGNAL(signinButtonClicked()), this, SLOT(onSignin()));
    connect(root, SIGNAL(foldersEntered(QString, QString, QString)), this,
            SLOT(onConfigurationChanged(QString, QString, QString)));
    connect(root, SIGNAL(manualSetupButtonClicked()), this, SLOT(onManualSetup()));
    connect(root, SIGNAL(windowClosing()), this, SLOT(onClosing()));
    connect(root, SIGNAL(startSync()), this, SLOT(onStartSync()));
    connect(root, SIGNAL(startPausedSync()), this, SLOT(onStartPausedSync()));
    connect(this, qOverload<QString, QString>(&KXUILogin::credentialsChanged), this,
            qOverload<QString, QString>(&KXUILogin::onCredentialsChanged), Qt::UniqueConnection);
    connect(this, qOverload<QString, QString, QString>(&KXUILogin::credentialsChanged), this,
            qOverload<QString, QString, QString>(&KXUILogin::onCredentialsChanged), Qt::UniqueConnection);
    connect(model->settings(), &KXSettingsViewModel::selectedLanguageChanged, this, &KXUILogin::onLanuageChanged,
            Qt::UniqueConnection);
    return true;
}

void KXUILogin::onManualSetup() { openManual(QString()); }

void KXUILogin::openManual(const QString& server) {
    if (!server.isEmpty())
        model->settings()->setServer(server);
    const int before = engine->rootObjects().size();
    engine->load(QUrl(QLatin1String(kManualLoginUrl)));
    const QList<QObject*> roots = engine->rootObjects();
    if (roots.size() <= before) {
        RV_LOG_ERROR("The manual login window could not be loaded\n");
        return;
    }
    QObject* root = roots.last();
    present(root);
    connect(root, SIGNAL(accountDetailsEntered(QString, QString, QString)), this,
            SLOT(onCredentialsChanged(QString, QString, QString)));
    connect(root, SIGNAL(foldersEntered(QString, QString, QString)), this,
            SLOT(onConfigurationChanged(QString, QString, QString)));
    connect(root, SIGNAL(directorySelect()), model->settings(), SLOT(onDirectorySelect()));
    connect(root, SIGNAL(startSync()), this, SLOT(onStartSync()));
    connect(root, SIGNAL(startPausedSync()), this, SLOT(onStartPausedSync()));
    automaticMode = false;
}

void KXUILogin::setVisiblePage(int page) {
    if (page > 0)
        model->setVisiblePage(page);
}

void KXUILogin::callWindow(const char* function) {
    if (!currentWindow || !QMetaObject::invokeMethod(currentWindow, function, Qt::DirectConnection))
        RV_LOG_ERROR("The login window cannot show {0}\n", function);
}

void KXUILogin::callWindow(const char* function, const QString& message) {
    RV_LOG_INFO("Login window: {0}: {1}\n", function, text(message));
    if (!currentWindow ||
        !QMetaObject::invokeMethod(currentWindow, function, Qt::DirectConnection, Q_ARG(QVariant, QVariant(message))))
        RV_LOG_ERROR("The login window cannot show {0}\n", function);
}

// ---- the account as typed -------------------------------------------------------------------------

QString KXUILogin::email() const { return model->settings()->email(); }

void KXUILogin::setEmail(const QString& value) {
    if (value == email())
        return;
    model->settings()->setEmail(value);
    emit emailChanged(value);
}

QString KXUILogin::password() const { return model->settings()->password(); }

void KXUILogin::setPassword(const QString& value) {
    if (value == password())
        return;
    model->settings()->setPassword(value);
    emit passwordChanged(value);
    if (!email().isEmpty() && !password().isEmpty())
        emit credentialsChanged(email(), model->settings()->passwordEncoded());
}

QString KXUILogin::unstorableAccount() const {
    return KXUILoginViewModel::unstorable(model->storedWithoutKeyring(AppDelegate::getRuntime()->getSettings()));
}

// ---- sign-in chain --------------------------------------------------------------------------------

void KXUILogin::onSignin() {
    KXSettingsViewModel* settings = model->settings();
    if (settings->email().isEmpty() || settings->password().isEmpty()) {
        loginFailed(tr("Password is empty!"));
        return;
    }
    emit credentialsChanged(settings->email(), settings->passwordEncoded());
}

void KXUILogin::onCredentialsChanged(QString email, QString pass) {
    if (email.isEmpty() || pass.isEmpty()) {
        loginFailed(tr("Empty login informations!"));
        return;
    }
    auto* thread = new KestrixDomainAutoconfigThread(email, pass);
    connect(thread, &KestrixDomainAutoconfigThread::resultReady, this, &KXUILogin::onDomainConfigured);
    connect(thread, &KestrixDomainAutoconfigThread::invalidCredentials, this, &KXUILogin::onInvalidCredentials);
    connect(thread, &KestrixDomainAutoconfigThread::serverOutsideDomain, this, &KXUILogin::onServerOutsideDomain);
    lastThread = thread;
    thread->start(QThread::InheritPriority);
}

void KXUILogin::onDomainConfigured(QString domain) {
    if (domain.isEmpty()) {
        loginFailed(tr("Domain not found!"));
        return;
    }
    KXSettingsViewModel* settings = model->settings();
    settings->setServer(domain);
    emit credentialsChanged(settings->email(), settings->password(), settings->server());
}

void KXUILogin::onServerOutsideDomain(QString address) {
    RV_LOG_INFO("The server {0} lies outside the address's domain: the user decides in the manual wizard\n",
                text(address));
    if (auto* shown = qobject_cast<QWindow*>(currentWindow.data()))
        shown->close();
    openManual(address);
}

void KXUILogin::onCredentialsChanged(QString email, QString pass, QString domain) {
    if (email.isEmpty() || pass.isEmpty() || domain.isEmpty()) {
        loginFailed(tr("Empty login informations!"));
        return;
    }
    QString refused;
    try {
        refused = unstorableAccount();
    } catch (const std::exception& e) {
        refused = QString::fromStdString(e.what());
    }
    if (!refused.isEmpty()) {
        // Nothing goes to the server that could not be stored afterwards.
        loginFailed(tr("The account cannot be stored: %1").arg(refused));
        return;
    }
    // Plain http only for an address the user typed so in the manual wizard, never for one found.
    const bool plainHttp = !automaticMode && domain.trimmed().startsWith(QLatin1String(kPlainHttpPrefix),
                                                                         Qt::CaseInsensitive);
    auto* thread = new KestrixLoginValidationThread(email, pass, domain, plainHttp);
    connect(thread, &KestrixLoginValidationThread::loginSuccess, this, &KXUILogin::onLoginSuccess);
    connect(thread, &KestrixLoginValidationThread::loginFailed, this,
            [this](const QString& message, int) { onInvalidCredentials(message); });
    connect(thread, &KestrixLoginValidationThread::versionValidationFailed, this,
            &KXUILogin::onVersionValidationFailed);
    connect(thread, &KestrixLoginValidationThread::serverCertificateFailure, this,
            &KXUILogin::onServerCertificateFailure);
    connect(thread, &KestrixLoginValidationThread::startupFailed, this, &KXUILogin::onInvalidCredentials);
    lastThread = thread;
    thread->start(QThread::InheritPriority);
}

void KXUILogin::onInvalidCredentials(QString message) { loginFailed(message); }

void KXUILogin::onVersionValidationFailed(QString minv, QString actualv) {
    loginFailed(tr("Remote server is too old. Server version (%1), require (%2). Please contact support.")
                    .arg(actualv, minv));
}

void KXUILogin::onServerCertificateFailure(QString serverAddress, KXSSLCertificate sslCertificate,
                                           KXSSLCertificate::KXSSLCertificateFailure sslCertificateFailure) {
    const QString refused = tr("Remote server (%1) uses invalid SSL certificate.").arg(serverAddress);
    // A revoked certificate is never offered for trust.
    if (sslCertificateFailure == KXSSLCertificate::Revoked) {
        RV_LOG_ERROR("The certificate of {0} is revoked\n", text(serverAddress));
        loginFailed(refused);
        return;
    }
    const int answer =
        KXUIDialog::showCertificateValidation(serverAddress, sslCertificate, sslCertificateFailure, this);
    if (answer != KXUIDialog::kPrimary) {
        loginFailed(refused);
        return;
    }
    KXServerAddress address;
    const std::string typed = text(serverAddress);
    const std::string host = KXServerAddress::parse(typed, address) ? address.host : typed;
    if (!kx::ssl::addUserCertificate(host, sslCertificate)) {
        // Trusted for this run unless the host or the certificate was refused outright.
        if (!KXSSLCertificateStore::isUserCertificateTrusted(host, sslCertificate)) {
            RV_LOG_ERROR("Cannot trust the certificate of {0}\n", host);
            loginFailed(refused);
            return;
        }
        RV_LOG_ERROR("The certificate of {0} is trusted for this run only: the trusted file was not written\n",
                     host);
    }
    KXSettingsViewModel* settings = model->settings();
    if (!automaticMode) {
        // Discovery would replace the server the user typed (or find none): the typed one is checked.
        onCredentialsChanged(settings->email(), settings->password(), settings->server());
        return;
    }
    emit credentialsChanged(settings->email(), settings->passwordEncoded());
}

void KXUILogin::onLoginSuccess() {
    KXSettingsViewModel* settings = model->settings();
    if (automaticMode) {
        settings->setSyncPath(findSyncPath());
        const QStringList drives = settings->drives();
        if (!drives.isEmpty())
            settings->setSelectedDrive(drives.last());
    }
    try {
        const rv::RVAutoPtr<kx::KXContextInstance> context = AppDelegate::getRuntime()->getContext();
        settings->initBlacklist(context->getBlacklist()->patterns());
    } catch (const std::exception& e) {
        RV_LOG_ERROR("Cannot read the ignore list: {0}\n", e.what());
        loginFailed(tr("Corrupted configuration!"));
        return;
    }
    callWindow("loginCompleted");
}

// ---- the sync folder ------------------------------------------------------------------------------

QString KXUILogin::findSyncPath() const {
    QString folder;
    try {
        folder = QString::fromStdString(AppDelegate::getRuntime()->getSettings().syncPath());
    } catch (const std::exception& e) {
        RV_LOG_ERROR("No runtime settings for the sync folder: {0}\n", e.what());
    }
    if (folder.isEmpty())
        folder = defaultSyncPath();
    const std::string user = text(model->settings()->email());
    QString unstorable;
    while (!isSyncPathValid(rv::fs::RVFile(text(folder)), user, kSyncPathMaxAgeSeconds, &unstorable)) {
        // No question helps a folder the settings cannot name: the configuration refuses it.
        if (!unstorable.isEmpty())
            return folder;
        const int answer =
            KXUIDialog::showYesNoDialog(tr("Sync Path Exists"), tr("Sync path exists, rename old or select destination"),
                                        tr("Rename old"), tr("Move destination"));
        if (answer == KXUIDialog::kPrimary) {
            rv::fs::RVPath from(text(folder));
            from.makeDirectory();
            rv::fs::RVPath aside = rv::fs::RVFile(from).renameDirWithSuffix(kOldFolderSuffix);
            aside.makeDirectory();
            if (!rv::fs::RVPath::move(from, aside))
                RV_LOG_ERROR("Cannot rename {0} to {1}\n", from.toString(), aside.toString());
        } else if (answer == KXUIDialog::kSecondary) {
            rv::fs::RVPath start(text(folder));
            start.makeDirectory().makeParent();
            const QString chosen =
                KXSettingsViewModel::chooseFolder(tr("Move Directory"), QString::fromStdString(start.toString()));
            if (!chosen.isEmpty())
                folder = QString::fromStdString(
                    rv::fs::RVPath::join(rv::fs::RVPath(text(chosen)).makeDirectory(), rv::fs::RVPath(kSyncFolderName))
                        .toString());
        } else {
            // Asking again would loop for ever without a way to show the question; the
            // configuration's own check refuses the folder with a message.
            RV_LOG_ERROR("The sync folder question could not be asked: {0} stays\n", text(folder));
            return folder;
        }
    }
    return folder;
}

// ---- configuration --------------------------------------------------------------------------------

void KXUILogin::onConfigurationChanged(QString, QString, QString) {
    KXSettingsViewModel* settings = model->settings();
    const QString folder = settings->syncPath();
    QString unstorable;
    if (!isSyncPathValid(rv::fs::RVFile(text(folder)), text(settings->email()), kSyncPathMaxAgeSeconds,
                         &unstorable)) {
        configurationFailed(unstorable.isEmpty() ? tr("Sync folder already exists!")
                                                 : tr("The sync folder cannot be stored: %1").arg(unstorable));
        return;
    }
    try {
        const rv::RVAutoPtr<kx::KXRuntimeInstance> runtime = AppDelegate::getRuntime();
        // Everything is checked on what the file would hold before anything is written: the keyring
        // is written once, by the settings write below.
        kx::KXSettings stored = model->storedWithoutKeyring(runtime->getSettings());
        stored.isRuntimePaused(true);
        const QString refused = KXUILoginViewModel::unstorable(stored);
        if (!refused.isEmpty()) {
            configurationFailed(tr("The account cannot be stored: %1").arg(refused));
            return;
        }
        rv::fs::RVFile made(text(folder));
        if (!made.directoryExists() && !made.mkdir() && !made.directoryExists()) {
            RV_LOG_ERROR("Cannot create the sync folder {0}\n", text(folder));
            configurationFailed(tr("Cannot create the sync folder %1").arg(folder));
            return;
        }
        const uint32_t state = stored.getSettingsState();
        if ((state & ~kx::KXSettings::kStateNoFile) != 0) {
            RV_LOG_ERROR("The new settings are not ready: state {0}\n", state);
            configurationFailed(tr("Corrupted configuration!"));
            return;
        }
        const std::vector<kx::KXSettingsChange> changes{
            {kx::KXSettings::kGeneral, "syncPath", stored.syncPath()},
            {kx::KXSettings::kGeneral, "mountDirectory", stored.shouldMountDir()},
            {kx::KXSettings::kGeneral, "mountPoint", stored.mountPoint()},
            {kx::KXSettings::kGeneral, "language", stored.language()},
            {kx::KXSettings::kCommon, "license", stored.getValue(kx::KXSettings::kCommon, "license", false)},
            {kx::KXSettings::kCommon, "notifications",
             stored.getValue(kx::KXSettings::kCommon, "notifications", true)},
            {kx::KXSettings::kCommon, "startup", stored.getValue(kx::KXSettings::kCommon, "startup", true)},
            {kx::KXSettings::kCommon, "paused", true},
            {kx::KXSettings::kProduct, "userName", stored.userName()},
            {kx::KXSettings::kProduct, "server", stored.server()},
            // Plain: the guarded write enciphers it, through the keyring when one answers.
            {kx::KXSettings::kProduct, "userPass", text(settings->password())}};
        if (!runtime->changeSettings(changes)) {
            configurationFailed(tr("Corrupted configuration!"));
            return;
        }
        // Read back: what is missing in a first file (the installation's identifier) is made there.
        const int32_t written = runtime->reloadSettings(false);
        if (written != 0) {
            RV_LOG_ERROR("The settings written read back with state {0}\n", written);
            configurationFailed(tr("Corrupted configuration!"));
            return;
        }
        // What the file now holds takes effect outside the runtime too: the autostart entry
        // follows "startup" from the first run on, as it does after every later change.
        AppDelegate::onSettingsChanged(runtime->getSettings());
        runtime->login(true);
    } catch (const std::exception& e) {
        RV_LOG_ERROR("The configuration failed: {0}\n", e.what());
        configurationFailed(QString::fromStdString(e.what()));
        return;
    }
    AppDelegate::signedIn();
    callWindow("configurationCompleted");
}

// ---- start ----------------------------------------------------------------------------------------

void KXUILogin::onStartSync() { startTask(true); }

void KXUILogin::onStartPausedSync() { startTask(false); }

void KXUILogin::startTask(bool startSync) {
    const KXSettingsViewModel::KXSyncMode mode = model->settings()->syncMode();
    const QStringList folders = model->settings()->pendingBlacklist();
    static_cast<void>(QtConcurrent::run([mode, folders, startSync] {
        try {
            const rv::RVAutoPtr<kx::KXRuntimeInstance> runtime = AppDelegate::getRuntime();
            if (!runtime->changeSettings({{kx::KXSettings::kProduct, "syncMode", static_cast<int64_t>(mode)}}))
                throw rv::RVException("The sync mode cannot be stored", 0);
            const int32_t state = runtime->reloadSettings(true);
            if (state != 0)
                throw rv::RVException("The settings are not ready (state " + std::to_string(state) + ")", 0);
            KXSettingsViewModel::applyBlacklist(mode, folders);
            if (!runtime->changeSettings({{kx::KXSettings::kCommon, "paused", !startSync}}))
                throw rv::RVException("The paused flag cannot be stored", 0);
            if (startSync) {
                // A start that fails pauses the runtime and reaches the application's failure handler.
                if (!runtime->start())
                    RV_LOG_ERROR("The runtime did not start after the login\n");
            } else
                runtime->pause(true, true);
        } catch (const std::exception& e) {
            RV_LOG_INFO("Ignored exception: {0}:{1}\n", __FILE__, __LINE__);
            RV_LOG_ERROR("The start after the login failed: {0}\n", e.what());
            try {
                if (KXUIMain* hub = AppDelegate::getUIMain())
                    emit hub->showTrayBaloon(AppDelegate::trText(QT_TRANSLATE_NOOP("rv", "Kestrix Brindle")),
                                             text(tr("Synchronization could not be started: %1")
                                                      .arg(QString::fromStdString(e.what()))),
                                             true);
            } catch (const std::exception& none) {
                RV_LOG_ERROR("No tray to tell: {0}\n", none.what());
            }
        }
    }));
    try {
        if (kx::ui::KXUISystemTrayWidget* tray = AppDelegate::getUIMain()->getTrayWidget())
            tray->onTrayIconActivated(QSystemTrayIcon::Trigger);
    } catch (const std::exception& e) {
        RV_LOG_INFO("No tray to open: {0}\n", e.what());
    }
}

void KXUILogin::onLanuageChanged() { AppDelegate::changeLanguage(text(model->settings()->selectedLanguageCode())); }

void KXUILogin::onClosing() {}

}  // namespace kx::ui
