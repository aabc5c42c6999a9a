// The editable copy of the user's settings that the QML pages bind to: the login wizard (account
// and preferences) and the main window's settings drawer (preferences only). It is loaded from a
// kx::KXSettings and written back into one, offers the languages of the installed catalogues, the
// mount points, the sync-folder choice and move, and the sync mode with its "dirty" state.
//
// The account (user name, password, server) is the wizard's: loadSettings/storeSettings carry it,
// loadPreferences/preferenceChanges leave it out, so the drawer never holds the plain password and a
// preference change never writes the account again. The sync path is written by the runtime's move
// alone once an account exists. GUI thread only; the folder choice and the move block in the
// dialogs' nested event loops.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <QObject>
#include <QString>
#include <QStringList>

#include "core/src/KXRuntimeInstance.h"
#include "core/src/KXSettings.h"
#include "corelib/fs/RVPath.h"

namespace kx::ui {

class KXSettingsViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool liceseAgree READ liceseAgree WRITE setLiceseAgree NOTIFY licenseAgreeChanged)
    Q_PROPERTY(QString email READ email WRITE setEmail NOTIFY emailChanged)
    Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY passwordChanged)
    Q_PROPERTY(QString server READ server WRITE setServer NOTIFY serverChanged)
    Q_PROPERTY(QString syncPath READ syncPath WRITE setSyncPath NOTIFY syncPathChanged)
    Q_PROPERTY(QStringList drives READ drives NOTIFY drivesChanged)
    Q_PROPERTY(QString selectedDrive READ selectedDrive WRITE setSelectedDrive NOTIFY selectedDriveChanged)
    Q_PROPERTY(bool notificationsEnabled READ notificationsEnabled WRITE setNotificationsEnabled NOTIFY
                   notificationsEnabledChanged)
    Q_PROPERTY(bool startupEnabled READ startupEnabled WRITE setStartupEnabled NOTIFY startupEnabledChanged)
    Q_PROPERTY(KXSyncMode syncMode READ syncMode WRITE setSyncMode NOTIFY syncModeChanged)
    Q_PROPERTY(bool syncModeDirty READ syncModeDirty NOTIFY syncModeDirtyChanged)
    Q_PROPERTY(QStringList languages READ languages NOTIFY languagesChanged)
    Q_PROPERTY(int selectedLanguage READ selectedLanguage WRITE setSelectedLanguage NOTIFY selectedLanguageChanged)
    Q_PROPERTY(QString selectedLanguageCode READ selectedLanguageCode NOTIFY selectedLanguageChanged)

public:
    enum KXSyncMode { KXSyncModeOwner = 0, KXSyncModeAll = 1, KXSyncModeCustom = 2 };
    Q_ENUM(KXSyncMode)

    // The "no mount point" entry of drives.
    static constexpr char kNoDrive[] = "-";
    // The language when none is selected.
    static constexpr char kDefaultLanguage[] = "en";
    // The folder a chosen place gets for the synced files.
    static constexpr char kSyncFolderName[] = "Kestrix/";
    static constexpr char kCatalogueFolder[] = "translations/";

    // The system's folder chooser: the folder chosen, empty when cancelled.
    using FolderChooser = std::function<QString(const QString& caption, const QString& startFolder)>;

    explicit KXSettingsViewModel(QObject* parent = nullptr);
    ~KXSettingsViewModel() override;

    // Everything, the account included (the login wizard).
    void loadSettings(const kx::KXSettings& settings);
    void storeSettings(kx::KXSettings& settings) const;
    // The preferences alone (the settings drawer): the account stays empty here.
    void loadPreferences(const kx::KXSettings& settings);
    // The preferences as changes for the runtime's guarded settings write (changeSettings), which
    // keeps what other writers stored meanwhile (the "paused" flag of a pause, say).
    std::vector<kx::KXSettingsChange> preferenceChanges() const;
    // The password for the discovery thread, enciphered for it alone (never through the keyring).
    QString passwordEncoded() const;

    QStringList languagesCodes() const;
    void setLanguageImpl(const QString& code);
    // The not-synchronised folders as the wizard found them: trailing "/" dropped.
    void initBlacklist(const std::vector<rv::fs::RVPath>& paths);
    void checkSyncStateDirty();
    QStringList pendingBlacklist() const { return pending; }
    QStringList savedBlacklist() const { return saved; }

    // A catalogue name's language code ("kxbrl_kr.qm" -> "ko"); empty when it offers none.
    static QString languageCodeMap(const QString& catalogueName);
    // The catalogue folder (resources/translations/ beside the executable).
    static QString catalogueFolder();

    bool liceseAgree() const { return licenseAgreed; }
    void setLiceseAgree(bool value);
    QString email() const { return emailText; }
    void setEmail(const QString& value);
    QString password() const { return passwordText; }
    void setPassword(const QString& value);
    QString server() const { return serverText; }
    void setServer(const QString& value);
    QString syncPath() const { return syncPathText; }
    void setSyncPath(const QString& value);
    QStringList drives() const;
    QString selectedDrive() const { return selectedDriveText; }
    void setSelectedDrive(const QString& value);
    bool notificationsEnabled() const { return notifications; }
    void setNotificationsEnabled(bool value);
    bool startupEnabled() const { return startup; }
    void setStartupEnabled(bool value);
    KXSyncMode syncMode() const { return mode; }
    void setSyncMode(KXSyncMode value);
    bool syncModeDirty() const { return dirty; }
    QStringList languages() const;
    int selectedLanguage() const { return languageIndex; }
    void setSelectedLanguage(int value);
    QString selectedLanguageCode() const;

    Q_INVOKABLE void revertSyncMode();

    // The system's folder chooser (or the test's): the folder chosen, empty when cancelled.
    static QString chooseFolder(const QString& caption, const QString& startFolder);

    // ---- seams for tests ----
    // Replaces the system's folder chooser (empty: the system's).
    static void setFolderChooserForTesting(FolderChooser chooser);
    // Reads the catalogues from this folder instead (empty: the program's).
    static void setCatalogueFolderForTesting(const QString& folder);

public slots:
    // Lets the user choose the place of the sync folder; true when syncPath changed. An existing
    // "Kestrix" folder there is renamed aside when `rename` (after asking), else refused.
    bool onDirectorySelect(bool rename = true);
    // The drawer's "Change Folder": choose, then move the sync folder there.
    void onDirectoryMove();

signals:
    void licenseAgreeChanged(bool value);
    void emailChanged(QString email);
    void passwordChanged(QString email);
    void serverChanged(QString server);
    void syncPathChanged(QString syncPath);
    void drivesChanged();
    void selectedDriveChanged(QString selectedDrive);
    void notificationsEnabledChanged(bool notificationsEnabled);
    void startupEnabledChanged(bool startupEnabled);
    void syncModeChanged(KXSyncMode value);
    void syncModeDirtyChanged(bool value);
    void languagesChanged();
    void selectedLanguageChanged(int language);

private:
    struct Catalogue {
        QString code;
        QString name;
    };
    static std::vector<Catalogue> catalogues();
    void showMoveError(const QString& message);

    bool licenseAgreed = false;
    bool notifications = false;
    bool startup = false;
    QString emailText;
    QString passwordText;  // the plain password: the wizard's only
    QString serverText;
    QString syncPathText;
    QString selectedDriveText;
    KXSyncMode mode = KXSyncModeOwner;
    KXSyncMode savedMode = KXSyncModeOwner;
    bool dirty = false;
    int languageIndex = -1;
    QStringList saved;    // not-synchronised folders as last applied
    QStringList pending;  // not-synchronised folders chosen, not yet applied
};

}  // namespace kx::ui
