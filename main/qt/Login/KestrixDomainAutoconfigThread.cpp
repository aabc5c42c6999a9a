/*
 * Makes one blocking lookup on a worker thread and turns its result, or whatever it throws, into a
 * single signal. A returned address goes out as a result even when empty, an outside-domain
 * exception hands over the address it carries, and the remaining exceptions end as a credentials
 * failure. Only a real refusal passes its own text on.
 */
#include "main/qt/Login/KestrixDomainAutoconfigThread.h"

#include <exception>
#include <string>
#include <utility>

#include "core/src/modules/KXSyncKestrix.h"
#include "corelib/RVException.h"
#include "corelib/RVLog.h"
#include "main/src/AppDelegate.h"
#include "webdav/KXServerExceptions.h"

namespace kx::ui {

namespace {

// Shown as it is: the wizard's failure page names no cause it could act on.
constexpr char kAutoconfigFailed[] = "Autoconfig failed";

}  // namespace

KestrixDomainAutoconfigThread::KestrixDomainAutoconfigThread(QString email, QString storedPass)
    : email(std::move(email)), storedPass(std::move(storedPass)) {
    // finished comes after run has returned, so the strings run reads outlive it. Do not keep a
    // plain pointer beyond that signal.
    connect(this, &QThread::finished, this, &QObject::deleteLater);
}

void KestrixDomainAutoconfigThread::run() {
    try {
        const rv::RVAutoPtr<kx::KXRuntimeInstance> runtime = testRuntime ? testRuntime : AppDelegate::getRuntime();
        const rv::RVAutoPtr<kx::KXISyncModule> module =
            runtime->getModuleByName(kx::module::KXSyncKestrix::kModuleName);
        std::string found;
        if (module)
            found = module->resolveDomain(email.toStdString(), storedPass.toStdString());
        else
            RV_LOG_INFO("There is no server module to find the server of {0}\n", email.toStdString());
        emit resultReady(QString::fromStdString(found));
    } catch (const kx::KXOutsideDomainException& e) {
        RV_LOG_INFO("Discovery found only {0}, outside the domain of {1}\n", e.address(), email.toStdString());
        emit serverOutsideDomain(QString::fromStdString(e.address()));
    } catch (const rv::RVInvalidCredentialsException& e) {
        // Handlers are tried from top to bottom: below the general one, the refusal's own text
        // could be lost.
        RV_LOG_INFO("Discovery refused {0}: {1}\n", email.toStdString(), e.what());
        emit invalidCredentials(QString::fromStdString(e.what()));
    } catch (const std::exception& e) {
        RV_LOG_ERROR("Discovery for {0} failed: {1}\n", email.toStdString(), e.what());
        emit invalidCredentials(QString::fromLatin1(kAutoconfigFailed));
    } catch (...) {
        // An exception that escapes QThread::run would end the whole process.
        RV_LOG_ERROR("Discovery for {0} failed with an unknown exception\n", email.toStdString());
        emit invalidCredentials(QString::fromLatin1(kAutoconfigFailed));
    }
}

}  // namespace kx::ui
