// Finds, off the GUI thread, the server of an account from its e-mail address through the runtime's
// server module ("Kestrix"), and reports the outcome in exactly one signal; no exception leaves run.
// It touches no user-interface object and no settings. Lifetime as KestrixLoginValidationThread:
// made with new and no Qt parent, it deletes itself once finished; receivers connect with themselves
// as context object, so one that is gone gets nothing.
#pragma once

#include <QString>
#include <QThread>

#include "core/src/KXRuntimeInstance.h"
#include "corelib/RVRef.h"

namespace kx::ui {

class KestrixDomainAutoconfigThread : public QThread {
    Q_OBJECT

public:
    // `storedPass`: the password in the cipher form without keyring (rv::crypto::encryptStringAES),
    // which the autodiscover login deciphers.
    KestrixDomainAutoconfigThread(QString email, QString storedPass);

    // The runtime whose server module is asked, instead of the application's; set before start.
    void setRuntimeForTesting(rv::RVAutoPtr<kx::KXRuntimeInstance> runtime) { testRuntime = std::move(runtime); }

signals:
    // The server address found; empty when nothing answered or there is no server module.
    void resultReady(QString domain);
    void invalidCredentials(QString message);
    // Only a server outside the address's domain was found; nothing was sent there. The caller
    // decides whether to use `address`.
    void serverOutsideDomain(QString address);

protected:
    void run() override;

private:
    const QString email;
    const QString storedPass;
    rv::RVAutoPtr<kx::KXRuntimeInstance> testRuntime;
};

}  // namespace kx::ui
