// The signed-in user as the windows show it: e-mail, avatar and mailbox quota. One profile per QML
// helper, which owns it. Values come from the account API (KXSyncKestrix::api()), whose jobs call
// setAvatarBase64 and setQuota on the API's job thread: those two hand their argument to the GUI
// thread, where the change and its signals happen in call order. The API holds this profile by
// reference while a job waits, so the API must be gone before the profile is: the profile never
// keeps the API beyond a call, and the helper that owns it is destroyed only after the runtime (and
// with it the server module and its API) has been released. Everything else: GUI thread.
#pragma once

#include <QMetaType>
#include <QObject>
#include <QString>

#include <string>

#include "webdav/KXUserQuota.h"

namespace kx {

// The mailbox's size (used) and limit (available) in KiB; -1 while not known.
class KXKestrixUserQuotaModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(qint64 used READ used NOTIFY usedChanged)
    Q_PROPERTY(qint64 available READ available NOTIFY availableChanged)

public:
    explicit KXKestrixUserQuotaModel(QObject* parent = nullptr);
    // A copy takes both values (and signals both); it is how the meta-type system copies the value.
    KXKestrixUserQuotaModel(const KXKestrixUserQuotaModel& other);
    KXKestrixUserQuotaModel& operator=(const KXKestrixUserQuotaModel& other);
    ~KXKestrixUserQuotaModel() override;

    qint64 used() const { return usedKiB; }
    qint64 available() const { return availableKiB; }
    // Stores both values and signals both, changed or not.
    void assign(qint64 used, qint64 available);

signals:
    void usedChanged();
    void availableChanged();

private:
    qint64 usedKiB = -1;
    qint64 availableKiB = -1;
};

class KXKestrixUserProfileModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(QString email READ email WRITE setEmail NOTIFY emailChanged)
    Q_PROPERTY(QString avatar READ avatar NOTIFY avatarChanged)
    Q_PROPERTY(kx::KXKestrixUserQuotaModel* quota READ quota NOTIFY quotaChanged)
    Q_PROPERTY(bool isSignedIn READ isSignedIn WRITE setIsSignedIn NOTIFY isSignedInChanged)

public:
    // What a refresh while signed out leaves: nothing used of nothing.
    static constexpr char kSignedOutQuota[] = "0;0";

    explicit KXKestrixUserProfileModel(QObject* parent = nullptr);
    ~KXKestrixUserProfileModel() override;

    QString name() const { return userName; }
    QString email() const { return userEmail; }
    QString avatar() const { return avatarUrl; }
    KXKestrixUserQuotaModel* quota() const { return quotaModel; }
    bool isSignedIn() const { return signedIn; }

    // These signal only a change.
    void setName(const QString& value);
    void setEmail(const QString& value);
    void setIsSignedIn(bool value);
    // Replaces the quota object (not taking ownership); nothing in the program calls it.
    void setQuota(KXKestrixUserQuotaModel* value);

    // Any thread. The avatar becomes a data URL of the PNG's Base64 text, or "" for an empty text;
    // avatarChanged is emitted every time.
    void setAvatarBase64(const std::string& base64);
    // Any thread. Both numbers are taken and both quota signals emitted.
    void setQuota(const kx::api::KXUserQuota& record);
    // "used;available": exactly two numbers among the ";"-separated pieces are taken, else both stay;
    // both quota signals are emitted either way.
    void setQuota(const std::string& text);

    // Signed in with an e-mail: asks the account API for avatar and quota; otherwise clears them.
    Q_INVOKABLE void refreshMetadata();
    // Queue the request on the account API and return; without an API the failure is logged.
    Q_INVOKABLE void refreshAvatar();
    Q_INVOKABLE void refreshQuota();

signals:
    void nameChanged(QString value);
    void emailChanged(QString value);
    void avatarChanged(QString value);
    void quotaChanged(kx::KXKestrixUserQuotaModel* quota);
    void isSignedInChanged(bool value);

private:
    bool onGuiThread() const;
    void applyAvatar(const std::string& base64);

    QString userName;
    QString userEmail;
    QString avatarUrl;
    bool signedIn = false;
    KXKestrixUserQuotaModel* quotaModel;  // a child, unless setQuota(model) replaced it
};

}  // namespace kx

Q_DECLARE_METATYPE(kx::KXKestrixUserQuotaModel)
