// The object every QML engine of the program sees as "KXUIHelper": the program's names and
// version, byte-amount texts, the clipboard, tray notices, screen and cursor geometry, the
// compositing and connectivity state, the window style and the user's profile. One instance at a
// time, made on first use (getInstance) and destroyed by destroyInstance, which the program calls
// only after the runtime has been released: the profile it owns is what the account API reports to.
// GUI thread, except setInternetConnected.
#pragma once

#include <atomic>

#include <QObject>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QVariant>

#include "main/qt/KXEnums.h"
#include "main/qt/KXUIStyle.h"
#include "main/qt/Models/KXKestrixUserProfileModel.h"

class QWindow;

namespace kx::ui {

class KXUIHelper : public QObject {
    Q_OBJECT
    // Whether a compositing manager runs on the default X11 screen; false off X11.
    Q_PROPERTY(bool compositingEnabled READ compositingEnabled NOTIFY compositingEnabledChanged)
    Q_PROPERTY(double screenScale READ screenScale NOTIFY screenScaleChanged)
    Q_PROPERTY(bool internetConnected READ internetConnected NOTIFY internetConnectedChanged)
    Q_PROPERTY(kx::ui::KXEnums::Platforms platform READ platform CONSTANT)
    Q_PROPERTY(kx::KXKestrixUserProfileModel* profile READ profile NOTIFY profileChanged)
    // Always ""; translated QML texts append it, and forceTrChanged re-evaluates them.
    Q_PROPERTY(QString forceTr READ forceTr NOTIFY forceTrChanged)
    Q_PROPERTY(kx::ui::KXUIStyle* style READ style CONSTANT)

public:
    static constexpr char kAppName[] = "Kestrix Brindle";
    static constexpr char kAppTitle[] = "Kestrix Brindle Velmont 2 Update 1";
    static constexpr char kVersion[] = "13.0.1";
    static constexpr char kVersionName[] = "Velmont 2 Update 1";
    static constexpr char kBuildDateFormat[] = "yyyy-MM-dd";

    static KXUIHelper* getInstance();
    static void destroyInstance();
    static void unregisterListener() {}

    ~KXUIHelper() override;

    // Set once per run; the style stays owned by the window-manager description.
    void setStyle(KXUIStyle* value) { currentStyle = value; }
    // Any thread; signals only a change.
    void setInternetConnected(bool value);
    void onWindowOpened(QWindow*) {}

    bool compositingEnabled() const;
    double screenScale() const;
    bool internetConnected() const;
    KXEnums::Platforms platform() const { return KXEnums::KX_PLATFORM_LINUX; }
    kx::KXKestrixUserProfileModel* profile() const { return userProfile; }
    QString forceTr() const { return QString(); }
    KXUIStyle* style() const { return currentStyle; }

    // The compiler's date text ("MMM d yyyy", day padded with a blank) in `format`; "" when it does
    // not read as a date.
    static QString formatBuildDate(const QString& compilerDate, const QString& format);

public slots:
    void onWindowClosing() {}

public:
    Q_INVOKABLE void copyToClipboard(const QString& text);
    // A tray balloon, shown only while the user wants notifications.
    Q_INVOKABLE void notify(const QString& title, const QString& message);
    Q_INVOKABLE QString getAppName() const { return QString::fromLatin1(kAppName); }
    Q_INVOKABLE QString getAppTitle() const { return QString::fromLatin1(kAppTitle); }
    Q_INVOKABLE QString getVersionString() const { return QString::fromLatin1(kVersion); }
    Q_INVOKABLE QString getVersionName() const { return QString::fromLatin1(kVersionName); }
    Q_INVOKABLE QString getBuildDate(const QString& format) const;
    Q_INVOKABLE QString getBuildDate() const { return getBuildDate(QString::fromLatin1(kBuildDateFormat)); }
    Q_INVOKABLE QString getFileManagerName() const;
    // An amount in KiB as text: "- B" below 0, "∞" for 0 with zeroToInf and above 1 PiB - 1 KiB.
    Q_INVOKABLE QString numToCapacityString(qlonglong capacity, bool zeroToInf) const;
    Q_INVOKABLE QString numToCapacityString(qlonglong capacity) const { return numToCapacityString(capacity, false); }
    // The available geometry (without panels) of the screen holding the point.
    Q_INVOKABLE QRect screenRect(QPoint p) const;
    Q_INVOKABLE QVariant getCursorPos() const;

signals:
    void compositingEnabledChanged();
    void screenScaleChanged();
    void internetConnectedChanged(bool connected);
    void profileChanged(kx::KXKestrixUserProfileModel* profile);
    void forceTrChanged();

private:
    KXUIHelper();

    kx::KXKestrixUserProfileModel* userProfile;  // a child
    std::atomic<bool> connected{false};
    KXUIStyle* currentStyle = nullptr;
};

}  // namespace kx::ui
