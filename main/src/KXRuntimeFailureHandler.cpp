/*
 * Turns a failure that reached the runtime's relay into one action. The call operator passes the
 * exception to classifyRuntimeFailure, which rethrows it to learn its type and returns an action,
 * for a pause together with a translated message. The switch then acts on the runtime, the
 * listener or both.
 */
#include "main/src/KXRuntimeFailureHandler.h"

#include <utility>

#include <QCoreApplication>

#include "core/src/KXRuntimeExceptions.h"
#include "core/src/KXRuntimeInstance.h"
#include "corelib/RVException.h"
#include "corelib/RVLog.h"
#include "webdav/KXServerExceptions.h"

namespace kx::ui {

namespace {

constexpr int32_t kDiffThreadSpaceCode = 1;
constexpr int32_t kDownloadSpaceCode = 2;
constexpr double kBytesPerMiB = 1024.0 * 1024.0;

// Divides as a double, so parts of a MiB survive: 1572864 bytes give "1.500", while a single byte
// gives "0.000".
QString megabytes(uint64_t bytes) { return QString::number(static_cast<double>(bytes) / kBytesPerMiB, 'f', 3); }

QString storageText(const rv::RVOutOfStorageException& e) {
    // This text names `required` alone, as the limit the free space fell below; the other two give
    // `available` first and `required` second.
    if (e.getCode() == kDiffThreadSpaceCode)
        return QCoreApplication::translate(
                   "RVError", "There is less then %1 MB left. Application paused to not harm your computer.")
            .arg(megabytes(e.required));
    if (e.getCode() == kDownloadSpaceCode)
        return QCoreApplication::translate("RVError",
                                           "There is %1 MB space left but file required %2 MB. Application paused "
                                           "to not harm your computer.")
            .arg(megabytes(e.available), megabytes(e.required));
    return QCoreApplication::translate("RVError",
                                       "There is %1 MB space left but application required %2 MB. Application "
                                       "paused to not harm your computer.")
        .arg(megabytes(e.available), megabytes(e.required));
}

}  // namespace

KXRuntimeFailure classifyRuntimeFailure(const std::exception_ptr& exception) {
    // The handlers are tried from top to bottom and the first match decides, so a narrower type
    // must stand above its base. `exception` must not be null, since rethrowing a null pointer is
    // undefined.
    try {
        std::rethrow_exception(exception);
    } catch (const KXAuthenticationException&) {
        return {KXRuntimeFailure::Action::ResetAccount, QString()};
    } catch (const KXRuntimeException&) {
        return {KXRuntimeFailure::Action::Pause,
                QCoreApplication::translate("RVError", "Cannot login to server. Application paused.")};
    } catch (const rv::RVOutOfStorageException& e) {
        return {KXRuntimeFailure::Action::Pause, storageText(e)};
    } catch (...) {
        return {KXRuntimeFailure::Action::Forward, QString()};
    }
}

KXRuntimeFailureHandler::KXRuntimeFailureHandler(KXRuntimeInstance* runtime,
                                                 rv::RVAutoPtr<KXIContextNotificationListener> listener)
    : runtime(runtime), listener(std::move(listener)) {}

void KXRuntimeFailureHandler::operator()(std::exception_ptr exception) const {
    const KXRuntimeFailure failure = classifyRuntimeFailure(exception);
    switch (failure.action) {
        case KXRuntimeFailure::Action::ResetAccount:
            // The restart it asks for through the listener goes through the event loop.
            runtime->resetAccountAndReload(true);
            return;
        case KXRuntimeFailure::Action::Pause:
            // The pause comes before the warning because the text already says the application is
            // paused; without a listener the pause still happens, silently.
            runtime->pause(true, true);
            if (listener)
                listener->notify(KXIContextNotificationListener::NOTIFY_WARNING, failure.message.toStdString());
            return;
        case KXRuntimeFailure::Action::Forward:
            // The pointer goes on unchanged, so the listener can rethrow it and see the original
            // type.
            if (listener)
                listener->onException(exception);
            return;
    }
}

}  // namespace kx::ui
