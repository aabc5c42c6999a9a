/*
 * Runs the tray icon, its tooltip and menu, and the small QML widget window opened from it. Sync
 * and runtime events arrive in slots that write one KXUIWidgetModel for QML and set icon and
 * tooltip to match; clicks go the other way, to the runtime, the desktop or other windows. Between
 * events signedIn, statusSource and lastSyncTime hold what is needed to build the texts and menus
 * again, for example after a language change. The menus read the sync state while they are built,
 * so a state change has to come first. Without a runtime or settings the tray logs the failure and
 * goes on.
 */
#include "main/qt/KXUISystemTrayWidget.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <utility>

#include <QCoreApplication>
#include <QCursor>
#include <QDateTime>
#include <QFile>
#include <QGuiApplication>
#include <QLocale>
#include <QMenu>
#include <QMetaMethod>
#include <QPixmapCache>
#include <QQmlContext>
#include <QQuickWindow>
#include <QScreen>
#include <QUrl>
#include <QWindow>
#include <QtConcurrent/QtConcurrentRun>
#include <QtQml/qqml.h>

#include "core/src/KXRuntimeInstance.h"
#include "core/src/KXSettings.h"
#include "corelib/RVException.h"
#include "corelib/RVLog.h"
#include "corelib/platform/RVResourceManager.h"
#include "main/qt/KXEnums.h"
#include "main/qt/KXResources.h"
#include "main/qt/KXUIHelper.h"
#include "main/qt/KXUIMain.h"
#include "main/qt/KXUIMainWindow.h"
#include "main/qt/Models/KXKestrixUserProfileModel.h"
#include "main/src/AppDelegate.h"

namespace kx::ui {

namespace {

constexpr char kModelsModule[] = "Kestrix.Models";
constexpr char kEnumsModule[] = "Kestrix.Enums";
// Not a QML module like the two above: queueState() asks the runtime for the module of this name
// to learn the transfer speeds.
constexpr char kServerModule[] = "Kestrix";
constexpr char kIconFolder[] = "qml/images/icons/";
constexpr char kResourceSchema[] = ":";
// Where the icons are when no resource manager is set up (tests, a hub without a program).
constexpr char kIconFallbackFolder[] = ":/qml/images/icons/linux/universal/";
// Goes through tr() when it is opened, so a translation can supply its own address for a language.
constexpr char kHelpCenterUrl[] = QT_TRANSLATE_NOOP("kx::ui::KXUISystemTrayWidget", "https://help.kestrix.com/brindle");

// Base names without folder or extension; setSystemTrayIcon() makes a path of them.
constexpr char kIconSynced[] = "TrayIcon";
constexpr char kIconOff[] = "TrayIconOff";
constexpr char kIconSyncing[] = "TraySyncing";
constexpr char kIconPaused[] = "TrayPause";

// The status source texts, translated whenever they are shown.
constexpr char kStarting[] = QT_TRANSLATE_NOOP("kx::ui::KXUISystemTrayWidget", "Starting...");
constexpr char kInitializing[] = QT_TRANSLATE_NOOP("kx::ui::KXUISystemTrayWidget", "Initializing...");
constexpr char kWaitingForLogin[] = QT_TRANSLATE_NOOP("kx::ui::KXUISystemTrayWidget", "Waiting for user login...");
constexpr char kConnecting[] = QT_TRANSLATE_NOOP("kx::ui::KXUISystemTrayWidget", "Connecting...");
constexpr char kPaused[] = QT_TRANSLATE_NOOP("kx::ui::KXUISystemTrayWidget", "Paused");
constexpr char kSyncing[] = QT_TRANSLATE_NOOP("kx::ui::KXUISystemTrayWidget", "Syncing...");
constexpr char kSynced[] = QT_TRANSLATE_NOOP("kx::ui::KXUISystemTrayWidget", "Synced");

constexpr int64_t kMinute = 60;
constexpr int64_t kHour = 3600;
constexpr int64_t kDay = 86400;
// From 864000 seconds on, getSyncTimeText() stops counting and shows ∞. One second less still
// rounds up to 10 days.
constexpr int64_t kInfiniteDays = 10 * kDay;

// Integer division rounded up, for a value from 0 and a positive unit: 61 seconds in minutes give
// (61 + 59) / 60 = 2, and 60 seconds give 119 / 60 = 1.
int64_t roundedUp(int64_t value, int64_t unit) { return (value + unit - 1) / unit; }

// The users of this and of settings() run under a catch of std::exception, their own or their
// caller's, so the tray still works where no runtime can be had. New callers need the same.
rv::RVAutoPtr<kx::KXRuntimeInstance> runtime() { return AppDelegate::getRuntime(); }

kx::KXSettings settings() { return runtime()->getSettings(); }

}  // namespace

// Has to run before the engine loads the widget, because QML resolves its imports against these
// registrations. The constructor calls it ahead of any load.
void KXUISystemTrayWidget::registerQmlTypes() {
    qmlRegisterType<KXEnums>(kModelsModule, 1, 0, "KXEnums");
    qmlRegisterType<KXEnums>(kEnumsModule, 1, 0, "KXEnums");
    qmlRegisterType<KXDataModelItem>("DataModelItem", 1, 0, "DataModelItem");
    qmlRegisterType<KXUIWidgetModel>(kModelsModule, 1, 0, "KXUIWidgetModel");
    qmlRegisterType<KXUIWidgetDataModel>(kModelsModule, 1, 0, "KXUIWidgetDataModel");
    qmlRegisterType<kx::KXKestrixUserProfileModel>(kModelsModule, 1, 0, "KXKestrixUserProfileModel");
    qmlRegisterType<kx::KXKestrixUserQuotaModel>(kModelsModule, 1, 0, "KXKestrixUserQuotaModel");
    // Qt can carry an Item in a queued signal, such as itemDeleted sent from another thread, only
    // when it knows the type as a metatype.
    qRegisterMetaType<Item>("kx::ui::KXUIWidgetDataModel::model_type_managed");
}

KXUISystemTrayWidget::KXUISystemTrayWidget(QObject* parent) : QObject(parent) {
    initResources();
    // With a parent the model belongs to that parent and can outlive this object; without one it
    // is our child.
    widgetModel = new KXUIWidgetModel(parent != nullptr ? parent : this);

    registerQmlTypes();

    // Context properties are set before loadWidget() runs, so the bindings find both names on
    // their first evaluation.
    engine.rootContext()->setContextProperty(QStringLiteral("KXUIHelper"), KXUIHelper::getInstance());
    engine.rootContext()->setContextProperty(QStringLiteral("viewModel"), widgetModel);

    // The bridge waits in itemChanged until the item is listed, so the list and the journal agree.
    connect(this, &KXUISystemTrayWidget::itemChanged, this, &KXUISystemTrayWidget::onItemChanged,
            Qt::BlockingQueuedConnection);
    // These two use the default connection: a direct call in the same thread, a queued one from
    // another, without waiting. The blocking connection above would deadlock if itemChanged were
    // emitted in this object's own thread.
    connect(this, &KXUISystemTrayWidget::itemDeleted, this, &KXUISystemTrayWidget::onItemDeleted);
    connect(this, &KXUISystemTrayWidget::totalProgressChanged, this, &KXUISystemTrayWidget::onTotalProgress);

    // Runs while a titled balloon is up. Its timeout releases the balloons that showMessage() held
    // back meanwhile.
    noticeShown.setSingleShot(true);
    connect(&noticeShown, &QTimer::timeout, this, &KXUISystemTrayWidget::showWaitingBalloons);

    icon = new QSystemTrayIcon(this);
    setSystemTrayIcon(QString::fromLatin1(kIconOff));
    icon->setToolTip(tr("Kestrix Brindle"));
    icon->setObjectName(QStringLiteral("kxbrtrayicon"));
    // A QMenu takes only a widget as parent and the tray icon does not take ownership, so the
    // destructor deletes it.
    iconMenu = new QMenu();
    icon->setContextMenu(iconMenu);

    // The native menu mirrors this model. It must exist before these connections, since filling
    // the model just below already calls buildTrayIconMenu(), which clears it.
    KXUIMenuDataModel* menu = widgetModel->settingsMenuModel();
    connect(menu, &QAbstractItemModel::dataChanged, this, &KXUISystemTrayWidget::buildTrayIconMenu);
    connect(menu, &KXGenericListModel::countChanged, this, &KXUISystemTrayWidget::buildTrayIconMenu);
    createUnauthorizedMenu();

    connect(icon, &QSystemTrayIcon::activated, this, &KXUISystemTrayWidget::onTrayIconActivated);
    // The work area of every screen, as the desktop's workAreaResized reported it.
    const QList<QScreen*> screens = QGuiApplication::screens();
    for (int i = 0; i < screens.size(); ++i)
        connect(screens[i], &QScreen::availableGeometryChanged, this, [this, i] { onDesktopResized(i); });
    // Qt's tray watcher needs the platform's native interface; a headless platform ("minimal")
    // has none, and showing the icon there would crash inside Qt.
    if (QGuiApplication::platformNativeInterface() != nullptr)
        icon->show();
    else
        RV_LOG_INFO("No tray on this platform: the tray icon stays hidden\n");

    // Stays false when the settings cannot be read, so the program starts with the widget closed.
    bool pinned = false;
    try {
        pinned = settings().getValue(kx::KXSettings::kCommon, "widgetPinned", false);
    } catch (const std::exception& e) {
        RV_LOG_INFO("No settings for the pinned widget: {0}\n", e.what());
    }
    // Set before the simulated click, because onTrayIconActivated() reads it to decide whether an
    // open widget stays open.
    widgetModel->setWidgetPinned(pinned);
    if (pinned)
        onTrayIconActivated(QSystemTrayIcon::Trigger);
    onUninitialized();
}

// The icon is a child and is destroyed only after this body, so it lets go of the menu before the
// menu is deleted.
KXUISystemTrayWidget::~KXUISystemTrayWidget() {
    icon->hide();
    icon->setContextMenu(nullptr);
    delete iconMenu;
}

// Null before the first load, after the root object was destroyed, and when the root is not a
// window. Callers have to check.
QQuickWindow* KXUISystemTrayWidget::widgetWindow() const { return qobject_cast<QQuickWindow*>(widgetRoot.data()); }

// ---- clock and seams -----------------------------------------------------------------------------

int64_t KXUISystemTrayWidget::nowMs() const {
    // A test clock replaces the system time for everything that depends on it here: click
    // intervals, the last sync time and the choice between today and yesterday.
    if (clock)
        return clock();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

void KXUISystemTrayWidget::setClockForTesting(Clock value) { clock = std::move(value); }

void KXUISystemTrayWidget::setIconGeometryForTesting(std::optional<QRect> geometry) {
    iconGeometrySeam = geometry;
    // Whether the native menu has entries depends on the geometry being valid, so it is built
    // again.
    buildTrayIconMenu();
}

void KXUISystemTrayWidget::setDesktopServiceForTesting(KXDesktopService* service) {
    // The service is not owned and has to live as long as it is set; null brings back the built-in
    // one.
    desktop = service != nullptr ? service : &defaultDesktop;
}

QRect KXUISystemTrayWidget::iconGeometry() const { return iconGeometrySeam ? *iconGeometrySeam : icon->geometry(); }

// Looks up a source text held in a variable. The constants above are marked with this class as
// context, which is where tr() searches.
QString KXUISystemTrayWidget::tr2(const char* text) const { return tr(text); }

// ---- icon and tooltip ----------------------------------------------------------------------------

void KXUISystemTrayWidget::setSystemTrayIcon(const QString& name) const {
    // Emptied first, so the new icon is not drawn from pixmaps cached earlier. The cache is shared
    // by the whole application.
    QPixmapCache::clear();
    QString path;
    try {
        path = QString::fromStdString(
            rv::RVResourceManager::instance().getIconPath(kResourceSchema, kIconFolder, name.toStdString()));
    } catch (const std::exception& e) {
        RV_LOG_INFO("No resource manager for the tray icon: {0}\n", e.what());
    }
    // Covers both a resource manager that threw, which leaves the path empty, and one that named a
    // file that does not exist.
    if (path.isEmpty() || !QFile::exists(path))
        path = QString::fromLatin1(kIconFallbackFolder) + name + QStringLiteral(".ico");
    iconName = name;
    icon->setIcon(QIcon(path));
}

// The program title is the first line and the text the second; an empty text leaves the title
// alone.
void KXUISystemTrayWidget::setToolTip(const QString& text) const {
    QString tooltip = QString::fromLatin1(kTooltipTitle);
    if (!text.isEmpty())
        tooltip += QLatin1Char('\n') + text;
    icon->setToolTip(tooltip);
}

// ---- time texts ----------------------------------------------------------------------------------

QString KXUISystemTrayWidget::getSyncTimeText(int64_t seconds) const {
    // The limits are the last whole second of each unit: 59 still counts in seconds, 60 becomes 1
    // minute, 3600 becomes 1 hour. Larger units round up, so 90000 seconds, a little over a day,
    // read as 2 days. The text thus does not promise less time than estimated.
    if (seconds <= kMinute - 1)
        return tr("%n second(s) left", nullptr, static_cast<int>(seconds));
    if (seconds <= kHour - 1)
        return tr("%n minutes left", nullptr, static_cast<int>(roundedUp(seconds, kMinute)));
    if (seconds <= kDay - 1)
        return tr("%n hours left", nullptr, static_cast<int>(roundedUp(seconds, kHour)));
    // Checked before the day count, which also keeps the number passed on as int at 10 or less.
    if (seconds >= kInfiniteDays)
        return tr("∞ days left");
    return tr("%n days left", nullptr, static_cast<int>(roundedUp(seconds, kDay)));
}

// A negative time stands for no sync so far. Otherwise the text is relative to the current day, so
// it goes stale at midnight and callers build it again rather than keep it.
QString KXUISystemTrayWidget::getLastSyncTimeText(int64_t secondsSince1970) const {
    if (secondsSince1970 < 0)
        return tr("Not synced yet");
    const QDateTime then = QDateTime::fromSecsSinceEpoch(secondsSince1970).toLocalTime();
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(nowMs()).toLocalTime();
    const QLocale locale = QLocale::system();
    // Compares calendar dates in local time, not spans of 24 hours: a sync at 23:50 seen at 00:10
    // is one day apart and reads as yesterday. A date in the future gives a negative count and
    // falls through to the full date and time.
    const qint64 days = then.date().daysTo(now.date());
    if (days == 0)
        return tr("Today %1").arg(locale.toString(then.time(), QLocale::ShortFormat));
    if (days == 1)
        return tr("Yesterday %1").arg(locale.toString(then.time(), QLocale::ShortFormat));
    return locale.toString(then, QLocale::ShortFormat);
}

// ---- status --------------------------------------------------------------------------------------

void KXUISystemTrayWidget::setStatus(const char* source) { statusSource = QString::fromLatin1(source); }

// Moves the whole display to a new state in one go: model, icon and tooltip. Progress returns to
// 0, and an empty timeText removes the time of the previous state. Slots that must keep progress
// or time set the fields themselves.
void KXUISystemTrayWidget::showState(const char* source, KXUIWidgetModel::SyncState state, const char* iconName,
                                     const QString& timeText) {
    setStatus(source);
    widgetModel->setSyncState(state);
    widgetModel->setSyncProgressText(tr2(source));
    widgetModel->setSyncProgress(0.0F);
    widgetModel->setSyncTimeText(timeText);
    setSystemTrayIcon(QString::fromLatin1(iconName));
    setToolTip(tr2(source));
}

void KXUISystemTrayWidget::onUninitialized() {
    showState(kStarting, KXUIWidgetModel::Uninitialized, kIconOff, tr("Not synced yet"));
}

// Leaves the sync state and the icon as they are; only the tooltip and the remembered status
// change until a runtime event follows.
void KXUISystemTrayWidget::onSignedIn() {
    setStatus(kInitializing);
    setToolTip(tr2(kInitializing));
    // Set before reloading and before later slots run, since it decides which menu translate()
    // builds and whether row 0 may be renamed.
    signedIn = true;
    createAuthorizedMenu();
    kx::KXKestrixUserProfileModel* profile = KXUIHelper::getInstance()->profile();
    // A missing user name costs only the e-mail address; the profile is still marked as signed in
    // and refreshed.
    try {
        profile->setEmail(QString::fromStdString(settings().userName()));
    } catch (const std::exception& e) {
        RV_LOG_ERROR("No user name for the profile: {0}\n", e.what());
    }
    profile->setIsSignedIn(true);
    profile->refreshMetadata();
    reloadRecentItems();
}

void KXUISystemTrayWidget::onSignedOut() {
    // Comes before the menu is built: createUnauthorizedMenu() offers the sign-in entry only when
    // the state is no longer Uninitialized.
    showState(kWaitingForLogin, KXUIWidgetModel::SignedOut, kIconOff, QString());
    signedIn = false;
    widgetModel->recentFilesModel()->clear();
    createUnauthorizedMenu();
}

void KXUISystemTrayWidget::onNetworkChanged(bool connected) {
    if (connected) {
        // Being connected again changes only the icon. The texts and the sync state wait for the
        // next runtime or progress event.
        setSystemTrayIcon(QString::fromLatin1(kIconSynced));
        return;
    }
    showState(kConnecting, KXUIWidgetModel::Offline, kIconOff, QString());
}

// Does not use showState(), so the progress and time of the widget stay as they were while the
// runtime starts.
void KXUISystemTrayWidget::onRuntimeStarting() {
    setStatus(kStarting);
    widgetModel->setSyncState(KXUIWidgetModel::Starting);
    widgetModel->setSyncProgressText(tr2(kStarting));
    setSystemTrayIcon(QString::fromLatin1(kIconSyncing));
    setToolTip(tr2(kStarting));
}

void KXUISystemTrayWidget::onRuntimeStarted() {
    // Row 0 is the pause entry of the signed-in menu only; the signed-out menu has none.
    if (signedIn && widgetModel->settingsMenuModel()->count() > 0)
        widgetModel->settingsMenuModel()->setItemText(0, tr("Pause syncing"));
    KXUIHelper::getInstance()->profile()->refreshMetadata();
}

void KXUISystemTrayWidget::onRuntimeSuspending() {
    // Also a signal to onProgressEnd(), which leaves the display alone while this state lasts.
    widgetModel->setSyncState(KXUIWidgetModel::Pausing);
    setSystemTrayIcon(QString::fromLatin1(kIconSyncing));
}

void KXUISystemTrayWidget::onRuntimeSuspended() {
    showState(kPaused, KXUIWidgetModel::Paused, kIconPaused, QString());
    // Renames the entry in place instead of building the menu again. createAuthorizedMenu() picks
    // the same text from the Paused state, so a later rebuild agrees.
    if (signedIn && widgetModel->settingsMenuModel()->count() > 0)
        widgetModel->settingsMenuModel()->setItemText(0, tr("Resume syncing"));
}

void KXUISystemTrayWidget::onProgressStart() {
    showState(kSyncing, KXUIWidgetModel::Syncing, kIconSyncing, QString());
}

void KXUISystemTrayWidget::onProgressEnd() {
    // A pass that ends while pausing does not make the tray read "Synced": the pause goes on.
    if (widgetModel->syncState() == KXUIWidgetModel::Pausing)
        return;
    // Kept in whole seconds, the unit getLastSyncTimeText() expects. The tooltip and the widget
    // are built from this one value and show the same time.
    lastSyncTime = nowMs() / 1000;
    setStatus(kSynced);
    const QString time = getLastSyncTimeText(lastSyncTime);
    widgetModel->setSyncState(KXUIWidgetModel::Synced);
    widgetModel->setSyncProgressText(tr2(kSynced));
    widgetModel->setSyncProgress(0.0F);
    widgetModel->setSyncTimeText(time);
    setSystemTrayIcon(QString::fromLatin1(kIconSynced));
    setToolTip(tr2(kSynced) + QLatin1Char(' ') + time);
    // Replaces the rows collected from single item events with what the journal lists as last
    // updated.
    reloadRecentItems();
}

// The numbers are not used; the signal serves as a tick that ages the texts. A sync shown as today
// turns into yesterday on the first tick after midnight, and the ages in the file list move on
// too.
void KXUISystemTrayWidget::onTotalProgress(double, qlonglong) {
    if (widgetModel->syncState() == KXUIWidgetModel::Synced) {
        setStatus(kSynced);
        const QString time = getLastSyncTimeText(lastSyncTime);
        widgetModel->setSyncTimeText(time);
        setToolTip(tr2(kSynced) + QLatin1Char(' ') + time);
    }
    widgetModel->recentFilesModel()->refreshModifiedBefore();
}

// Reads the progress and the remaining time at the moment of the call. Throws when the context or
// the module is missing, so updateStatus() can throw too and its callers catch it.
KXUISystemTrayWidget::QueueState KXUISystemTrayWidget::queueState() const {
    if (queueSeam)
        return queueSeam();
    const rv::RVAutoPtr<kx::KXRuntimeInstance> instance = runtime();
    const rv::RVAutoPtr<kx::KXContextInstance> context = instance->getContext();
    const rv::RVAutoPtr<kx::KXISyncModule> module = instance->getModuleByName(kServerModule);
    if (!context || !module)
        throw rv::RVNullPointerException("No context or server module for the progress", 0);
    QueueState state;
    state.progress = context->getQueueProcessingProgress();
    // The remaining time is worked out from the module's current upload and download speeds, so it
    // can rise as well as fall between two calls.
    state.remainSeconds = static_cast<int64_t>(
        context->getQueueProcessingRemainTime(module->getUploadSpeed(), module->getDownloadSpeed()));
    return state;
}

// With false it shows the live queue numbers, as after an item event. With true, as after a
// language change, it translates the remembered status again, unless a sync is running under some
// other status text; then the numbers are shown as well.
void KXUISystemTrayWidget::updateStatus(bool keepStatus) {
    const bool fromQueues = !keepStatus || (widgetModel->syncState() == KXUIWidgetModel::Syncing &&
                                            statusSource != QLatin1String(kSyncing));
    if (fromQueues) {
        const QueueState state = queueState();
        // Clamped before it becomes a percentage and then cut, not rounded: 0.4567 shows 45%, 1.2
        // shows 100%, and 100% does not appear before the progress reaches 1.
        const int percent = static_cast<int>(std::clamp(state.progress, 0.0, 1.0) * 100.0);
        const QString text = tr("Syncing %1%").arg(percent);
        const QString time = getSyncTimeText(state.remainSeconds);
        widgetModel->setSyncProgressText(text);
        widgetModel->setSyncProgress(static_cast<float>(state.progress));
        widgetModel->setSyncTimeText(time);
        setToolTip(text + QLatin1Char(' ') + time);
        return;
    }
    // The Latin-1 bytes are a temporary that lives until the end of this statement, long enough
    // for tr() to read them.
    const QString text = tr(statusSource.toLatin1().constData());
    widgetModel->setSyncProgressText(text);
    QString time;
    // Only a state that already shows a time gets it renewed. Paused and offline have cleared
    // theirs and stay without one.
    if (!widgetModel->syncTimeText().isEmpty() && lastSyncTime >= 0) {
        time = getLastSyncTimeText(lastSyncTime);
        widgetModel->setSyncTimeText(time);
    }
    setToolTip(time.isEmpty() ? text : text + QLatin1Char(' ') + time);
}

// ---- items ---------------------------------------------------------------------------------------

void KXUISystemTrayWidget::onItemChanged(Item item) {
    try {
        widgetModel->recentFilesModel()->pushFront(item);
        updateStatus(false);
    } catch (const std::exception& e) {
        RV_LOG_ERROR("The recent files miss a changed item: {0}\n", e.what());
    }
}

// Updates the percentage of a listed item without moving it to the front, unlike onItemChanged().
// An empty item is refused before its percentage is read.
void KXUISystemTrayWidget::onItemChangedProgress(Item item) {
    try {
        if (!item)
            throw rv::RVNullPointerException("An empty item in a progress event", 0);
        widgetModel->recentFilesModel()->updateSyncPercent(item, item->syncPercent());
        updateStatus(false);
    } catch (const std::exception& e) {
        RV_LOG_ERROR("The recent files miss a progress: {0}\n", e.what());
    }
}

// The end of a transfer is handled like a change: the item goes to the front and the status is
// read again from the queues.
void KXUISystemTrayWidget::onItemChangedEnd(Item item) { onItemChanged(std::move(item)); }

void KXUISystemTrayWidget::onItemDeleted(Item item) {
    try {
        widgetModel->recentFilesModel()->remove(item);
        updateStatus(false);
    } catch (const std::exception& e) {
        RV_LOG_ERROR("The recent files keep a deleted item: {0}\n", e.what());
    }
}

// Asks the journal for up to kRecentFiles entries and hands them to the list together. If anything
// throws before that, the rows already shown stay.
void KXUISystemTrayWidget::reloadRecentItems() {
    try {
        const rv::RVAutoPtr<kx::KXContextInstance> context = runtime()->getContext();
        if (!context)
            throw rv::RVNullPointerException("No context for the recent files", 0);
        std::vector<kx::KXFile> files;
        context->files()->getLastUpdated(kRecentFiles, files);
        widgetModel->recentFilesModel()->initData(files);
    } catch (const std::exception& e) {
        RV_LOG_INFO("No recent files from the journal: {0}\n", e.what());
    }
}

// Texts made by tr() keep their old language until they are made again. The menus are rebuilt
// whole, the file ages refreshed, and the status translated from its stored source.
void KXUISystemTrayWidget::translate() {
    if (signedIn)
        createAuthorizedMenu();
    else
        createUnauthorizedMenu();
    widgetModel->recentFilesModel()->refreshModifiedBefore();
    try {
        updateStatus(true);
    } catch (const std::exception& e) {
        RV_LOG_ERROR("The status could not be shown again: {0}\n", e.what());
    }
}

// ---- clicks and placement ------------------------------------------------------------------------

bool KXUISystemTrayWidget::takesClicks(const QString& what) const {
    if (!trayIconEnabled)
        RV_LOG_INFO("The tray is off while the program stops: {0} ignored\n", what.toStdString());
    return trayIconEnabled;
}

// Also called without a real click: at start for a pinned widget, after pinning, and from the
// native menu. Those calls pass the same checks and count as an activation for the next one.
void KXUISystemTrayWidget::onTrayIconActivated(QSystemTrayIcon::ActivationReason reason) {
    if (!takesClicks(QStringLiteral("a click on the icon")))
        return;
    if (reason == QSystemTrayIcon::DoubleClick) {
        onOpenBrindleClicked();
        return;
    }
    // Left and right click do the same thing here; other reasons, such as a middle click, are
    // ignored.
    if (reason != QSystemTrayIcon::Context && reason != QSystemTrayIcon::Trigger)
        return;
    const int64_t now = nowMs();
    const int64_t previous = lastActivationMs;
    lastActivationMs = now;
    // Finds a double click on platforms that report two single ones. The time is stored before
    // this check, so the second click is in turn the start of the next interval.
    if (now - previous <= kDoubleClickMs) {
        onOpenBrindleClicked();
        return;
    }
    // The click that took the focus from the open widget closed it just before it arrived.
    if (now - lastClosedMs <= kDoubleClickMs && !widgetModel->widgetPinned())
        return;
    // An empty list may mean that the journal could not be read at sign-in, so opening the widget
    // tries again.
    if (signedIn && widgetModel->recentFilesModel()->count() == 0)
        reloadRecentItems();
    // The QML window is made on the first click that needs it. If loading fails, the root stays
    // null and the next click tries again.
    if (widgetRoot.isNull()) {
        if (loadWidget())
            showSystemWidget();
        return;
    }
    widgetModel->recentFilesModel()->refreshModifiedBefore();
    QQuickWindow* window = widgetWindow();
    // A click on an open widget closes it. A pinned one is instead placed again and brought to the
    // front.
    if (window != nullptr && window->isVisible() && !widgetModel->widgetPinned()) {
        window->close();
        return;
    }
    showSystemWidget();
}

bool KXUISystemTrayWidget::loadWidget() {
    engine.load(QUrl(QString::fromLatin1(kWidgetUrl)));
    if (engine.rootObjects().isEmpty()) {
        RV_LOG_ERROR("The widget window could not be made from {0}\n", kWidgetUrl);
        return false;
    }
    widgetRoot = engine.rootObjects().first();
    // These signals are declared in QML and have no C++ member to point to, so they are matched by
    // name at run time. Renaming a signal or a slot on one side only still compiles, but the
    // connection then fails.
    connect(widgetRoot, SIGNAL(openBrindleClicked()), this, SLOT(onOpenBrindleClicked()));
    connect(widgetRoot, SIGNAL(openSyncFolderClicked()), this, SLOT(onOpenSyncFolderClicked()));
    connect(widgetRoot, SIGNAL(toggleSyncStateClicked()), this, SLOT(onToggleSyncStateClicked()));
    connect(widgetRoot, SIGNAL(fileSelected(int)), this, SLOT(onFileSelected(int)));
    connect(widgetRoot, SIGNAL(windowClosing()), this, SLOT(onWidgetClosed()));
    return true;
}

QPoint KXUISystemTrayWidget::widgetPosition(const QPoint& anchor, const QRect& available, const QSize& window) {
    // Measured from the screen's own left and top, so a screen beside or below another finds the
    // corner nearest to the icon too.
    const bool left = anchor.x() - available.left() < available.width() / 2;
    const bool top = anchor.y() - available.top() < available.height() / 2;
    // Example: a work area at x 1920, 1920 wide and 1040 high, an icon centre at (3700, 1060) and
    // a window of 360 x 500. 1780 is not below 960 and 1060 is not below 520, so the window goes
    // bottom right, to x = 1920 + 1920 - 360 = 3480 and y = 1040 - 500 = 540.
    const int x = left ? available.left() : available.left() + available.width() - window.width();
    const int y = top ? available.top() : available.top() + available.height() - window.height();
    return {x, y};
}

bool KXUISystemTrayWidget::showSystemWidget() const {
    QQuickWindow* window = widgetWindow();
    if (window == nullptr)
        return false;
    // Desktops that do not report the icon's place give an invalid rectangle. The cursor then
    // stands in, as it is normally still near the icon after a click.
    const QRect geometry = iconGeometry();
    const QPoint anchor = geometry.isValid()
                              ? QPoint(geometry.left() + geometry.width() / 2, geometry.top() + geometry.height() / 2)
                              : QCursor::pos();
    // Looks in the full screen area, because an icon in a panel lies outside the work area. A
    // point on no screen falls back to the primary one.
    QScreen* screen = QGuiApplication::screenAt(anchor);
    if (screen == nullptr)
        screen = QGuiApplication::primaryScreen();
    const QRect current = window->geometry();
    if (screen != nullptr) {
        const QPoint position = widgetPosition(anchor, screen->availableGeometry(), current.size());
        window->setGeometry(position.x(), position.y(), current.width(), current.height());
    }
    // The widget closes when it loses the focus, so being visible is not enough: it also has to be
    // in front and active.
    window->show();
    window->raise();
    window->requestActivate();
    return true;
}

// The screen's index is not needed: an open widget is placed again from the icon's current
// position, whichever screen changed. A closed one is placed when it is next shown.
void KXUISystemTrayWidget::onDesktopResized(int) {
    QQuickWindow* window = widgetWindow();
    if (window != nullptr && window->isVisible())
        showSystemWidget();
    for (QWindow* each : QGuiApplication::allWindows()) {
        // Windows take part by having a method of this name. Asking first spares the others a
        // failed call and Qt's warning about it.
        if (each->metaObject()->indexOfMethod("desktopResized()") >= 0)
            QMetaObject::invokeMethod(each, "desktopResized");
    }
}

// ---- actions -------------------------------------------------------------------------------------

void KXUISystemTrayWidget::openMainWindow() {
    if (openMainWindowSeam) {
        openMainWindowSeam();
        return;
    }
    try {
        AppDelegate::getUIMain()->openMainWindow();
    } catch (const std::exception& e) {
        RV_LOG_ERROR("Cannot open the main window: {0}\n", e.what());
    }
}

void KXUISystemTrayWidget::showSettings() {
    if (showSettingsSeam) {
        showSettingsSeam();
        return;
    }
    try {
        AppDelegate::getUIMain()->getMainWindow()->onShowSettingsClicked();
    } catch (const std::exception& e) {
        RV_LOG_ERROR("Cannot open the preferences: {0}\n", e.what());
    }
}

void KXUISystemTrayWidget::showLoginDialog(int page) {
    if (showLoginSeam) {
        showLoginSeam(page);
        return;
    }
    AppDelegate::showLoginDialog(page);
}

// What opening means depends on the session: the main window when signed in, otherwise the login
// dialog. Before the program has left its first state there is nothing to open yet.
void KXUISystemTrayWidget::onOpenBrindleClicked() {
    if (widgetModel->syncState() == KXUIWidgetModel::Uninitialized)
        return;
    if (signedIn)
        openMainWindow();
    else
        showLoginDialog(-1);
}

void KXUISystemTrayWidget::onOpenSyncFolderClicked() {
    if (signedIn)
        openSyncFolder();
}

void KXUISystemTrayWidget::openSyncFolder() {
    try {
        // The sync path is read from the settings at each click, so a folder moved meanwhile is
        // found.
        KXDesktopOpener opener(*desktop);
        static_cast<void>(opener.openFolder(rv::fs::RVPath(settings().syncPath())));
    } catch (const std::exception& e) {
        RV_LOG_ERROR("Cannot open the sync folder: {0}\n", e.what());
    }
}

void KXUISystemTrayWidget::onFileSelected(int index) {
    KXUIWidgetDataModel* recent = widgetModel->recentFilesModel();
    // The row comes from QML and the list may have changed since the click, so it is checked
    // against the current count.
    if (index < 0 || index >= recent->count()) {
        RV_LOG_INFO("No recent file in row {0}\n", index);
        return;
    }
    const Item item = recent->at(index);
    if (!item) {
        RV_LOG_ERROR("An empty recent-files row {0}\n", index);
        return;
    }
    try {
        KXDesktopOpener opener(*desktop);
        static_cast<void>(opener.openSyncedFile(rv::fs::RVPath(settings().syncPath()), item->filepath()));
    } catch (const std::exception& e) {
        RV_LOG_ERROR("Cannot open a recent file: {0}\n", e.what());
    }
}

// Runs the task on a thread of Qt's global pool, or hands it to a test. The future is dropped, so
// a task has to catch its own exceptions and must not touch the widget or the models directly.
void KXUISystemTrayWidget::runTask(std::function<void()> task) {
    if (taskSeam) {
        taskSeam(std::move(task));
        return;
    }
    static_cast<void>(QtConcurrent::run(std::move(task)));
}

void KXUISystemTrayWidget::onToggleSyncStateClicked() {
    rv::RVAutoPtr<kx::KXRuntimeInstance> instance;
    try {
        instance = runtime();
    } catch (const std::exception& e) {
        RV_LOG_ERROR("No runtime to pause or resume: {0}\n", e.what());
        return;
    }
    const bool pause = instance->isRunning();
    // Neither running nor stopped means a change is already under way, and the click is ignored.
    if (!pause && !instance->isNotRunning())
        return;
    // The runtime state and the shown state both change before the task is queued, so the widget
    // answers the click at once, however long the work takes.
    instance->setState(pause ? kx::KXRuntimeInstance::KXRuntimeStateSuspending
                             : kx::KXRuntimeInstance::KXRuntimeStateStarting);
    widgetModel->setSyncState(pause ? KXUIWidgetModel::Pausing : KXUIWidgetModel::Starting);
    // The runtime's own events update the tray; a failure leaves the state to them.
    runTask([instance, pause] {
        try {
            // Stored first, so the choice is on record before the runtime pauses or starts. A
            // refused write is only logged and the action still goes ahead.
            if (!instance->changeSettings({{kx::KXSettings::kCommon, "paused", pause}}))
                RV_LOG_ERROR("Cannot store the paused setting\n");
            if (pause)
                instance->pause(true, true);
            else
                instance->start();
        } catch (const std::exception& e) {
            RV_LOG_INFO("The {0} task failed: {1}\n", pause ? "pause" : "resume", e.what());
            RV_LOG_INFO("Ignored exception: {0}:{1}\n", __FILE__, __LINE__);
        }
    });
}

QString KXUISystemTrayWidget::pinText() const {
    return widgetModel->widgetPinned() ? tr("Unpin widget") : tr("Pin widget");
}

void KXUISystemTrayWidget::onToggleWidgetPinClicked() {
    const bool pinned = !widgetModel->widgetPinned();
    try {
        if (!runtime()->changeSettings({{kx::KXSettings::kCommon, "widgetPinned", pinned}}))
            RV_LOG_ERROR("Cannot store the pinned widget\n");
    } catch (const std::exception& e) {
        // The pin then still holds for this run, since the model is changed below in any case.
        RV_LOG_ERROR("Cannot store the pinned widget: {0}\n", e.what());
    }
    widgetModel->setWidgetPinned(pinned);
    KXUIMenuDataModel* menu = widgetModel->settingsMenuModel();
    const QString pin = tr("Pin widget");
    const QString unpin = tr("Unpin widget");
    // Looks for the entry by text because its row differs: 1 in the signed-in menu, 0 or 1 in the
    // signed-out one, depending on the sign-in entry. Both texts are tried, and both have to match
    // what pinText() gives.
    for (int row = 0; row < menu->count(); ++row) {
        const QString text = menu->get(row, QStringLiteral("text")).toString();
        if (text == pin || text == unpin) {
            menu->setItemText(row, pinText());
            break;
        }
    }
    // Pinning brings the widget up. Unpinning leaves it as it is, and it closes on the next click.
    if (pinned)
        onTrayIconActivated(QSystemTrayIcon::Trigger);
}

// Lets onTrayIconActivated() tell a click that has just closed the widget from one that should
// open it.
void KXUISystemTrayWidget::onWidgetClosed() { lastClosedMs = nowMs(); }

void KXUISystemTrayWidget::showMessage(QString title, QString msg, QSystemTrayIcon::MessageIcon messageIcon, int msecs,
                                       bool force) {
    // A forced message skips both the user's setting and the queue. When the setting cannot be
    // read, notifications count as allowed.
    if (!force) {
        bool notifications = true;
        try {
            notifications = settings().getValue(kx::KXSettings::kCommon, "notifications", true);
        } catch (const std::exception& e) {
            RV_LOG_INFO("No settings for the notifications: {0}\n", e.what());
        }
        if (!notifications)
            return;
    }
    if (!force && noticeShown.isActive()) {
        // Held until the titled balloon has had its time, since a new one would replace it on
        // screen. The setting has been checked already and is not asked again later.
        waitingBalloons.append({title, msg, messageIcon, msecs});
        return;
    }
    showBalloon(title, msg, messageIcon, msecs);
}

void KXUISystemTrayWidget::showBalloon(const QString& title, const QString& msg, QSystemTrayIcon::MessageIcon messageIcon,
                                       int msecs) {
    // Only a titled balloon reserves its time; an untitled one can be followed at once. This looks
    // at the title as passed in, before the program name fills an empty one. A negative duration
    // counts as 0, as a timer needs.
    if (!title.isEmpty())
        noticeShown.start(std::max(msecs, 0));
    const QString shownTitle = title.isEmpty() ? tr("Kestrix Brindle") : title;
    if (balloonSeam) {
        balloonSeam(shownTitle, msg, messageIcon);
        return;
    }
    icon->showMessage(shownTitle, msg, messageIcon, msecs);
}

void KXUISystemTrayWidget::showWaitingBalloons() {
    // Works on a copy and empties the member first, because the loop puts back what has to wait
    // longer. With titled A, then B and C waiting, A is shown and starts the timer, and B and C
    // return in their order for the next timeout.
    const QList<WaitingBalloon> waiting = waitingBalloons;
    waitingBalloons.clear();
    for (const WaitingBalloon& balloon : waiting) {
        // A titled one among them holds the rest in its turn.
        if (noticeShown.isActive()) {
            waitingBalloons.append(balloon);
            continue;
        }
        showBalloon(balloon.title, balloon.msg, balloon.icon, balloon.msecs);
    }
}

// ---- menus ---------------------------------------------------------------------------------------

void KXUISystemTrayWidget::openHelpCenter() {
    if (!desktop->openUrl(QUrl(tr(kHelpCenterUrl))))
        RV_LOG_ERROR("The desktop could not open the help center\n");
}

// Fills the shared model again from nothing, so it can be called any number of times. The pause
// entry has to stay first, as the runtime slots rename row 0.
KXUIMenuDataModel* KXUISystemTrayWidget::createAuthorizedMenu() {
    KXUIMenuDataModel* menu = widgetModel->settingsMenuModel();
    menu->clear();
    addToMenu(menu,
              widgetModel->syncState() == KXUIWidgetModel::Paused ? tr("Resume syncing") : tr("Pause syncing"),
              &KXUISystemTrayWidget::onToggleSyncStateClicked);
    addToMenu(menu, pinText(), &KXUISystemTrayWidget::onToggleWidgetPinClicked);
    addToMenu(menu, tr("Open folder"), &KXUISystemTrayWidget::openSyncFolder);
    menu->addSeparator();
    addToMenu(menu, tr("Preferences"), [this] { showSettings(); });
    addToMenu(menu, tr("Help center"), &KXUISystemTrayWidget::openHelpCenter);
    menu->addSeparator();
    // Caught inside the entry, because an exception must not pass through Qt's signal handling.
    addToMenu(menu, tr("Log out"), [] {
        try {
            runtime()->logout();
        } catch (const std::exception& e) {
            RV_LOG_ERROR("Cannot log out: {0}\n", e.what());
        }
    });
    addToMenu(menu, tr("Quit Kestrix Brindle"), [] { QCoreApplication::quit(); });
    return menu;
}

// Uses the same model as the signed-in menu, so the new entries replace the old ones both in the
// widget and in the native menu.
KXUIMenuDataModel* KXUISystemTrayWidget::createUnauthorizedMenu() {
    KXUIMenuDataModel* menu = widgetModel->settingsMenuModel();
    menu->clear();
    if (widgetModel->syncState() != KXUIWidgetModel::Uninitialized)
        addToMenu(menu, tr("Sign in"), [this] { showLoginDialog(-1); });
    addToMenu(menu, pinText(), &KXUISystemTrayWidget::onToggleWidgetPinClicked);
    menu->addSeparator();
    addToMenu(menu, tr("Help center"), &KXUISystemTrayWidget::openHelpCenter);
    menu->addSeparator();
    addToMenu(menu, tr("Quit Kestrix Brindle"), [] { QCoreApplication::quit(); });
    return menu;
}

void KXUISystemTrayWidget::buildTrayIconMenu() {
    // Cleared before the check, so a menu filled while the icon's place was unknown does not
    // remain once it is known.
    iconMenu->clear();
    // Where the desktop tells where the icon is, a right click opens the widget like a left one.
    if (iconGeometry().isValid())
        return;
    iconMenu->addAction(tr("Show widget"), this, [this] { onTrayIconActivated(QSystemTrayIcon::Trigger); });
    KXUIMenuDataModel* menu = widgetModel->settingsMenuModel();
    if (menu->count() > 0)
        iconMenu->addSeparator();
    for (int row = 0; row < menu->count(); ++row) {
        auto* entry = menu->getAt<KXMenuItemModel>(row);
        if (entry == nullptr)
            continue;
        // The model marks a separator by a special text, which becomes a real separator here
        // instead of a clickable entry.
        if (entry->text() == QLatin1String(KXMenuItemModel::kSeparatorText)) {
            iconMenu->addSeparator();
            continue;
        }
        // The entries belong to the model, and a rebuild can delete one while its action still
        // exists. The guarded pointer then turns null and the click does nothing.
        QPointer<KXMenuItemModel> target(entry);
        iconMenu->addAction(entry->text(), this, [target] {
            if (target)
                target->onTriggered();
        });
    }
}

}  // namespace kx::ui
