/*
 * Keeps the account values that QML binds to and brings answers from the account API onto the GUI
 * thread. A refresh hands this object to the API, which answers later through setAvatarBase64 and
 * the record form of setQuota; each applies its value at once when already on the right thread, or
 * posts a copy of it there. The quota numbers live in a separate object whose assign writes and
 * signals them.
 */
#include "main/qt/Models/KXKestrixUserProfileModel.h"

#include <exception>

#include <QThread>

#include "core/src/modules/KXSyncKestrix.h"
#include "corelib/RVLog.h"
#include "webdav/KXSyncKestrixWSAPI.h"

namespace kx {

// ---- quota ------------------------------------------------------------------------------------

KXKestrixUserQuotaModel::KXKestrixUserQuotaModel(QObject* parent) : QObject(parent) {}

// A QObject cannot be copied, so the base is built afresh: the copy has the two numbers but no
// parent and none of the connections.
KXKestrixUserQuotaModel::KXKestrixUserQuotaModel(const KXKestrixUserQuotaModel& other) : QObject() {
    assign(other.usedKiB, other.availableKiB);
}

KXKestrixUserQuotaModel& KXKestrixUserQuotaModel::operator=(const KXKestrixUserQuotaModel& other) {
    assign(other.usedKiB, other.availableKiB);
    return *this;
}

KXKestrixUserQuotaModel::~KXKestrixUserQuotaModel() = default;

// Both numbers are stored before either signal, so a handler that reads both sees a matching pair.
void KXKestrixUserQuotaModel::assign(qint64 used, qint64 available) {
    usedKiB = used;
    availableKiB = available;
    emit usedChanged();
    emit availableChanged();
}

// ---- profile ----------------------------------------------------------------------------------

KXKestrixUserProfileModel::KXKestrixUserProfileModel(QObject* parent)
    : QObject(parent), quotaModel(new KXKestrixUserQuotaModel(this)) {
    qRegisterMetaType<kx::KXKestrixUserQuotaModel>("kx::KXKestrixUserQuotaModel");
}

KXKestrixUserProfileModel::~KXKestrixUserProfileModel() = default;

void KXKestrixUserProfileModel::setName(const QString& value) {
    if (userName == value)
        return;
    userName = value;
    emit nameChanged(userName);
}

void KXKestrixUserProfileModel::setEmail(const QString& value) {
    if (userEmail == value)
        return;
    userEmail = value;
    emit emailChanged(userEmail);
}

void KXKestrixUserProfileModel::setIsSignedIn(bool value) {
    if (signedIn == value)
        return;
    signedIn = value;
    emit isSignedInChanged(signedIn);
}

// The object replaced here stays a child of the profile and lives until the profile is destroyed.
void KXKestrixUserProfileModel::setQuota(KXKestrixUserQuotaModel* value) {
    if (quotaModel == value)
        return;
    quotaModel = value;
    emit quotaChanged(quotaModel);
}

// This compares with the thread the object lives in, so the profile has to be created on the GUI
// thread.
bool KXKestrixUserProfileModel::onGuiThread() const { return QThread::currentThread() == thread(); }

void KXKestrixUserProfileModel::setAvatarBase64(const std::string& base64) {
    if (!onGuiThread()) {
        // Queued on this object: dropped by Qt should the profile be gone when it is delivered.
        QMetaObject::invokeMethod(this, [this, base64] { applyAvatar(base64); }, Qt::QueuedConnection);
        return;
    }
    applyAvatar(base64);
}

void KXKestrixUserProfileModel::applyAvatar(const std::string& base64) {
    // The account API's own prefix, so the profile's picture and a share row's are one kind of URL.
    avatarUrl = base64.empty() ? QString()
                               : QLatin1String(KXSyncKestrixWSAPI::kAvatarUriPrefix) + QString::fromStdString(base64);
    emit avatarChanged(avatarUrl);
}

// The lambda holds a copy, as the caller's record may be gone by delivery, and calls this method
// again; the second time the check passes and the numbers are stored.
void KXKestrixUserProfileModel::setQuota(const kx::api::KXUserQuota& record) {
    if (!onGuiThread()) {
        QMetaObject::invokeMethod(this, [this, record] { setQuota(record); }, Qt::QueuedConnection);
        return;
    }
    quotaModel->assign(record.size, record.quota);
}

// The record starts with the present numbers, so a text that assign does not take leaves them
// unchanged. There is no change of thread here: call it on the GUI thread.
void KXKestrixUserProfileModel::setQuota(const std::string& text) {
    kx::api::KXUserQuota record;
    record.size = quotaModel->used();
    record.quota = quotaModel->available();
    record.assign(text);
    quotaModel->assign(record.size, record.quota);
}

void KXKestrixUserProfileModel::refreshMetadata() {
    if (!userEmail.isEmpty() && signedIn) {
        refreshAvatar();
        refreshQuota();
        return;
    }
    setAvatarBase64(std::string());
    setQuota(std::string(kSignedOutQuota));
}

// The API is held only for the call: the server module's slot alone keeps it, so it ends with
// the module, before this profile.
void KXKestrixUserProfileModel::refreshAvatar() {
    // A missing API shows up as an exception, which must not escape into the QML that invoked
    // this.
    try {
        const std::string address = userEmail.toStdString();
        module::KXSyncKestrix::api()->getUserAvatarAsync(address, *this);
    } catch (const std::exception& e) {
        RV_LOG_INFO("No avatar request: {0}\n", e.what());
        RV_LOG_INFO("Ignored exception: {0}:{1}\n", __FILE__, __LINE__);
    }
}

void KXKestrixUserProfileModel::refreshQuota() {
    try {
        const std::string address = userEmail.toStdString();
        // The return value is dropped because the numbers arrive through setQuota.
        static_cast<void>(module::KXSyncKestrix::api()->getUserQuota(address, *this));
    } catch (const std::exception& e) {
        RV_LOG_INFO("No quota request: {0}\n", e.what());
        RV_LOG_INFO("Ignored exception: {0}:{1}\n", __FILE__, __LINE__);
    }
}

}  // namespace kx
