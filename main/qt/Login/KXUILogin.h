// The controller of the first-run and sign-in wizards. It loads the automatic wizard
// ("AutoLogin.qml": licence, e-mail, password) or the manual one ("ManualLogin.qml": server, user
// name, password, folder) into a QML engine of its own, and turns what the user typed into the
// account: the server found from the e-mail address (discovery thread), the login checked
// (validation thread), the sync folder chosen and checked, the settings written once through the
// runtime's guarded settings write, the runtime logged in paused, and at the end synchronisation
// started or left paused on a pool thread.
//
// The typed password stays in memory (the settings model) until the account is configured: the
// threads get it plain (the login check) or in the cipher form without keyring (discovery), so the
// keyring is written once, by the configuration, after the server said yes. The threads delete
// themselves and report to this object as their context: a wizard replaced while one runs simply
// gets nothing.
//
// The hub makes one per request, with itself as Qt parent, and replaces it at the next one. The
// view model is made with the same parent and outlives the controller (the start tasks run after
// the window closed). GUI thread only, but for the start tasks.
#pragma once

#include <functional>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QThread>

#include "main/qt/Models/KXUILoginViewModel.h"
#include "main/src/KXMetaTypes.h"
#include "webdav/KXSSLCertificate.h"

class QQmlApplicationEngine;

namespace kx::ui {

class KXUILogin : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString email READ email WRITE setEmail NOTIFY emailChanged)
    Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY passwordChanged)

public:
    static constexpr char kAutoLoginUrl[] = "qrc:/qml/AutoLogin.qml";
    static constexpr char kManualLoginUrl[] = "qrc:/qml/ManualLogin.qml";
    // The home folder's "Kestrix/": the sync folder a new account gets unless the user picks one.
    static constexpr char kSyncFolderName[] = "Kestrix/";
    static constexpr char kOldFolderSuffix[] = " (Old)";

    explicit KXUILogin(QObject* parent = nullptr);
    ~KXUILogin() override;
    KXUILogin(const KXUILogin&) = delete;
    KXUILogin& operator=(const KXUILogin&) = delete;

    // The home folder joined with "Kestrix/", as a directory path; computed once.
    static QString defaultSyncPath();

    // Loads and shows the automatic wizard; false when the file gives no window.
    bool show();
    // Pages above 0 are shown first (3: the password page); others keep the page chosen at
    // construction.
    void setVisiblePage(int page);

    // The account as typed, in memory: nothing is written before the configuration.
    QString email() const;
    void setEmail(const QString& email);
    QString password() const;
    void setPassword(const QString& password);

    // The folder to sync into after an automatic login: the stored one or the default, where a
    // folder that is not this user's is renamed aside or another place is chosen, as the user says.
    QString findSyncPath() const;

    KXUILoginViewModel* viewModel() const { return model; }
    // The window last loaded; null before show or once closed and gone.
    QObject* window() const { return currentWindow; }
    bool isAutomatic() const { return automaticMode; }

    // ---- seams for tests ----
    static void setDefaultSyncPathForTesting(const QString& path);
    // The discovery or validation thread started last, until it has finished and deleted itself.
    QThread* lastThreadForTesting() const { return lastThread; }

signals:
    void emailChanged(QString email);
    void passwordChanged(QString password);
    // The e-mail address and the password in the cipher form without keyring: starts discovery.
    void credentialsChanged(QString email, QString pass);
    // The login name, the plain password and the server: starts the login check.
    void credentialsChanged(QString email, QString pass, QString domain);

public slots:
    void onSignin();
    void onCredentialsChanged(QString email, QString pass);
    void onDomainConfigured(QString domain);
    // Discovery found only a server outside the address's domain: the manual wizard opens with it,
    // so the user sees where the password would go before anything is sent there.
    void onServerOutsideDomain(QString address);
    void onCredentialsChanged(QString email, QString pass, QString domain);
    void onLoginSuccess();
    void onInvalidCredentials(QString message);
    void onVersionValidationFailed(QString minv, QString actualv);
    void onServerCertificateFailure(QString serverAddress, KXSSLCertificate sslCertificate,
                                    KXSSLCertificate::KXSSLCertificateFailure sslCertificateFailure);
    void onConfigurationChanged(QString installFolder, QString storageFolder, QString driveLetter);
    void onManualSetup();
    void onStartSync();
    void onStartPausedSync();
    void onLanuageChanged();
    void onClosing();

private:
    // Centres, raises and shows the window and makes it the current one.
    void present(QObject* root);
    void callWindow(const char* function);
    void callWindow(const char* function, const QString& message);
    void loginFailed(const QString& message) { callWindow("loginFailed", message); }
    void configurationFailed(const QString& message) { callWindow("configurationFailed", message); }
    // Why the settings file could not hold the account as typed; "" when it can.
    QString unstorableAccount() const;
    // The start task on the global pool: the sync mode, the ignore list, then start or pause.
    void startTask(bool startSync);
    // Opens the manual wizard, with `server` in its server field when not empty.
    void openManual(const QString& server);

    QQmlApplicationEngine* engine = nullptr;  // owned
    QPointer<QObject> currentWindow;
    QPointer<QThread> lastThread;
    QPointer<KXUILoginViewModel> model;  // the parent's child, or owned when there is no parent
    bool automaticMode = true;
};

}  // namespace kx::ui
