/*
 * Checks a login in two stages on a worker thread. The first opens a WebDAV session and reads the
 * authentication state; a refused certificate or any other state but success is reported and ends
 * the run. Only an accepted login reaches the second stage, which asks for the server's version
 * with the same credentials and compares it with the minimum. Each path through both stages emits
 * one signal and then returns.
 */
#include "main/qt/Login/KestrixLoginValidationThread.h"

#include <exception>
#include <string>
#include <utility>

#include "corelib/RVException.h"
#include "corelib/RVLog.h"
#include "corelib/RVVersion.h"
#include "corelib/crypto/RVCipher.h"
#include "corelib/crypto/RVPassPhrase.h"
#include "webdav/KXServerAddress.h"
#include "webdav/KXWebDavMetadata.h"
#include "webdav/KXWebdavClient.h"

namespace kx::ui {

namespace {

constexpr char kVersionPattern[] = "{0}.{1}.{2}";

}  // namespace

KestrixLoginValidationThread::KestrixLoginValidationThread(QString email, QString password, QString server,
                                                           bool userChosePlainHttp)
    : email(std::move(email)),
      password(std::move(password)),
      server(std::move(server)),
      userChosePlainHttp(userChosePlainHttp) {
    // Signals to an object in another thread are queued, and Qt can queue only argument types it
    // knows, so registration has to come before the first emit.
    registerMetaTypes();
    connect(this, &QThread::finished, this, &QObject::deleteLater);
}

// Takes a plain int, so the code sent with loginFailed can be passed straight in. Success gives an
// empty text, and a value without a case of its own gives the unknown error.
QString KestrixLoginValidationThread::getStateMessage(int state) {
    switch (state) {
        case KXWebdavClient::AuthOk:
            return QString();
        case KXWebdavClient::AuthHostNotFound:
            return tr("Domain lookup failed");
        case KXWebdavClient::AuthRefused:
            return tr("Invalid username or password.");
        case KXWebdavClient::AuthFailed:
            return tr("Connection failed.");
        case KXWebdavClient::AuthTimeout:
            return tr("Connection timeout.");
        case KXWebdavClient::AuthCertificateRefused:
            return tr("Server certificate verification failed.");
        default:
            return tr("Unknown error.");
    }
}

void KestrixLoginValidationThread::run() {
    // Starts as a failure: if the check leaves it untouched, the user is told that the connection
    // failed and is not let in.
    KXWebdavClient::AuthState state = KXWebdavClient::AuthFailed;
    // Declared outside the try block because the client is destroyed at its end, while both values
    // are emitted further down.
    KXSSLCertificate certificate;
    KXSSLCertificate::KXSSLCertificateFailure failure = KXSSLCertificate::KXSSLCertificateFailure();
    try {
        KXWebdavClient client;
        if (shorterTimeouts) client.setTimeoutsForTesting(*shorterTimeouts);
        if (!client.init(server.toStdString(), email.toStdString(), password.toStdString(), userChosePlainHttp)) {
            emit startupFailed(tr("Couldn't initialize webdav client"));
            return;
        }
        // The return value only decides whether the certificate details are fetched. The outcome
        // itself is read from the state below.
        if (!client.isAuthenticated(state)) {
            certificate = client.getLastServerCertificate();
            failure = client.getLastServerCertificateFailure();
        }
    } catch (const std::exception& e) {
        // A malformed address (a port outside 1 to 65535, say) is refused while the session is set up.
        RV_LOG_ERROR("Cannot set up the login check of {0}: {1}\n", server.toStdString(), e.what());
        emit startupFailed(tr("Couldn't initialize webdav client"));
        return;
    } catch (...) {
        RV_LOG_ERROR("Cannot set up the login check of {0}: an unknown exception\n", server.toStdString());
        emit startupFailed(tr("Couldn't initialize webdav client"));
        return;
    }
    // Has to come before the general test: this state is not success either, and would go out as a
    // plain login failure without the certificate.
    if (state == KXWebdavClient::AuthCertificateRefused) {
        KXServerAddress address;
        const std::string text = server.toStdString();
        // With "example.org:8443" the receiver gets "example.org"; text that does not parse is
        // passed on unchanged.
        const std::string host = KXServerAddress::parse(text, address) ? address.host : text;
        emit serverCertificateFailure(QString::fromStdString(host), certificate, failure);
        return;
    }
    if (state != KXWebdavClient::AuthOk) {
        emit loginFailed(getStateMessage(state), state);
        return;
    }
    checkVersion();
}

// Runs after the try block of run has ended, so it must catch everything itself.
void KestrixLoginValidationThread::checkVersion() {
    try {
        // The cipher form without keyring: the keyring entry keeps the accepted password until the
        // caller stores this one after success.
        const std::string stored =
            rv::crypto::encryptStringAES(password.toStdString(), rv::crypto::RVPassPhrase::get());
        const rv::RVVersion minimum(kMinimumMajor, 0, 0);
        const rv::RVVersion actual =
            kx::KXWebDavMetadata::version(server.toStdString(), email.toStdString(), stored,
                                          shorterTimeouts.value_or(kx::KXSessionTimeouts()), userChosePlainHttp);
        // Equality is enough: 12.0.0 passes, while 11.9.9 is reported together with the minimum.
        if (actual >= minimum) {
            emit loginSuccess();
            return;
        }
        emit versionValidationFailed(QString::fromStdString(minimum.toString(kVersionPattern)),
                                     QString::fromStdString(actual.toString(kVersionPattern)));
    } catch (const rv::RVNetworkException& e) {
        RV_LOG_ERROR("The version query failed: {0}\n", e.what());
        emit startupFailed(tr("Couldn't connect to WebDav."));
    } catch (const rv::RVInvalidCredentialsException& e) {
        // The HEAD request was accepted, so the session's state says nothing: the refusal is the
        // autodiscover login's, and the user can only type the password again.
        RV_LOG_ERROR("The version query refused the login: {0}\n", e.what());
        emit loginFailed(getStateMessage(KXWebdavClient::AuthRefused), KXWebdavClient::AuthRefused);
    } catch (const rv::RVPlatformSpecificException& e) {
        // The login was already accepted here, so this is reported as a startup problem and not as
        // a wrong password.
        RV_LOG_ERROR("Cannot encipher the password for the version query: {0}\n", e.what());
        emit startupFailed(tr("Couldn't access user credentials."));
    } catch (const std::exception& e) {
        RV_LOG_ERROR("The version query failed: {0}\n", e.what());
        emit startupFailed(tr("Unknown startup error."));
    } catch (...) {
        RV_LOG_ERROR("The version query failed with an unknown exception\n");
        emit startupFailed(tr("Unknown startup error."));
    }
}

}  // namespace kx::ui
