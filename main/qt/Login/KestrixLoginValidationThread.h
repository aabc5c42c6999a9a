// Checks, off the GUI thread, that a server accepts a login, that its certificate is trusted and that
// it runs at least version 12.0.0, and reports the outcome in exactly one signal; no exception leaves
// run. It touches no user-interface object and no settings.
//
// Lifetime: made with new and no Qt parent, it deletes itself (deleteLater) once finished, so an owner
// that goes away never destroys a running thread. Receivers connect with themselves as context
// object: a receiver destroyed before the result arrives simply gets nothing.
//
// The plain password lives only in this object and in the WebDAV session; the autodiscover request
// gets the cipher form without keyring, so nothing reaches the keyring before the server said yes.
#pragma once

#include <optional>

#include <QString>
#include <QThread>

#include "main/src/KXMetaTypes.h"
#include "webdav/KXSSLCertificate.h"
#include "webdav/KXSessionTimeouts.h"

namespace kx::ui {

class KestrixLoginValidationThread : public QThread {
    Q_OBJECT

public:
    static constexpr int kMinimumMajor = 12;

    // `server` as the user or discovery gave it (URL, host or "host:port"); `userChosePlainHttp`
    // only for an address the user typed with "http://".
    KestrixLoginValidationThread(QString email, QString password, QString server, bool userChosePlainHttp = false);

    // The translated text of a KXWebdavClient::AuthState.
    static QString getStateMessage(int state);

    // Production keeps the session's defaults; set before start.
    void setTimeoutsForTesting(const kx::KXSessionTimeouts& shorter) { shorterTimeouts = shorter; }

signals:
    void loginSuccess();
    // `code` is the authentication state.
    void loginFailed(QString message, int code);
    // Both as "major.minor.patch".
    void versionValidationFailed(QString min, QString actual);
    // `serverAddress` is the bare host name of the server.
    void serverCertificateFailure(QString serverAddress, KXSSLCertificate sslCertificate,
                                  KXSSLCertificate::KXSSLCertificateFailure sslCertificateFailure);
    void startupFailed(QString message);

protected:
    void run() override;

private:
    // Everything after the server accepted the HEAD request.
    void checkVersion();

    const QString email;
    const QString password;
    const QString server;
    const bool userChosePlainHttp;
    std::optional<kx::KXSessionTimeouts> shorterTimeouts;
};

}  // namespace kx::ui
