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
//
// Applying a sync mode writes the settings file on the GUI thread, then pauses, reloads, rewrites
// the ignore list and starts the runtime on a pool thread with copies of the mode and the folders;
// a failure of either half is logged and shown as a warning balloon. The folder-selection dialog
// has an engine of its own, owned here, and loads the server's folder tree on a pool thread whose
// result comes back to the GUI thread only while this object lives.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include "core/src/KXRuntimeInstance.h"
#include "core/src/KXSettings.h"
#include "corelib/fs/RVPath.h"
#include "main/qt/Models/KXDirectorySelectorModel.h"

class QQmlApplicationEngine;
class QQuickWindow;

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

    // The folder-selection dialog: its file, and the object name of its window.
    static constexpr char kDirectoryDialogUrl[] = "qrc:/qml/DirectorySelectionDialog.qml";
    static constexpr char kDirectoryDialogName[] = "DirectorySelectDialog";
    // The server module, which lists the folders of the account.
    static constexpr char kServerModuleName[] = "Kestrix";

    // The system's folder chooser: the folder chosen, empty when cancelled.
    using FolderChooser = std::function<QString(const QString& caption, const QString& startFolder)>;
    // Applies the settings that take effect outside the runtime (language, mount point, autostart)
    // once a sync mode has been applied; any thread.
    using SettingsApplier = std::function<void(const kx::KXSettings& settings)>;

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
    // Applies a dirty sync mode: the settings file at once, the runtime on a pool thread. Nothing
    // when not dirty; a settings file that refuses the mode leaves it dirty (and says so).
    Q_INVOKABLE void applySyncMode();
    // Opens the folder-selection dialog and loads the server's folder tree into it; offline, tells
    // the user instead and touches nothing.
    Q_INVOKABLE void openDirectorySelectDialog();

    // Rewrites the runtime's ignore list for syncMode and the pending folders; a pool thread may call
    // it once nothing edits them any more. Throws rv::RVNullPointerException without a context and
    // what AppDelegate::getRuntime throws.
    void applyBlacklist();
    // The same for the given mode and folders (relative, "/"-separated, no trailing "/"); touches
    // no member, so a pool thread may call it. All and own folders: nothing is ignored; custom: the
    // folders, a former system entry among them staying a system entry; another mode: no change.
    static void applyBlacklist(KXSyncMode mode, const QStringList& folders);

    // Installed by the application object; without one nothing outside the runtime is applied.
    static void setSettingsApplier(SettingsApplier applier);

    // The dialog's model (null before the first opening, then kept) and its window (null while
    // none is open).
    KXDirectorySelectorModel* directorySelector() const { return directorySelectorModel; }
    QQuickWindow* directoryDialog() const;
    bool folderTreeLoading() const { return treeLoading; }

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
    // The folder dialog's OK: its unchecked folders become the pending list.
    void onDialogSubmitted();
    // The folder dialog's window closes: detached from this object and deleted later.
    void onDialogClosed();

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
    // Starts the pool task that lists the server's folders into the dialog's model.
    void loadServerFolderTree();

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
    // A folder-tree task runs; its result fills whichever dialog is open when it comes.
    bool treeLoading = false;
    QQmlApplicationEngine* dialogEngine = nullptr;  // owned; made at the first opening
    // Owned (deleted by the destructor); its Qt parent is this object's parent, which may delete it
    // first.
    QPointer<KXDirectorySelectorModel> directorySelectorModel;
};

}  // namespace kx::ui
