#include "main/qt/Models/KXSettingsViewModel.h"

#include <algorithm>
#include <exception>
#include <map>
#include <mutex>
#include <utility>

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>

#include "corelib/RVException.h"
#include "corelib/RVLog.h"
#include "corelib/crypto/RVCipher.h"
#include "corelib/crypto/RVPassPhrase.h"
#include "corelib/fs/RVFile.h"
#include "main/qt/KXUIDialog.h"
#include "main/src/AppDelegate.h"
#include "webdav/KXServerAddress.h"

namespace kx::ui {

namespace {

constexpr char kLicense[] = "license";
constexpr char kNotifications[] = "notifications";
constexpr char kStartup[] = "startup";
constexpr char kSyncMode[] = "syncMode";
constexpr char kCataloguePattern[] = "*_*.qm";
constexpr char kOldSuffix[] = " (Old)";
constexpr uint16_t kHttpsPort = 443;
constexpr uint16_t kHttpPort = 80;

std::mutex seamsMutex;
KXSettingsViewModel::FolderChooser folderChooserForTesting;  // guarded by seamsMutex
QString catalogueFolderForTesting;                           // guarded by seamsMutex

QString qText(const std::string& text) {
    return QString::fromStdString(text);
}

// The address as every connection reads it (scheme, host, port), so what is stored is what the
// sessions will reach; a text that does not read as an address is kept as the user wrote it, and
// the login check then reports it.
std::string storedServer(const QString& text) {
    const std::string typed = text.toStdString();
    if (typed.empty())
        return std::string();
    KXServerAddress address;
    if (!KXServerAddress::parse(typed, address))
        return typed;
    const std::string host = address.host.find(':') != std::string::npos ? "[" + address.host + "]" : address.host;
    const uint16_t usual = address.isPlainHttp() ? kHttpPort : kHttpsPort;
    std::string stored = address.scheme + "://" + host;
    if (address.port != 0 && address.port != usual)
        stored += ":" + std::to_string(address.port);
    return stored;
}

QString splitCamelCase(QString name) {
    static const QRegularExpression first(QStringLiteral("(.)([A-Z][a-z]+)"));
    static const QRegularExpression second(QStringLiteral("([a-z0-9])([A-Z])"));
    static const QRegularExpression spaces(QStringLiteral("[ ]{2,}"));
    name.replace(first, QStringLiteral("\\1 \\2"));
    name.replace(second, QStringLiteral("\\1 \\2"));
    name.replace(spaces, QStringLiteral(" "));
    return name;
}

}  // namespace

KXSettingsViewModel::KXSettingsViewModel(QObject* parent) : QObject(parent) {}

KXSettingsViewModel::~KXSettingsViewModel() = default;

// ---- loading and storing --------------------------------------------------------------------------

void KXSettingsViewModel::loadPreferences(const kx::KXSettings& settings) {
    setLiceseAgree(settings.getValue(kx::KXSettings::kCommon, kLicense, false));
    setNotificationsEnabled(settings.getValue(kx::KXSettings::kCommon, kNotifications, true));
    setStartupEnabled(settings.getValue(kx::KXSettings::kCommon, kStartup, true));
    setSyncPath(qText(settings.syncPath()));
    setSelectedDrive(settings.shouldMountDir() ? qText(settings.mountPoint()) : QLatin1String(kNoDrive));
    setLanguageImpl(qText(settings.language()));
    const int64_t stored = settings.getValue(kx::KXSettings::kProduct, kSyncMode, int64_t{0});
    savedMode = stored == KXSyncModeAll      ? KXSyncModeAll
                : stored == KXSyncModeCustom ? KXSyncModeCustom
                                             : KXSyncModeOwner;
    setSyncMode(savedMode);
}

void KXSettingsViewModel::loadSettings(const kx::KXSettings& settings) {
    setEmail(qText(settings.userName()));
    setPassword(qText(settings.userPass()));
    setServer(qText(settings.server()));
    loadPreferences(settings);
}

void KXSettingsViewModel::storeSettings(kx::KXSettings& settings) const {
    settings.setValue(kx::KXSettings::kCommon, kLicense, licenseAgreed);
    settings.setValue(kx::KXSettings::kCommon, kNotifications, notifications);
    settings.setValue(kx::KXSettings::kCommon, kStartup, startup);
    settings.setUserName(emailText.toStdString());
    settings.setUserPass(passwordText.toStdString());
    settings.setServer(storedServer(serverText));
    settings.setSyncPath(syncPathText.toStdString());
    const bool mounted = selectedDriveText != QLatin1String(kNoDrive);
    settings.setShouldMountDir(mounted);
    settings.setMountPoint(mounted ? selectedDriveText.toStdString() : std::string());
    settings.setLanguage(selectedLanguageCode().toStdString());
}

std::vector<kx::KXSettingsChange> KXSettingsViewModel::preferenceChanges() const {
    const bool mounted = selectedDriveText != QLatin1String(kNoDrive);
    return {{kx::KXSettings::kCommon, kLicense, licenseAgreed},
            {kx::KXSettings::kCommon, kNotifications, notifications},
            {kx::KXSettings::kCommon, kStartup, startup},
            {kx::KXSettings::kGeneral, "mountDirectory", mounted},
            {kx::KXSettings::kGeneral, "mountPoint", mounted ? selectedDriveText.toStdString() : std::string()},
            {kx::KXSettings::kGeneral, "language", selectedLanguageCode().toStdString()}};
}

QString KXSettingsViewModel::passwordEncoded() const {
    if (passwordText.isEmpty())
        return QString();
    return qText(rv::crypto::encryptStringAES(passwordText.toStdString(), rv::crypto::RVPassPhrase::get()));
}

// ---- languages ------------------------------------------------------------------------------------

QString KXSettingsViewModel::languageCodeMap(const QString& catalogueName) {
    static const std::map<QString, QString> table{{QStringLiteral("dk"), QStringLiteral("da")},
                                                  {QStringLiteral("jp"), QStringLiteral("ja")},
                                                  {QStringLiteral("kr"), QStringLiteral("ko")},
                                                  {QStringLiteral("ko"), QString()},
                                                  {QStringLiteral("cn"), QStringLiteral("zh")}};
    QString code = catalogueName;
    const int dot = code.lastIndexOf(QLatin1Char('.'));
    if (dot >= 0)
        code.truncate(dot);
    const int underscore = code.indexOf(QLatin1Char('_'));
    code = underscore >= 0 ? code.mid(underscore + 1) : code;
    const auto hit = table.find(code);
    return hit != table.end() ? hit->second : code;
}

QString KXSettingsViewModel::catalogueFolder() {
    {
        std::lock_guard<std::mutex> lock(seamsMutex);
        if (!catalogueFolderForTesting.isEmpty())
            return catalogueFolderForTesting;
    }
    return qText(rv::fs::RVPath::join(rv::fs::RVPath::resourceDir(), rv::fs::RVPath(kCatalogueFolder)).toString());
}

std::vector<KXSettingsViewModel::Catalogue> KXSettingsViewModel::catalogues() {
    const QDir folder(catalogueFolder());
    const QStringList names =
        folder.entryList(QStringList{QLatin1String(kCataloguePattern)}, QDir::Files, QDir::Name | QDir::IgnoreCase);
    std::vector<Catalogue> found;
    for (const QString& name : names) {
        const QString code = languageCodeMap(name);
        if (code.isEmpty())
            continue;
        found.push_back({code, splitCamelCase(QLocale::languageToString(QLocale(code).language()))});
    }
    return found;
}

QStringList KXSettingsViewModel::languagesCodes() const {
    QStringList codes;
    for (const Catalogue& catalogue : catalogues()) codes << catalogue.code;
    return codes;
}

QStringList KXSettingsViewModel::languages() const {
    QStringList names;
    for (const Catalogue& catalogue : catalogues()) names << catalogue.name;
    return names;
}

QString KXSettingsViewModel::selectedLanguageCode() const {
    const QStringList codes = languagesCodes();
    return languageIndex >= 0 && languageIndex < codes.size() ? codes.at(languageIndex)
                                                              : QLatin1String(kDefaultLanguage);
}

void KXSettingsViewModel::setLanguageImpl(const QString& code) {
    const int index = languagesCodes().indexOf(code);
    if (index >= 0)
        languageIndex = index;
}

// ---- mount points ---------------------------------------------------------------------------------

QStringList KXSettingsViewModel::drives() const {
    QStringList list;
    for (const std::string& point : rv::fs::RVPath::getUnusedMountPoints()) list << qText(point);
    if (!selectedDriveText.isEmpty() && selectedDriveText != QLatin1String(kNoDrive) &&
        !list.contains(selectedDriveText))
        list << selectedDriveText;
    std::sort(list.begin(), list.end());
    list.prepend(QLatin1String(kNoDrive));
    return list;
}

// ---- sync mode ------------------------------------------------------------------------------------

void KXSettingsViewModel::checkSyncStateDirty() {
    const bool now = mode != savedMode || pending.join(QLatin1Char('\n')) != saved.join(QLatin1Char('\n'));
    if (now == dirty)
        return;
    dirty = now;
    emit syncModeDirtyChanged(dirty);
}

void KXSettingsViewModel::initBlacklist(const std::vector<rv::fs::RVPath>& paths) {
    pending.clear();
    for (const rv::fs::RVPath& path : paths) {
        QString text = qText(path.toString(rv::fs::RVPath::STYLE_UNIX));
        text.chop(1);
        pending << text;
    }
}

void KXSettingsViewModel::revertSyncMode() {
    pending = saved;
    setSyncMode(savedMode);
}

// ---- the sync folder ------------------------------------------------------------------------------

QString KXSettingsViewModel::chooseFolder(const QString& caption, const QString& startFolder) {
    FolderChooser choose;
    {
        std::lock_guard<std::mutex> lock(seamsMutex);
        choose = folderChooserForTesting;
    }
    if (choose)
        return choose(caption, startFolder);
    return QFileDialog::getExistingDirectory(nullptr, caption, startFolder,
                                             QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
}

bool KXSettingsViewModel::onDirectorySelect(bool rename) {
    QString considered = syncPathText;
    for (;;) {
        const QString start = QFileInfo(QDir::cleanPath(considered)).path();
        const QString chosen = chooseFolder(tr("Select Directory"), start);
        if (chosen.isEmpty())
            return false;
        rv::fs::RVPath target =
            rv::fs::RVPath::join(rv::fs::RVPath(chosen.toStdString()).makeDirectory(), rv::fs::RVPath(kSyncFolderName));
        const QString targetText = qText(target.toString());
        if (targetText == considered)
            return false;
        considered = targetText;
        if (rv::fs::RVFile(target).directoryExists()) {
            if (rename) {
                const int answer = KXUIDialog::showYesNoDialog(
                    tr("Sync Path Exists"), tr("Sync path exists, rename old or select another destination"),
                    tr("Rename old"), tr("Select destination"));
                if (answer == KXUIDialog::kPrimary) {
                    rv::fs::RVPath aside = rv::fs::RVFile(target).renameDirWithSuffix(kOldSuffix);
                    aside.makeDirectory();
                    if (!rv::fs::RVPath::move(target, aside))
                        RV_LOG_ERROR("Cannot rename {0} to {1}\n", target.toString(), aside.toString());
                }
            } else {
                static_cast<void>(KXUIDialog::showOkDialog(
                    tr("Sync Path Exists"),
                    tr("Selected directory contains folder \"Kestrix\", please select another directory")));
            }
        }
        if (!rv::fs::RVFile(target).directoryExists()) {
            setSyncPath(targetText);
            return true;
        }
    }
}

void KXSettingsViewModel::showMoveError(const QString& message) {
    static_cast<void>(KXUIDialog::showOkDialog(tr("Move error"), tr("Error during move: %1").arg(message)));
}

void KXSettingsViewModel::onDirectoryMove() {
    const QString before = syncPathText;
    if (!onDirectorySelect(false))
        return;
    try {
        const rv::RVAutoPtr<kx::KXRuntimeInstance> runtime = AppDelegate::getRuntime();
        // A place the settings file cannot name would be copied to, refused at the settings write
        // and moved back: refused here, before anything moves.
        kx::KXSettings moved = runtime->getSettings();
        moved.setSyncPath(syncPathText.toStdString());
        try {
            static_cast<void>(moved.serializedText());
        } catch (const rv::RVException& e) {
            RV_LOG_ERROR("The settings cannot hold the sync folder {0}: {1}\n", syncPathText.toStdString(), e.what());
            setSyncPath(before);
            showMoveError(qText(e.what()));
            return;
        }
        runtime->move(rv::fs::RVPath(syncPathText.toStdString()));
    } catch (const rv::RVException& e) {
        // The runtime went back to the old folder: so does what the drawer shows.
        RV_LOG_ERROR("The sync folder was not moved to {0}: {1}\n", syncPathText.toStdString(), e.what());
        setSyncPath(before);
        showMoveError(qText(e.what()));
    }
}

// ---- setters --------------------------------------------------------------------------------------

void KXSettingsViewModel::setLiceseAgree(bool value) {
    if (licenseAgreed == value)
        return;
    licenseAgreed = value;
    emit licenseAgreeChanged(value);
}

void KXSettingsViewModel::setEmail(const QString& value) {
    if (emailText == value)
        return;
    emailText = value;
    emit emailChanged(value);
}

void KXSettingsViewModel::setPassword(const QString& value) {
    if (passwordText == value)
        return;
    passwordText = value;
    emit passwordChanged(value);
}

void KXSettingsViewModel::setServer(const QString& value) {
    if (serverText == value)
        return;
    serverText = value;
    emit serverChanged(value);
}

void KXSettingsViewModel::setSyncPath(const QString& value) {
    if (syncPathText == value)
        return;
    syncPathText = value;
    emit syncPathChanged(value);
}

void KXSettingsViewModel::setSelectedDrive(const QString& value) {
    if (selectedDriveText == value)
        return;
    selectedDriveText = value;
    emit selectedDriveChanged(value);
}

void KXSettingsViewModel::setNotificationsEnabled(bool value) {
    if (notifications == value)
        return;
    notifications = value;
    emit notificationsEnabledChanged(value);
}

void KXSettingsViewModel::setStartupEnabled(bool value) {
    if (startup == value)
        return;
    startup = value;
    emit startupEnabledChanged(value);
}

void KXSettingsViewModel::setSyncMode(KXSyncMode value) {
    if (mode != value) {
        mode = value;
        emit syncModeChanged(value);
    }
    checkSyncStateDirty();
}

void KXSettingsViewModel::setSelectedLanguage(int value) {
    if (languageIndex == value)
        return;
    languageIndex = value;
    emit selectedLanguageChanged(value);
}

// ---- seams ----------------------------------------------------------------------------------------

void KXSettingsViewModel::setFolderChooserForTesting(FolderChooser chooser) {
    std::lock_guard<std::mutex> lock(seamsMutex);
    folderChooserForTesting = std::move(chooser);
}

void KXSettingsViewModel::setCatalogueFolderForTesting(const QString& folder) {
    std::lock_guard<std::mutex> lock(seamsMutex);
    catalogueFolderForTesting = folder;
}

}  // namespace kx::ui
