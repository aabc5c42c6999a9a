/*
 * Holds an editable copy of the settings, filled by loading and written back by storing, and
 * carries out the changes that need the runtime: a new sync mode or sync folder. The mode and
 * folder choice exist twice, as edited (mode, pending) and as last applied (savedMode, saved);
 * their difference is the dirty flag, without which applySyncMode does nothing. The folder choice
 * comes from a dialog whose tree is listed on a pool thread and delivered back on this object's
 * thread. Applying a mode also runs on a pool thread, with copies, so later edits do not disturb
 * it.
 */
#include "main/qt/Models/KXSettingsViewModel.h"

#include <algorithm>
#include <exception>
#include <map>
#include <memory>
#include <set>
#include <unordered_set>
#include <mutex>
#include <utility>

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QLocale>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QtConcurrent/QtConcurrentRun>

#include "corelib/RVException.h"
#include "corelib/RVLog.h"
#include "corelib/crypto/RVCipher.h"
#include "corelib/crypto/RVPassPhrase.h"
#include "corelib/fs/RVFile.h"
#include "core/src/common/KXBlacklist.h"
#include "main/qt/KXResources.h"
#include "main/qt/KXUIDialog.h"
#include "main/qt/KXUIHelper.h"
#include "main/qt/KXUIMain.h"
#include "main/qt/Models/KXDirectorySelectorModel.h"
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
constexpr char kModelsModule[] = "Kestrix.Models";

// Readers copy the chooser or applier out under this lock and call the copy after releasing it, so
// such a function may itself set a new one without a deadlock.
std::mutex seamsMutex;
KXSettingsViewModel::FolderChooser folderChooserForTesting;  // guarded by seamsMutex
QString catalogueFolderForTesting;                           // guarded by seamsMutex
KXSettingsViewModel::SettingsApplier settingsApplier;         // guarded by seamsMutex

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
    // A host with a colon is an IPv6 address and needs its brackets: "::1" with port 8443 is
    // stored as "[::1]:8443", where the port can still be told apart.
    const std::string host = address.host.find(':') != std::string::npos ? "[" + address.host + "]" : address.host;
    // The port is written when it differs from the scheme's usual one: https with 443 and http
    // with 80 lose it, while http with 443 keeps ":443". A port of 0 is left out too.
    const uint16_t usual = address.isPlainHttp() ? kHttpPort : kHttpsPort;
    std::string stored = address.scheme + "://" + host;
    if (address.port != 0 && address.port != usual)
        stored += ":" + std::to_string(address.port);
    return stored;
}

// The first pattern turns "TraditionalChinese" into "Traditional Chinese"; the second parts a
// capital the first does not reach, as in "aB". A name that already had a space gets another from
// the first pattern, which is why runs of spaces are folded last.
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

KXSettingsViewModel::~KXSettingsViewModel() {
    // The window first: its bindings read the model, and its context belongs to the engine.
    if (QQuickWindow* window = directoryDialog()) {
        // Disconnected before the delete, so that signals sent while the window is torn down reach
        // no slot of this half-destroyed object.
        QObject::disconnect(window, nullptr, this, nullptr);
        delete window;
    }
    delete dialogEngine;
    // The model's parent is this object's parent, so it would otherwise outlive the settings that
    // created it.
    delete directorySelectorModel.data();
}

// ---- loading and storing --------------------------------------------------------------------------

void KXSettingsViewModel::loadPreferences(const kx::KXSettings& settings) {
    // The last argument is the value for a key not yet stored: the license counts as not accepted,
    // while notifications and startup are on.
    setLiceseAgree(settings.getValue(kx::KXSettings::kCommon, kLicense, false));
    setNotificationsEnabled(settings.getValue(kx::KXSettings::kCommon, kNotifications, true));
    setStartupEnabled(settings.getValue(kx::KXSettings::kCommon, kStartup, true));
    setSyncPath(qText(settings.syncPath()));
    // With mounting off the drive shows as kNoDrive, whatever mount point the settings still name.
    setSelectedDrive(settings.shouldMountDir() ? qText(settings.mountPoint()) : QLatin1String(kNoDrive));
    setLanguageImpl(qText(settings.language()));
    const int64_t stored = settings.getValue(kx::KXSettings::kProduct, kSyncMode, int64_t{0});
    // A stored number other than All or Custom, and a missing one read as 0, falls back to Owner
    // unless it equals one of those two.
    savedMode = stored == KXSyncModeAll      ? KXSyncModeAll
                : stored == KXSyncModeCustom ? KXSyncModeCustom
                                             : KXSyncModeOwner;
    // savedMode is set first because setSyncMode ends with the dirty check, which would otherwise
    // compare the loaded mode with the previous one.
    setSyncMode(savedMode);
}

void KXSettingsViewModel::loadSettings(const kx::KXSettings& settings) {
    setEmail(qText(settings.userName()));
    setPassword(qText(settings.userPass()));
    setServer(qText(settings.server()));
    loadPreferences(settings);
}

// The sync mode is not among these values: applySyncMode writes it, together with the folder
// choice it belongs to.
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
    // With kNoDrive selected the mount point is cleared along with the flag, so the two cannot
    // disagree in the settings.
    settings.setMountPoint(mounted ? selectedDriveText.toStdString() : std::string());
    settings.setLanguage(selectedLanguageCode().toStdString());
}

// The same preferences as storeSettings writes, as single changes for a settings file in use. The
// account, server and sync folder are left out, so applying a sync mode does not touch them.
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
    // An empty password stays empty instead of becoming the cipher text of an empty string, so a
    // caller can still tell that there is none.
    if (passwordText.isEmpty())
        return QString();
    return qText(rv::crypto::encryptStringAES(passwordText.toStdString(), rv::crypto::RVPassPhrase::get()));
}

// ---- languages ------------------------------------------------------------------------------------

QString KXSettingsViewModel::languageCodeMap(const QString& catalogueName) {
    // Some catalogues are named after a country and are mapped to the language's code. The empty
    // entry for "ko" makes catalogues() skip that file, so Korean comes from the "kr" one and is
    // not listed twice.
    static const std::map<QString, QString> table{{QStringLiteral("dk"), QStringLiteral("da")},
                                                  {QStringLiteral("jp"), QStringLiteral("ja")},
                                                  {QStringLiteral("kr"), QStringLiteral("ko")},
                                                  {QStringLiteral("ko"), QString()},
                                                  {QStringLiteral("cn"), QStringLiteral("zh")}};
    QString code = catalogueName;
    const int dot = code.lastIndexOf(QLatin1Char('.'));
    if (dot >= 0)
        code.truncate(dot);
    // The first underscore ends the prefix and the rest is kept whole: "app_jp.qm" gives "jp" and
    // then "ja", while "app_pt_BR.qm" gives "pt_BR", which the table does not hold and which is
    // returned as it is.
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
    // The sorted order matters: languageIndex is a position in this list, and the code and name
    // lists are both built from it, so equal positions mean the same language. The folder is read
    // on each call.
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
    // The index is checked on reading, as the catalogues may have changed since it was set;
    // outside the list, including -1, the default language is used.
    return languageIndex >= 0 && languageIndex < codes.size() ? codes.at(languageIndex)
                                                              : QLatin1String(kDefaultLanguage);
}

void KXSettingsViewModel::setLanguageImpl(const QString& code) {
    const int index = languagesCodes().indexOf(code);
    // A code without a catalogue leaves the earlier selection in place.
    if (index >= 0)
        languageIndex = index;
}

// ---- mount points ---------------------------------------------------------------------------------

QStringList KXSettingsViewModel::drives() const {
    QStringList list;
    for (const std::string& point : rv::fs::RVPath::getUnusedMountPoints()) list << qText(point);
    // A drive in use is not among the unused ones, so the current choice is added by hand. With E:
    // and F: unused and D: selected, the list becomes kNoDrive, D:, E:, F:.
    if (!selectedDriveText.isEmpty() && selectedDriveText != QLatin1String(kNoDrive) &&
        !list.contains(selectedDriveText))
        list << selectedDriveText;
    std::sort(list.begin(), list.end());
    // Put in front after the sorting, so that it stays first whatever the drives are called.
    list.prepend(QLatin1String(kNoDrive));
    return list;
}

// ---- sync mode ------------------------------------------------------------------------------------

void KXSettingsViewModel::checkSyncStateDirty() {
    // The lists are compared as joined text, so order counts: "a", "b" against "b", "a" is dirty.
    // Both lists must therefore be produced in the same order.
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
        // Directory paths are expected here: the last character is cut without a look, so
        // "Docs/Work/" becomes "Docs/Work". An empty text stays empty.
        text.chop(1);
        pending << text;
    }
}

void KXSettingsViewModel::revertSyncMode() {
    // The folders go back before the mode, because setSyncMode runs the dirty check and must find
    // both halves equal to clear the flag.
    pending = saved;
    setSyncMode(savedMode);
}

// ---- applying a sync mode -------------------------------------------------------------------------

namespace {

// A failure the user must hear of, from any thread: the hub shows it as a warning balloon, also
// while notifications are off. Without a hub it stays in the log.
void warnUser(const QString& title, const QString& message) {
    try {
        KXUIMain* hub = AppDelegate::getUIMain();
        emit hub->showTrayBaloon(title.toStdString(), message.toStdString(), true);
    } catch (const rv::RVException& e) {
        RV_LOG_ERROR("Cannot show the warning {0}: {1} ({2})\n", title.toStdString(), message.toStdString(),
                     e.what());
    }
}

void warnSyncModeFailed(const QString& reason) {
    warnUser(KXSettingsViewModel::tr("Synchronized folders not changed"),
             KXSettingsViewModel::tr("The synchronized folders could not be changed: %1").arg(reason));
}

std::shared_ptr<kx::KXBlacklist> ignoreListOf(const rv::RVAutoPtr<kx::KXRuntimeInstance>& runtime) {
    // A missing context or list becomes an exception here, so callers have one way of failing and
    // never get a null list.
    const rv::RVAutoPtr<kx::KXContextInstance> context = runtime->getContext();
    if (!context)
        throw rv::RVNullPointerException("The runtime has no context.", 0);
    std::shared_ptr<kx::KXBlacklist> list = context->getBlacklist();
    if (!list)
        throw rv::RVNullPointerException("The context has no ignore list.", 0);
    return list;
}

void rewriteIgnoreList(kx::KXBlacklist& list, KXSettingsViewModel::KXSyncMode mode, const QStringList& folders) {
    switch (mode) {
        case KXSettingsViewModel::KXSyncModeOwner:
        case KXSettingsViewModel::KXSyncModeAll:
            // These two modes exclude no single folders, so nothing is put back and the given
            // folder list is not used.
            list.clear(true);
            return;
        case KXSettingsViewModel::KXSyncModeCustom:
            break;
        default:
            // A value outside the enumeration leaves the list untouched rather than emptying it.
            return;
    }
    // The tree shows the system's entries unchecked too: one still unchecked stays the system's.
    const std::vector<rv::fs::RVPath> system = list.patterns(kx::PathIgnore::IGNORE_BY_SYSTEM);
    std::vector<rv::fs::RVPath> userGroup;
    std::vector<rv::fs::RVPath> systemGroup;
    for (const QString& folder : folders) {
        rv::fs::RVPath path(folder.toStdString());
        // The folder texts carry no trailing "/"; as directories they can equal the system's
        // patterns in the search below.
        path.makeDirectory();
        // With A and B unchecked and B and C held by the system, A goes to the user's group and B
        // to the system's. C was checked in the tree, so it is in neither group and is not
        // inserted again.
        const bool bySystem = std::find(system.begin(), system.end(), path) != system.end();
        (bySystem ? systemGroup : userGroup).push_back(path);
    }
    // The system's patterns were copied above, before this call, so the grouping does not depend
    // on what the clearing removes.
    list.clear(true);
    for (const rv::fs::RVPath& path : userGroup) list.insert(path, kx::PathIgnore::IGNORE_BY_USER);
    for (const rv::fs::RVPath& path : systemGroup) list.insert(path, kx::PathIgnore::IGNORE_BY_SYSTEM);
}

// The pool thread's half of applySyncMode, on copies taken when it was asked for.
void applySyncModeTask(rv::RVAutoPtr<kx::KXRuntimeInstance> runtime, const kx::KXSettings& settings,
                       KXSettingsViewModel::KXSyncMode mode, const QStringList& folders,
                       const KXSettingsViewModel::SettingsApplier& applier) {
    try {
        // Paused first and started again last, so that no syncing runs while the settings and the
        // ignore list belong to different modes.
        runtime->pause(true, true);
        // The server module takes the new mode from the reloaded settings; a file that does not
        // read back would leave it on the old one while the ignore list follows the new.
        if (runtime->reloadSettings(true) != 0)
            throw rv::RVException("The settings file cannot be read again.", 0);
        // The shared pointer returned here lives until the whole call ends, which keeps the list
        // alive while it is rewritten.
        rewriteIgnoreList(*ignoreListOf(runtime), mode, folders);
        static_cast<void>(runtime->start());
        // Called after the start, on the pool thread, so an applier must not assume the GUI
        // thread. None may be set.
        if (applier)
            applier(settings);
    } catch (const std::exception& e) {
        // The caller discards the future, so an exception leaving this function would be seen by
        // nobody: it is logged and shown here instead.
        RV_LOG_INFO("Ignored exception: {0}:{1}\n", __FILE__, __LINE__);
        RV_LOG_ERROR("The sync mode {0} was not applied: {1}\n", static_cast<int>(mode), e.what());
        warnSyncModeFailed(QString::fromStdString(e.what()));
    }
}

}  // namespace

void KXSettingsViewModel::applyBlacklist() { applyBlacklist(mode, pending); }

// Works at once on the caller's thread without pausing the runtime, and lets the exception for a
// missing runtime, context or ignore list through to the caller.
void KXSettingsViewModel::applyBlacklist(KXSyncMode mode, const QStringList& folders) {
    rewriteIgnoreList(*ignoreListOf(AppDelegate::getRuntime()), mode, folders);
}

void KXSettingsViewModel::setSettingsApplier(SettingsApplier applier) {
    std::lock_guard<std::mutex> lock(seamsMutex);
    // This takes effect with the next applySyncMode; a task already started keeps the copy it was
    // given.
    settingsApplier = std::move(applier);
}

void KXSettingsViewModel::applySyncMode() {
    if (!dirty)
        return;
    rv::RVAutoPtr<kx::KXRuntimeInstance> runtime;
    try {
        runtime = AppDelegate::getRuntime();
    } catch (const rv::RVException& e) {
        RV_LOG_ERROR("The sync mode {0} was not applied: {1}\n", static_cast<int>(mode), e.what());
        warnSyncModeFailed(qText(e.what()));
        return;
    }
    // The preferences go into the same write as the mode, since the reload in the task reads the
    // file and would bring back older values.
    std::vector<kx::KXSettingsChange> changes = preferenceChanges();
    changes.push_back({kx::KXSettings::kProduct, kSyncMode, static_cast<int64_t>(mode)});
    // Nothing runs on a mode the settings file does not hold: the reload would bring the old one
    // back. The choice stays dirty, so the user can apply it again.
    if (!runtime->changeSettings(changes)) {
        RV_LOG_ERROR("The sync mode {0} was not applied: the settings file refused it\n", static_cast<int>(mode));
        warnSyncModeFailed(tr("the settings file cannot be written"));
        return;
    }
    SettingsApplier applier;
    {
        std::lock_guard<std::mutex> lock(seamsMutex);
        applier = settingsApplier;
    }
    // The arguments are copied into the task, and the settings are fetched after the change above,
    // so the applier gets the values just written.
    static_cast<void>(QtConcurrent::run(applySyncModeTask, runtime, runtime->getSettings(), mode, pending, applier));
    // From here the choice counts as applied: both saved halves take the edited values, and the
    // check then finds no difference and clears the dirty flag.
    savedMode = mode;
    saved = pending;
    checkSyncStateDirty();
}

// ---- the folder-selection dialog ------------------------------------------------------------------

QQuickWindow* KXSettingsViewModel::directoryDialog() const {
    // No pointer to the window is kept: it is found by name among the direct children, so giving
    // it another parent is enough to make it no longer the current dialog.
    return findChild<QQuickWindow*>(QLatin1String(kDirectoryDialogName), Qt::FindDirectChildrenOnly);
}

void KXSettingsViewModel::onDialogSubmitted() {
    // The selection becomes the edited one only; nothing reaches the ignore list until
    // applySyncMode runs.
    if (directorySelectorModel)
        pending = directorySelectorModel->pathBlackList();
    checkSyncStateDirty();
}

void KXSettingsViewModel::onDialogClosed() {
    QQuickWindow* window = directoryDialog();
    if (window == nullptr)
        return;
    // Disconnected so that a further closing signal, sent before the deferred deletion happens,
    // does not come back here.
    QObject::disconnect(window, SIGNAL(windowClosing()), this, SLOT(onDialogClosed()));
    QObject::disconnect(window, SIGNAL(primaryButtonClicked()), this, SLOT(onDialogSubmitted()));
    // Without a parent the window is no longer found by directoryDialog(), so a new one can open
    // while this one still waits for its deletion.
    window->setParent(nullptr);
    // This slot can run inside the window's own signal, where deleting the sender directly would
    // pull it away under its running code.
    window->deleteLater();
}

void KXSettingsViewModel::openDirectorySelectDialog() {
    // The folder tree is listed by the server, so offline there would be nothing to choose from.
    if (!KXUIHelper::getInstance()->internetConnected()) {
        static_cast<void>(KXUIDialog::showOkDialog(
            tr("No internet connection"), tr("This property can be changed only when internet connection is available")));
        return;
    }
    // Ends a dialog that is still open, so that at most one window of that name is a child here.
    onDialogClosed();
    // The engine is made at the first opening and kept for later ones, so the resources and QML
    // types are registered once by this object, before the dialog's QML is loaded.
    if (dialogEngine == nullptr) {
        initResources();
        dialogEngine = new QQmlApplicationEngine;
        dialogEngine->rootContext()->setContextProperty(QStringLiteral("KXUIHelper"), KXUIHelper::getInstance());
        qmlRegisterType<KXDirectorySelectorModel>(kModelsModule, 1, 0, "KXDirectorySelectorModel");
        qmlRegisterType<KXDirectorySelectorModelItem>(kModelsModule, 1, 0, "KXDirectorySelectorModelItem");
    }
    // The model outlives the single dialog: a listing that ends after the window was closed still
    // has somewhere to go, and the next window uses the same model.
    if (!directorySelectorModel)
        directorySelectorModel = new KXDirectorySelectorModel(parent());

    auto* context = new QQmlContext(dialogEngine->rootContext());
    context->setContextProperty(QStringLiteral("directorySelectorModel"), directorySelectorModel.data());
    QQmlComponent component(dialogEngine, QUrl(QLatin1String(kDirectoryDialogUrl)));
    // Creation is split in two so that the parent, the context's owner and the connections are in
    // place before completeCreate finishes the window's bindings.
    QObject* created = component.beginCreate(context);
    if (created == nullptr) {
        RV_LOG_ERROR("error loading DirectorySelectDialog\n");
        for (const QQmlError& error : component.errors()) RV_LOG_ERROR("{0}\n", error.toString().toStdString());
        // No object came into being that could own the context, so it is freed here; on success it
        // becomes a child of the window and goes with it.
        delete context;
        return;
    }
    created->setParent(this);
    context->setParent(created);
    auto* window = qobject_cast<QQuickWindow*>(created);
    if (window != nullptr) {
        connect(window, SIGNAL(windowClosing()), this, SLOT(onDialogClosed()));
        connect(window, SIGNAL(primaryButtonClicked()), this, SLOT(onDialogSubmitted()));
    }
    component.completeCreate();
    directorySelectorModel->beginInitModel();
    if (window != nullptr) {
        window->raise();
        window->requestActivate();
        window->show();
    }
    // A listing still running from an earlier opening fills this dialog too, as both share the
    // model, so a second request is not needed.
    if (!treeLoading)
        loadServerFolderTree();
}

namespace {

// The pool thread's whole answer in one value. The listing catches its own exceptions, so a
// failure travels as text beside the empty lists.
struct FolderTree {
    QStringList folders;
    QStringList unchecked;
    std::unordered_set<std::string> defaults;
    std::string failure;  // empty when the tree came
};

// The paths as the tree takes them: relative, "/"-separated, without the trailing "/".
QStringList folderTexts(const std::vector<rv::fs::RVPath>& paths) {
    QStringList texts;
    for (const rv::fs::RVPath& path : paths) {
        QString text = qText(path.toString(rv::fs::RVPath::STYLE_UNIX));
        // Skipped before the cut, as an empty entry would otherwise appear in the tree as a folder
        // without a name.
        if (text.isEmpty())
            continue;
        text.chop(1);
        texts << text;
    }
    return texts;
}

FolderTree listServerFolders(rv::RVAutoPtr<kx::KXRuntimeInstance> runtime) {
    FolderTree tree;
    try {
        const rv::RVAutoPtr<kx::KXISyncModule> module = runtime->getModuleByName(KXSettingsViewModel::kServerModuleName);
        if (!module)
            throw rv::RVNullPointerException("The server module is not loaded.", 0);
        std::vector<rv::fs::RVPath> folders;
        std::vector<rv::fs::RVPath> unchecked;
        std::set<std::string> defaults;
        if (!module->getDirectories(folders, unchecked, defaults))
            throw rv::RVException("The server did not list the folders.", 0);
        tree.folders = folderTexts(folders);
        tree.unchecked = folderTexts(unchecked);
        // Sorted without regard to case, giving "archive", "Beta", "music" where a plain sort
        // would put "Beta" first. The full folder list keeps the order in which the module gave
        // it.
        std::sort(tree.unchecked.begin(), tree.unchecked.end(),
                  [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
        tree.defaults.insert(defaults.begin(), defaults.end());
    } catch (const std::exception& e) {
        tree.failure = e.what();
        // An empty failure means success to the receiver, so an exception without a text gets one.
        if (tree.failure.empty())
            tree.failure = "unknown failure";
    }
    return tree;
}

}  // namespace

void KXSettingsViewModel::loadServerFolderTree() {
    rv::RVAutoPtr<kx::KXRuntimeInstance> runtime;
    try {
        runtime = AppDelegate::getRuntime();
    } catch (const rv::RVException& e) {
        RV_LOG_INFO("Ignored exception: {0}:{1}\n", __FILE__, __LINE__);
        RV_LOG_ERROR("Cannot list the server's folders: {0}\n", e.what());
        // Leaving before treeLoading is set lets the next opening of the dialog try again.
        return;
    }
    treeLoading = true;
    // A child: gone with this object, and then the result goes nowhere.
    auto* watcher = new QFutureWatcher<FolderTree>(this);
    connect(watcher, &QFutureWatcher<FolderTree>::finished, this, [this, watcher] {
        // The watcher is the sender of this signal, so its deletion is put off until control
        // returns to the event loop; reading its result below is still valid.
        watcher->deleteLater();
        treeLoading = false;
        const FolderTree tree = watcher->result();
        if (!tree.failure.empty()) {
            // The open dialog stays busy; the next opening tries again.
            RV_LOG_INFO("Ignored exception: {0}:{1}\n", __FILE__, __LINE__);
            RV_LOG_ERROR("Cannot list the server's folders: {0}\n", tree.failure);
            return;
        }
        if (!directorySelectorModel)
            return;
        directorySelectorModel->endInitModel(tree.folders, tree.unchecked, tree.defaults);
        // Read back from the filled model and not taken from the listing, so that saved and a
        // submitted selection come from the same method and can be compared as text.
        saved = directorySelectorModel->pathBlackList();
    });
    // The future is set after the signal was connected, so a listing that finishes at once is not
    // missed.
    watcher->setFuture(QtConcurrent::run(listServerFolders, runtime));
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
        // The chooser opens in the parent of the folder considered. cleanPath drops the trailing
        // "/", without which "/data/sync/" would give "/data/sync" and not "/data".
        const QString start = QFileInfo(QDir::cleanPath(considered)).path();
        const QString chosen = chooseFolder(tr("Select Directory"), start);
        if (chosen.isEmpty())
            return false;
        rv::fs::RVPath target =
            rv::fs::RVPath::join(rv::fs::RVPath(chosen.toStdString()).makeDirectory(), rv::fs::RVPath(kSyncFolderName));
        const QString targetText = qText(target.toString());
        // Picking the same place again ends the choice without a change: in the first round that
        // is the present sync folder, later the destination just turned down.
        if (targetText == considered)
            return false;
        considered = targetText;
        if (rv::fs::RVFile(target).directoryExists()) {
            if (rename) {
                const int answer = KXUIDialog::showYesNoDialog(
                    tr("Sync Path Exists"), tr("Sync path exists, rename old or select another destination"),
                    tr("Rename old"), tr("Select destination"));
                // Any other answer leaves the existing folder where it is, and the check at the
                // end of the round then brings up the chooser again.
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
        // The disk is asked again instead of relying on the steps above, so a failed or declined
        // rename leads to another round, and only a destination that does not exist yet is
        // accepted.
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
    // Kept because onDirectorySelect already puts the new folder into syncPathText; both failure
    // paths below need the old one.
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
            // The text itself is not needed: building it throws when the settings cannot express
            // the path, before any file is touched.
            static_cast<void>(moved.serializedText());
        } catch (const rv::RVException& e) {
            RV_LOG_ERROR("The settings cannot hold the sync folder {0}: {1}\n", syncPathText.toStdString(), e.what());
            // The old folder is put back before the message, so the drawer is right again by the
            // time the user reads it.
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
    // The setters below share this pattern: an equal value returns without a signal, which keeps
    // two-way QML bindings from echoing, and the member is written before the signal, so handlers
    // read the new value.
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
    // Kept as typed, so the field does not change under the user; storeSettings brings it into its
    // stored form.
    serverText = value;
    emit serverChanged(value);
}

void KXSettingsViewModel::setSyncPath(const QString& value) {
    if (syncPathText == value)
        return;
    // Changes what is shown and later stored; the files themselves are moved by onDirectoryMove
    // through the runtime.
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
    // Runs even when the mode is unchanged, because loadPreferences and revertSyncMode alter the
    // saved mode or the pending folders just before calling this.
    checkSyncStateDirty();
}

void KXSettingsViewModel::setSelectedLanguage(int value) {
    if (languageIndex == value)
        return;
    // The range is not checked here; selectedLanguageCode() does that when the index is used.
    languageIndex = value;
    emit selectedLanguageChanged(value);
}

// ---- seams ----------------------------------------------------------------------------------------

void KXSettingsViewModel::setFolderChooserForTesting(FolderChooser chooser) {
    std::lock_guard<std::mutex> lock(seamsMutex);
    // An empty chooser brings back the system's folder dialog.
    folderChooserForTesting = std::move(chooser);
}

void KXSettingsViewModel::setCatalogueFolderForTesting(const QString& folder) {
    std::lock_guard<std::mutex> lock(seamsMutex);
    // An empty text returns to the resource folder. The next reading of the catalogues already
    // uses the new place, since no list is cached.
    catalogueFolderForTesting = folder;
}

}  // namespace kx::ui
