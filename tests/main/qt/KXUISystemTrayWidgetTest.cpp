// The tray widget with a real runtime (settings file, SQLite journal, sync folder) on a headless
// application: the status table, the time texts against a clock that stands still, clicks, the
// menus and the icon's mirror menu, balloons, placement and opening recent files through a desktop
// service that records what it was asked.
#include "main/qt/KXUISystemTrayWidget.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <QAction>
#include <QDateTime>
#include <QLocale>
#include <QMenu>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QTimer>
#include <QtTest>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "main/qt/KXDesktopOpener.h"
#include "main/src/AppDelegate.h"
#include "tests/core/src/RuntimeFixture.h"
#include "tests/main/qt/Models/GuiApplication.h"
#include "tests/main/qt/ScopedCatalogue.h"
#include "tests/support/Files.h"

// Qt's offscreen platform keeps its screen past the application's end (Debian's Qt 5.15); that
// leak, and only that one, is not this binary's to report. LeakSanitizer asks for this function.
extern "C" __attribute__((used, visibility("default"))) const char* __lsan_default_suppressions() {
    // The text is in LeakSanitizer's suppression format, one rule per line. The part after "leak:"
    // is matched against the names in a leak's allocation stack, so a leak is dropped when a frame
    // of its stack lies in this library.
    return "leak:libqoffscreen.so\n";
}

namespace {

namespace stdfs = std::filesystem;
using kx::ui::KXDesktopOpener;
using kx::ui::KXUISystemTrayWidget;
using kx::ui::KXUIWidgetModel;
using Item = KXUISystemTrayWidget::Item;

// A weekday noon in local time: a day before and after are calendar days, whatever the zone.
const QDateTime kNoon(QDate(2026, 6, 17), QTime(12, 0));
const QString kTitle = QString::fromLatin1(KXUISystemTrayWidget::kTooltipTitle);

// Records what the tray asked of the desktop instead of asking it.
class RecordingDesktop : public kx::ui::KXDesktopService {
public:
    // Every URL lands in both lists. QUrl::toLocalFile() gives an empty string for a URL that is
    // not a file, so a web page adds "" to opened and its address to links. Tests of web pages
    // therefore compare links, and tests of files compare opened.
    bool openUrl(const QUrl& url) override {
        opened.push_back(url.toLocalFile().toStdString());
        links.push_back(url.toString().toStdString());
        return true;
    }
    bool openItemInFolder(const rv::fs::RVPath& item) override {
        shown.push_back(item.toString());
        return true;
    }
    std::vector<std::string> opened;
    std::vector<std::string> links;  // every URL, files and web pages alike
    std::vector<std::string> shown;
};

// SetUp prepares the runtime but builds no tray. Each test calls makeTray() itself, which lets it
// install a message catalogue first. From then on the test drives the tray through its slots and
// reads back what the hooks recorded in the members below.
class TrayTest : public kx::test::RuntimeTest {
protected:
    void SetUp() override {
        RuntimeTest::SetUp();
        makeRuntime();
        // The application is given the runtime here, before a test can call makeTray(), so the
        // tray is built with the runtime already in place.
        application.setRuntimeForTesting(runtime);
    }
    void TearDown() override {
        // The tray goes first because its hooks capture this fixture. actions, tasks and balloons
        // are declared after tray, so plain member destruction would end them while the tray still
        // held callbacks that write to them.
        tray.reset();
        tasks.clear();  // the tray's queued work holds the runtime
        // The application is a member and outlives this function, so it has to let go of the
        // runtime before the base class takes its own parts down.
        application.setRuntimeForTesting(nullptr);
        RuntimeTest::TearDown();
    }

    void makeTray() {
        tray = std::make_unique<KXUISystemTrayWidget>();
        // The hook reads nowMs at each call, so a test moves the tray's time just by changing that
        // member. Nothing advances it otherwise, which makes intervals such as 499 ms exact.
        tray->setClockForTesting([this] { return nowMs; });
        tray->setDesktopServiceForTesting(&desktop);
        tray->setOpenMainWindowForTesting([this] { actions.push_back("mainWindow"); });
        tray->setShowSettingsForTesting([this] { actions.push_back("settings"); });
        tray->setShowLoginDialogForTesting([this](int page) { actions.push_back("login:" + std::to_string(page)); });
        // Tasks are stored, not run. A test can thus look at the state between the click and the
        // work it queued, and then run the work by calling the stored function.
        tray->setTaskRunnerForTesting([this](std::function<void()> task) { tasks.push_back(std::move(task)); });
        // The queue state is copied at each call, so a value assigned to queue after makeTray()
        // still takes effect, as the status test relies on.
        tray->setQueueStateForTesting([this] { return queue; });
        tray->setBalloonForTesting([this](const QString& title, const QString& msg, QSystemTrayIcon::MessageIcon) {
            balloons.push_back((title + ": " + msg).toStdString());
        });
    }

    // Reads the menu from the model, row by row. Separators need no case of their own, because the
    // lists compared with this result hold "-" in their places; a row number in the list is also
    // the row to pass to onTriggered().
    std::vector<std::string> menuTexts() const {
        std::vector<std::string> texts;
        kx::ui::KXUIMenuDataModel* menu = tray->model()->settingsMenuModel();
        for (int row = 0; row < menu->count(); ++row)
            texts.push_back(menu->get(row, "text").toString().toStdString());
        return texts;
    }

    // Reads the same kind of list from the icon's QMenu. A QAction separator is written as "-"
    // here so that the result can be compared with the texts taken from the model.
    std::vector<std::string> mirrorTexts() const {
        std::vector<std::string> texts;
        for (QAction* action : tray->trayIconMenu()->actions())
            texts.push_back(action->isSeparator() ? "-" : action->text().toStdString());
        return texts;
    }

    // Widgets on "offscreen": the tray icon's watcher needs the native interface "minimal" lacks.
    brindle::test::WidgetsApplication qt;
    AppDelegate application;
    RecordingDesktop desktop;
    // Declared after qt, because the tray holds a QSystemTrayIcon and a QMenu, which need a living
    // QApplication. Members are built in order and destroyed in reverse, so qt is there first and
    // goes last. The same order keeps desktop, to which the tray has a plain pointer, alive longer
    // than the tray.
    std::unique_ptr<KXUISystemTrayWidget> tray;
    // Milliseconds, unlike the seconds that getLastSyncTimeText() and getSyncTimeText() take.
    int64_t nowMs = kNoon.toMSecsSinceEpoch();
    KXUISystemTrayWidget::QueueState queue;
    std::vector<std::string> actions;
    std::vector<std::function<void()>> tasks;
    std::vector<std::string> balloons;
};

// Formats with the system locale, as the expected texts must follow the machine's setting: the
// same noon may read 12:00 or 12:00 PM.
QString shortTime(const QDateTime& at) { return QLocale::system().toString(at.time(), QLocale::ShortFormat); }

// ---- status ------------------------------------------------------------------------------------

struct StatusCase {
    std::string name;
    // The slots to call on a fresh tray, in order; an empty function leaves it as built.
    std::function<void(KXUISystemTrayWidget&)> events;
    KXUIWidgetModel::SyncState state;
    QString progressText;
    // The model's value, which is not limited to 1; only the text is.
    float progress;
    QString timeText;
    const char* icon;
    // The second line of the tooltip alone. The test puts the title and a line break before it.
    QString tooltip;
};

// GoogleTest finds this overload by the argument's type when it prints a parameter. Without it a
// failing case would be shown as the raw bytes of the struct.
void PrintTo(const StatusCase& tableCase, std::ostream* out) { *out << tableCase.name; }

// The fixture already brings in testing::Test through TrayTest, so the parameter comes from
// WithParamInterface. TestWithParam would add a second Test base and make the class ambiguous.
class TrayStatus : public TrayTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(TrayStatus, SlotGivesStateTextsIconAndTooltip) {
    makeTray();
    // Set for every case, though only ItemWithQueueProgressAboveOne expects to see it: 1.2 as
    // progress and 61 seconds as "2 minutes left". The other cases expect 0 progress, which shows
    // that their slots leave these figures out of the model.
    queue = {1.2, 61};
    GetParam().events(*tray);
    const KXUIWidgetModel* model = tray->model();
    EXPECT_EQ(model->syncState(), GetParam().state);
    EXPECT_EQ(model->syncProgressText(), GetParam().progressText);
    EXPECT_FLOAT_EQ(model->syncProgress(), GetParam().progress);
    EXPECT_EQ(model->syncTimeText(), GetParam().timeText);
    EXPECT_EQ(tray->systemTrayIconName(), GetParam().icon);
    EXPECT_EQ(tray->trayIcon()->toolTip(), kTitle + "\n" + GetParam().tooltip);
}

// Makes a syncing row of one byte. The default of 0.5 differs from the queue's 1.2 on purpose of
// the status case: the progress expected there is the queue's and not the single file's.
Item fileItem(const QString& path, float percent = 0.5F) {
    return Item(new KXDataModelItem(path, KXDataModelItem::KXFileTypeOther, KXDataModelItem::KXSyncStateSyncing,
                                    percent, QDateTime::currentDateTimeUtc(), 1));
}

INSTANTIATE_TEST_SUITE_P(
    Slots, TrayStatus,
    ::testing::Values(
        StatusCase{"AtStart", [](KXUISystemTrayWidget&) {}, KXUIWidgetModel::Uninitialized, "Starting...", 0.0F,
                   "Not synced yet", "TrayIconOff", "Starting..."},
        StatusCase{"SignedIn", [](KXUISystemTrayWidget& t) { t.onSignedIn(); }, KXUIWidgetModel::Uninitialized,
                   "Starting...", 0.0F, "Not synced yet", "TrayIconOff", "Initializing..."},
        StatusCase{"SignedOut", [](KXUISystemTrayWidget& t) { t.onSignedOut(); }, KXUIWidgetModel::SignedOut,
                   "Waiting for user login...", 0.0F, "", "TrayIconOff", "Waiting for user login..."},
        StatusCase{"NetworkDown", [](KXUISystemTrayWidget& t) { t.onNetworkChanged(false); },
                   KXUIWidgetModel::Offline, "Connecting...", 0.0F, "", "TrayIconOff", "Connecting..."},
        StatusCase{"NetworkBack",
                   [](KXUISystemTrayWidget& t) {
                       // The network's return does not end the Offline state by itself. State and
                       // text stay as they were after the loss, and just the icon changes, from
                       // TrayIconOff to TrayIcon.
                       t.onNetworkChanged(false);
                       t.onNetworkChanged(true);
                   },
                   KXUIWidgetModel::Offline, "Connecting...", 0.0F, "", "TrayIcon", "Connecting..."},
        StatusCase{"Starting", [](KXUISystemTrayWidget& t) { t.onRuntimeStarting(); }, KXUIWidgetModel::Starting,
                   "Starting...", 0.0F, "Not synced yet", "TraySyncing", "Starting..."},
        StatusCase{"Suspending",
                   [](KXUISystemTrayWidget& t) {
                       // A running pass is needed first, for suspending changes the state to
                       // Pausing but keeps the text and icon of the pass that is still winding
                       // down.
                       t.onProgressStart();
                       t.onRuntimeSuspending();
                   },
                   KXUIWidgetModel::Pausing, "Syncing...", 0.0F, "", "TraySyncing", "Syncing..."},
        StatusCase{"Suspended", [](KXUISystemTrayWidget& t) { t.onRuntimeSuspended(); }, KXUIWidgetModel::Paused,
                   "Paused", 0.0F, "", "TrayPause", "Paused"},
        StatusCase{"ProgressStart", [](KXUISystemTrayWidget& t) { t.onProgressStart(); }, KXUIWidgetModel::Syncing,
                   "Syncing...", 0.0F, "", "TraySyncing", "Syncing..."},
        StatusCase{"ProgressEnd", [](KXUISystemTrayWidget& t) { t.onProgressEnd(); }, KXUIWidgetModel::Synced,
                   "Synced", 0.0F, "Today " + shortTime(kNoon), "TrayIcon", "Synced Today " + shortTime(kNoon)},
        // A pass that ends while the pause is under way leaves the tray pausing.
        StatusCase{"ProgressEndWhilePausing",
                   [](KXUISystemTrayWidget& t) {
                       t.onProgressStart();
                       t.onRuntimeSuspending();
                       // On its own this call gives Synced, as the ProgressEnd case shows. After
                       // onRuntimeSuspending() it must not, or the tray would claim to be in sync
                       // while it is still pausing.
                       t.onProgressEnd();
                   },
                   KXUIWidgetModel::Pausing, "Syncing...", 0.0F, "", "TraySyncing", "Syncing..."},
        // The queues report more than all done: the text stops at 100 %, the model keeps 1.2.
        StatusCase{"ItemWithQueueProgressAboveOne",
                   [](KXUISystemTrayWidget& t) {
                       t.onProgressStart();
                       // This is the call that takes over the queue's figures. 61 seconds are just
                       // over one minute and are rounded up, hence "2 minutes left" in both the
                       // time text and the tooltip.
                       t.onItemChanged(fileItem("a.txt"));
                   },
                   KXUIWidgetModel::Syncing, "Syncing 100%", 1.2F, "2 minutes left", "TraySyncing",
                   "Syncing 100% 2 minutes left"},
        StatusCase{"TotalProgressWhileSynced",
                   [](KXUISystemTrayWidget& t) {
                       // The end of the pass is stamped with the fixture's clock, which reads
                       // noon. The clock is then replaced by one that reads noon of the next day,
                       // and the signal makes the tray work out its text again: the same stamp now
                       // reads "Yesterday". The 1.0 in the signal does not reach the model, which
                       // stays at 0 while synced.
                       t.onProgressEnd();
                       t.setClockForTesting([] { return kNoon.addDays(1).toMSecsSinceEpoch(); });
                       emit t.totalProgressChanged(1.0, 0);
                   },
                   KXUIWidgetModel::Synced, "Synced", 0.0F, "Yesterday " + shortTime(kNoon), "TrayIcon",
                   "Synced Yesterday " + shortTime(kNoon)}),
    [](const ::testing::TestParamInfo<StatusCase>& info) { return info.param.name; });

// ---- time texts --------------------------------------------------------------------------------

struct RemainCase {
    // The time left, in whole seconds.
    int64_t seconds;
    QString text;
};

class TrayRemainingTime : public TrayTest, public ::testing::WithParamInterface<RemainCase> {};

// The unit is chosen from the seconds before rounding. 3599 is still under an hour, so it is
// counted in minutes: 3599 / 60 = 59.98, which gives 60 minutes and not 1 hour. 863999 / 86400 is
// just under 10 and gives 10 days, while 864000, ten full days, is the point from which the text
// is endless. No catalogue is loaded here, so the source texts appear, with forms such as "1
// minutes left".
TEST_P(TrayRemainingTime, ReadsInTheLargestUnitRoundedUp) {
    makeTray();
    EXPECT_EQ(tray->getSyncTimeText(GetParam().seconds), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Seconds, TrayRemainingTime,
                         ::testing::Values(RemainCase{59, "59 second(s) left"}, RemainCase{60, "1 minutes left"},
                                           RemainCase{61, "2 minutes left"}, RemainCase{3599, "60 minutes left"},
                                           RemainCase{3600, "1 hours left"}, RemainCase{863999, "10 days left"},
                                           RemainCase{864000, "∞ days left"}),
                         [](const ::testing::TestParamInfo<RemainCase>& info) {
                             // Names the case after its input, for example S3599. GoogleTest
                             // accepts only letters, digits and underscores in such names and
                             // needs them to be unique, so two cases with equal seconds could not
                             // share this suite.
                             return "S" + std::to_string(info.param.seconds);
                         });

// The remaining time as a user of each catalogue reads it: one form for one, another for more.
struct TranslatedRemainCase {
    std::string name;
    const char* catalogue;
    int64_t seconds;
    // Held as UTF-8, the encoding toStdString() produces, so that "∞" and Danish letters compare
    // byte for byte.
    std::string text;
};

void PrintTo(const TranslatedRemainCase& tableCase, std::ostream* out) { *out << tableCase.name; }

class TrayRemainingTimeTranslated : public TrayTest, public ::testing::WithParamInterface<TranslatedRemainCase> {};

TEST_P(TrayRemainingTimeTranslated, ReadsInTheCataloguesPluralForms) {
    // Created before the tray, so texts the tray makes while it is being built come from this
    // catalogue too. It must be a named local: a temporary would be gone at the end of this
    // statement.
    const brindle::test::ScopedCatalogue catalogue(GetParam().catalogue);
    makeTray();
    EXPECT_EQ(tray->getSyncTimeText(GetParam().seconds).toStdString(), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Catalogues, TrayRemainingTimeTranslated,
    ::testing::Values(TranslatedRemainCase{"EnglishOneSecond", "en", 1, "1 second left"},
                      TranslatedRemainCase{"EnglishSeconds", "en", 59, "59 seconds left"},
                      TranslatedRemainCase{"EnglishOneMinute", "en", 60, "1 minute left"},
                      TranslatedRemainCase{"EnglishMinutes", "en", 61, "2 minutes left"},
                      TranslatedRemainCase{"EnglishOneHour", "en", 3600, "1 hour left"},
                      TranslatedRemainCase{"EnglishOneDay", "en", 86400, "1 day left"},
                      TranslatedRemainCase{"EnglishDays", "en", 863999, "10 days left"},
                      TranslatedRemainCase{"DanishOneSecond", "dk", 1, "1 sekund tilbage"},
                      TranslatedRemainCase{"DanishMinutes", "dk", 61, "2 minutter tilbage"},
                      TranslatedRemainCase{"DanishOneHour", "dk", 3600, "1 time tilbage"},
                      TranslatedRemainCase{"DanishOneDay", "dk", 86400, "1 dag tilbage"},
                      TranslatedRemainCase{"DanishEndless", "dk", 864000, "∞ dage tilbage"}),
    [](const ::testing::TestParamInfo<TranslatedRemainCase>& info) { return info.param.name; });

// In Danish the tray's status, tooltip and menu are Danish, and so they stay after a language switch
// retranslates them.
TEST_F(TrayTest, StatusAndMenuReadInTheCataloguesLanguage) {
    const brindle::test::ScopedCatalogue catalogue("dk");
    makeTray();
    tray->onSignedIn();
    // Suspending after the sign-in renames the pause entry of a menu that already exists, so the
    // list below starts with the Danish for resuming.
    tray->onRuntimeSuspended();
    EXPECT_EQ(tray->model()->syncProgressText().toStdString(), "Sat på pause");
    EXPECT_EQ(tray->trayIcon()->toolTip().toStdString(), (kTitle + "\nSat på pause").toStdString());
    const std::vector<std::string> paused = {"Genoptag synkronisering", "Fastgør widget", "Åbn mappe", "-",
                                             "Indstillinger", "Hjælpecenter", "-", "Log ud", "Afslut Kestrix Brindle"};
    EXPECT_EQ(menuTexts(), paused);
    // Translating again has to keep the state as well as the language. A menu rebuilt from its
    // defaults would offer to pause and not to resume, and the second comparison would catch it.
    tray->translate();
    EXPECT_EQ(menuTexts(), paused);
    EXPECT_EQ(tray->model()->syncProgressText().toStdString(), "Sat på pause");
}

TEST_F(TrayTest, LastSyncTextByCalendarDayOfTheClock) {
    makeTray();
    const QLocale locale = QLocale::system();
    // -1 stands for no sync so far and is not read as a moment in time.
    EXPECT_EQ(tray->getLastSyncTimeText(-1), "Not synced yet");
    const QDateTime morning = kNoon.addSecs(-3 * 3600);
    EXPECT_EQ(tray->getLastSyncTimeText(morning.toSecsSinceEpoch()), "Today " + shortTime(morning));
    // Yesterday at 18:00 is only 18 hours before the clock's noon. It still reads "Yesterday",
    // because the calendar day counts and not a span of 24 hours.
    const QDateTime yesterday = kNoon.addDays(-1).addSecs(6 * 3600);
    EXPECT_EQ(tray->getLastSyncTimeText(yesterday.toSecsSinceEpoch()), "Yesterday " + shortTime(yesterday));
    // From two days back the text has no word for the day and shows date and time in the locale's
    // short format.
    const QDateTime twoDays = kNoon.addDays(-2);
    EXPECT_EQ(tray->getLastSyncTimeText(twoDays.toSecsSinceEpoch()), locale.toString(twoDays, QLocale::ShortFormat));
}

// ---- clicks ------------------------------------------------------------------------------------

struct DoubleClickCase {
    std::string name;
    // Brings the tray into the state under test; for the Uninitialized case it does nothing.
    std::function<void(KXUISystemTrayWidget&)> signIn;
    std::vector<std::string> actions;
};

void PrintTo(const DoubleClickCase& tableCase, std::ostream* out) { *out << tableCase.name; }

class TrayDoubleClick : public TrayTest, public ::testing::WithParamInterface<DoubleClickCase> {};

// The first click is an ordinary one, and the second, 499 ms later, makes the pair a double click.
// A signed-out tray then asks for the login dialog with page -1, a signed-in one opens the main
// window, and one that is not initialized does nothing.
TEST_P(TrayDoubleClick, TwoClicksWithin499MsOpenWhatTheStateAllows) {
    makeTray();
    // With a known icon position a click deals with the widget. With an unknown one the icon
    // carries the mirror menu instead, as a later test shows.
    tray->setIconGeometryForTesting(QRect(1000, 0, 22, 22));
    GetParam().signIn(*tray);
    tray->onTrayIconActivated(QSystemTrayIcon::Trigger);
    nowMs += 499;
    tray->onTrayIconActivated(QSystemTrayIcon::Trigger);
    EXPECT_EQ(actions, GetParam().actions);
    // A third click 500 ms later is a click of its own again.
    nowMs += 500;
    // The list must be unchanged: 500 ms is the first gap that no longer pairs two clicks. If it
    // did, a second entry would appear in actions.
    tray->onTrayIconActivated(QSystemTrayIcon::Context);
    EXPECT_EQ(actions, GetParam().actions);
}

INSTANTIATE_TEST_SUITE_P(
    States, TrayDoubleClick,
    ::testing::Values(DoubleClickCase{"Uninitialized", [](KXUISystemTrayWidget&) {}, {}},
                      DoubleClickCase{"SignedOut", [](KXUISystemTrayWidget& t) { t.onSignedOut(); }, {"login:-1"}},
                      DoubleClickCase{"SignedIn",
                                      [](KXUISystemTrayWidget& t) {
                                          t.onSignedIn();
                                          t.onProgressEnd();
                                      },
                                      {"mainWindow"}}),
    [](const ::testing::TestParamInfo<DoubleClickCase>& info) { return info.param.name; });

TEST_F(TrayTest, AClickRightAfterTheWidgetClosedDoesNothingUnlessPinned) {
    makeTray();
    tray->setIconGeometryForTesting(QRect(1000, 0, 22, 22));
    tray->onWidgetClosed();
    nowMs += 499;
    tray->onTrayIconActivated(QSystemTrayIcon::Trigger);
    // The window is created when the widget is first shown, so a null pointer proves that the
    // click 499 ms after closing was ignored altogether.
    EXPECT_EQ(tray->widgetWindow(), nullptr);

    // Puts 1300 ms between the two clicks, this second and the 300 ms below, so that they cannot
    // pair up as a double click. The empty actions at the end confirm it.
    nowMs += 1000;
    tray->onWidgetClosed();
    // Pinning is what lets the next click through, although 300 ms after closing is well inside
    // the span in which an unpinned widget ignores it.
    tray->model()->setWidgetPinned(true);
    nowMs += 300;
    tray->onTrayIconActivated(QSystemTrayIcon::Trigger);
    ASSERT_NE(tray->widgetWindow(), nullptr);
    EXPECT_TRUE(tray->widgetWindow()->isVisible());
    EXPECT_TRUE(actions.empty());
}

TEST_F(TrayTest, ClicksToggleAnUnpinnedWidget) {
    makeTray();
    tray->setIconGeometryForTesting(QRect(1000, 0, 22, 22));
    tray->onTrayIconActivated(QSystemTrayIcon::Trigger);
    ASSERT_NE(tray->widgetWindow(), nullptr);
    EXPECT_TRUE(tray->widgetWindow()->isVisible());
    // Long enough that the next click is neither half of a double click nor too close to the
    // widget's last change.
    nowMs += 2000;
    tray->onTrayIconActivated(QSystemTrayIcon::Trigger);
    EXPECT_FALSE(tray->widgetWindow()->isVisible());
    // With the icon disabled a click that would otherwise open the hidden widget again has to
    // leave it hidden.
    tray->setTrayIconEnabled(false);
    nowMs += 2000;
    tray->onTrayIconActivated(QSystemTrayIcon::Trigger);
    EXPECT_FALSE(tray->widgetWindow()->isVisible());
}

TEST_F(TrayTest, PinningTwiceLeavesTheFileUnpinned) {
    makeTray();
    tray->onToggleWidgetPinClicked();
    EXPECT_NE(settingsText().find("widgetPinned=1"), std::string::npos) << settingsText();
    // A tray that has not signed in has no pause or sign-in entry, so the pin entry is the first
    // one.
    EXPECT_EQ(menuTexts().front(), "Unpin widget");
    nowMs += 2000;
    tray->onToggleWidgetPinClicked();
    // Unpinning is written out as 0. The test reads the file itself, and the model two lines on,
    // so that neither can drift from the other unnoticed.
    EXPECT_NE(settingsText().find("widgetPinned=0"), std::string::npos) << settingsText();
    EXPECT_FALSE(tray->model()->widgetPinned());
    EXPECT_EQ(menuTexts().front(), "Pin widget");
    // A later write of the settings keeps it.
    ASSERT_TRUE(runtime->changeSettings({{kx::KXSettings::kCommon, "startup", true}}));
    EXPECT_NE(settingsText().find("widgetPinned=0"), std::string::npos) << settingsText();
}

// ---- placement -----------------------------------------------------------------------------------

struct PlacementCase {
    std::string name;
    // A point at the tray icon. It may lie outside the available area, as in the BottomRight case,
    // where y = 790 is in a panel below an area that ends at 770.
    QPoint anchor;
    // The screen without its panels, in the coordinates of the whole desktop, so a second screen
    // does not start at 0.
    QRect available;
    QPoint expected;
};

void PrintTo(const PlacementCase& tableCase, std::ostream* out) { *out << tableCase.name; }

// Needs neither tray nor runtime, because widgetPosition() is static and works on its arguments
// alone.
class TrayPlacement : public ::testing::TestWithParam<PlacementCase> {};

// Qt's geometry is in device-independent pixels on a scaled screen too: a 1280 x 800 area is the
// whole screen whatever its pixel ratio, so the widget opens in its corner, not halfway across.
TEST_P(TrayPlacement, CornerNearestToTheIcon) {
    // BottomRight: x = 1280 - 364 = 916 and y = 770 - 332 = 438. The halves are measured from the
    // area's own edge: on the second screen, which spans 1280 to 3200, an icon at 1300 is on the
    // left, so x = 1280. Compared with half the width, 960, it would wrongly count as right.
    // SecondScreenRight gives 1280 + 1920 - 364 = 2836 and 1080 - 332 = 748.
    EXPECT_EQ(KXUISystemTrayWidget::widgetPosition(GetParam().anchor, GetParam().available, QSize(364, 332)),
              GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Corners, TrayPlacement,
    ::testing::Values(PlacementCase{"TopRight", {1260, 10}, {0, 24, 1280, 776}, {916, 24}},
                      PlacementCase{"TopLeft", {15, 10}, {0, 24, 1280, 776}, {0, 24}},
                      PlacementCase{"BottomRight", {1260, 790}, {0, 0, 1280, 770}, {916, 438}},
                      PlacementCase{"BottomLeft", {40, 790}, {0, 0, 1280, 770}, {0, 438}},
                      // The left part of a second screen to the right of the first.
                      PlacementCase{"SecondScreenLeft", {1300, 10}, {1280, 0, 1920, 1080}, {1280, 0}},
                      PlacementCase{"SecondScreenRight", {3180, 1070}, {1280, 0, 1920, 1080}, {2836, 748}}),
    [](const ::testing::TestParamInfo<PlacementCase>& info) { return info.param.name; });

TEST_F(TrayTest, TheWidgetOpensInTheCornerOfTheInjectedIcon) {
    makeTray();
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // Near the top right corner of whatever screen the platform offers, so the test does not
    // depend on its size.
    tray->setIconGeometryForTesting(QRect(screen.right() - 30, screen.top() + 2, 22, 22));
    tray->onTrayIconActivated(QSystemTrayIcon::Trigger);
    QQuickWindow* window = tray->widgetWindow();
    ASSERT_NE(window, nullptr);
    // QRect::right() is left + width - 1, one pixel short of the true edge. The expected value is
    // therefore built from left() and width().
    EXPECT_EQ(window->x(), screen.left() + screen.width() - window->width());
    EXPECT_EQ(window->y(), screen.top());
}

// ---- menus -------------------------------------------------------------------------------------

using Texts = std::vector<std::string>;

struct MenuCase {
    std::string name;
    std::function<void(KXUISystemTrayWidget&)> events;
    Texts texts;
};

void PrintTo(const MenuCase& tableCase, std::ostream* out) { *out << tableCase.name; }

class TrayMenu : public TrayTest, public ::testing::WithParamInterface<MenuCase> {};

TEST_P(TrayMenu, HoldsTheEntriesOfTheState) {
    makeTray();
    GetParam().events(*tray);
    EXPECT_EQ(menuTexts(), GetParam().texts);
}

// The full menu of a signed-in tray that is neither paused nor pinned. The mirror menu's test
// builds its expectation from it too, so a change here moves both.
const Texts kSignedIn = {"Pause syncing", "Pin widget", "Open folder", "-", "Preferences", "Help center", "-",
                         "Log out", "Quit Kestrix Brindle"};

INSTANTIATE_TEST_SUITE_P(
    States, TrayMenu,
    ::testing::Values(
        MenuCase{"AtStart", [](KXUISystemTrayWidget&) {},
                 {"Pin widget", "-", "Help center", "-", "Quit Kestrix Brindle"}},
        MenuCase{"SignedOut", [](KXUISystemTrayWidget& t) { t.onSignedOut(); },
                 {"Sign in", "Pin widget", "-", "Help center", "-", "Quit Kestrix Brindle"}},
        MenuCase{"SignedIn", [](KXUISystemTrayWidget& t) { t.onSignedIn(); }, kSignedIn},
        MenuCase{"SignedInWhilePaused",
                 [](KXUISystemTrayWidget& t) {
                     // Suspended before the menu of the signed-in state exists: the sign-in has to
                     // build it from the current state and offer to resume. PausedAfterSignIn
                     // covers the opposite order, where an existing entry is renamed.
                     t.onRuntimeSuspended();
                     t.onSignedIn();
                 },
                 {"Resume syncing", "Pin widget", "Open folder", "-", "Preferences", "Help center", "-", "Log out",
                  "Quit Kestrix Brindle"}},
        MenuCase{"SignedInWhilePinned",
                 [](KXUISystemTrayWidget& t) {
                     // The pin is set before the sign-in, so the new menu has to pick up the text
                     // for unpinning as well.
                     t.onToggleWidgetPinClicked();
                     t.onSignedIn();
                 },
                 {"Pause syncing", "Unpin widget", "Open folder", "-", "Preferences", "Help center", "-", "Log out",
                  "Quit Kestrix Brindle"}},
        MenuCase{"PausedAfterSignIn",
                 [](KXUISystemTrayWidget& t) {
                     t.onSignedIn();
                     t.onRuntimeSuspended();
                 },
                 {"Resume syncing", "Pin widget", "Open folder", "-", "Preferences", "Help center", "-", "Log out",
                  "Quit Kestrix Brindle"}},
        // The signed-out menu has no pause entry for the runtime's events to rename.
        MenuCase{"SuspendedWhileSignedOut",
                 [](KXUISystemTrayWidget& t) {
                     t.onSignedOut();
                     t.onRuntimeSuspended();
                     t.onRuntimeStarted();
                 },
                 {"Sign in", "Pin widget", "-", "Help center", "-", "Quit Kestrix Brindle"}}),
    [](const ::testing::TestParamInfo<MenuCase>& info) { return info.param.name; });

// Either menu's help entry asks the desktop for the help center.
TEST_F(TrayTest, HelpCenterEntryOpensTheHelpCenterSignedOutAndIn) {
    makeTray();
    const auto triggerHelp = [this] {
        const Texts texts = menuTexts();
        const auto row = std::find(texts.begin(), texts.end(), "Help center");
        // Leaves only the lambda, not the test. It keeps the next line from passing on a row past
        // the end when the entry is absent.
        ASSERT_NE(row, texts.end());
        // The row is looked up by text because it differs between the menus: 3 when signed out, 5
        // when signed in.
        tray->model()->settingsMenuModel()->onTriggered(static_cast<int>(row - texts.begin()));
    };
    tray->onSignedOut();
    triggerHelp();
    tray->onSignedIn();
    triggerHelp();
    EXPECT_EQ(desktop.links, (Texts{"https://help.kestrix.com/brindle", "https://help.kestrix.com/brindle"}));
}

TEST_F(TrayTest, TheIconsMenuMirrorsTheModelOnlyWhereTheIconsPlaceIsUnknown) {
    makeTray();
    tray->onSignedIn();
    // An empty rectangle is how the tray learns that the icon's place is unknown. The widget
    // cannot be placed beside the icon then, so the icon gets a menu with an entry to show it.
    tray->setIconGeometryForTesting(QRect());
    Texts expected = {"Show widget", "-"};
    expected.insert(expected.end(), kSignedIn.begin(), kSignedIn.end());
    EXPECT_EQ(mirrorTexts(), expected);
    for (QAction* action : tray->trayIconMenu()->actions())
        EXPECT_TRUE(action->isEnabled());

    // An action runs its entry: the pin entry pins, and the mirror follows the new text.
    for (QAction* action : tray->trayIconMenu()->actions())
        if (action->text() == "Pin widget") {
            action->trigger();
            // The trigger changes the very menu this list of actions was taken from, so the loop
            // ends before it touches another of them.
            break;
        }
    EXPECT_TRUE(tray->model()->widgetPinned());
    // Two entries come before the model's own, "Show widget" and a separator, so the pin entry's
    // row 1 in the model is row 3 here.
    EXPECT_EQ(mirrorTexts()[3], "Unpin widget");

    // As soon as the place is known the mirror is emptied, and clicks on the icon work the widget
    // again.
    tray->setIconGeometryForTesting(QRect(1000, 0, 22, 22));
    EXPECT_TRUE(tray->trayIconMenu()->actions().isEmpty());
}

TEST_F(TrayTest, PreferencesOpenTheMainWindowsSettings) {
    makeTray();
    tray->onSignedIn();
    kx::ui::KXUIMenuDataModel* menu = tray->model()->settingsMenuModel();
    for (int row = 0; row < menu->count(); ++row)
        if (menu->get(row, QStringLiteral("text")).toString() == QLatin1String("Preferences"))
            menu->onTriggered(row);
    EXPECT_EQ(actions, std::vector<std::string>{"settings"});
}

TEST_F(TrayTest, QuitFromTheMenuEndsTheEventLoop) {
    makeTray();
    // Row 4 is the quit entry of the menu at start: pin, separator, help, separator, quit. The
    // timer fires only once exec() runs; a request to quit made before that would be lost and the
    // loop would go on.
    QTimer::singleShot(0, [this] { tray->model()->settingsMenuModel()->onTriggered(4); });
    QTimer deadline;
    deadline.setSingleShot(true);
    // If quitting fails, the loop ends after a minute with code 7 and the comparison with 0 fails,
    // where the test would otherwise hang.
    QObject::connect(&deadline, &QTimer::timeout, [] { QCoreApplication::exit(7); });
    deadline.start(60000);
    EXPECT_EQ(QCoreApplication::exec(), 0);
}

TEST_F(TrayTest, PauseAndResumeGoThroughTheSettings) {
    makeTray();
    runtime->setState(kx::KXRuntimeInstance::KXRuntimeStateRunning);
    tray->onToggleSyncStateClicked();
    // The model and the runtime change at once, while the write to the settings file waits in the
    // queued task. The file is therefore checked only after the task has been run.
    EXPECT_EQ(tray->model()->syncState(), KXUIWidgetModel::Pausing);
    EXPECT_EQ(runtime->getState(), kx::KXRuntimeInstance::KXRuntimeStateSuspending);
    ASSERT_EQ(tasks.size(), 1U);
    tasks[0]();
    EXPECT_NE(settingsText().find("paused=1"), std::string::npos) << settingsText();

    // The test plays the runtime's part and completes the suspension by hand, since a toggle acts
    // on the state the runtime is in.
    runtime->setState(kx::KXRuntimeInstance::KXRuntimeStateSuspended);
    tray->onToggleSyncStateClicked();
    EXPECT_EQ(tray->model()->syncState(), KXUIWidgetModel::Starting);
    ASSERT_EQ(tasks.size(), 2U);
    tasks[1]();
    EXPECT_NE(settingsText().find("paused=0"), std::string::npos) << settingsText();

    // Nothing while the runtime is on its way.
    runtime->setState(kx::KXRuntimeInstance::KXRuntimeStateStopping);
    tray->onToggleSyncStateClicked();
    EXPECT_EQ(tasks.size(), 2U);
}

// The word beside the round icon ("resume", "pause") is part of the button: a click on either, as
// a person makes it in the open widget, resumes a paused runtime.
class TrayToggleClick : public TrayTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(TrayToggleClick, TheWordAndTheIconResume) {
    makeTray();
    tray->setIconGeometryForTesting(QRect(1000, 0, 22, 22));
    runtime->setState(kx::KXRuntimeInstance::KXRuntimeStateSuspended);
    // The runtime's state was set directly and no slot of the tray was called, so the model is
    // brought in line by hand for the widget to show its paused look.
    tray->model()->setSyncState(KXUIWidgetModel::Paused);
    tray->onTrayIconActivated(QSystemTrayIcon::Trigger);
    QQuickWindow* window = tray->widgetWindow();
    ASSERT_NE(window, nullptr);
    // The window must be on screen and laid out before the part's size and position can be used
    // for a click.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    // findChild() looks the part up by its objectName, so the parameter has to match the name
    // given in the widget's QML.
    auto* part = window->findChild<QQuickItem*>(QLatin1String(GetParam()));
    ASSERT_NE(part, nullptr);
    ASSERT_TRUE(part->isVisible());
    if (std::string(GetParam()) == "toggleText") {
        EXPECT_EQ(part->property("text").toString(), QStringLiteral("resume"));
    }
    // Scene coordinates are those of the window's content, which is what mouseClick() expects. The
    // part's own coordinates would be relative to its parent item.
    const QPointF middle = part->mapToScene(QPointF(part->width() / 2, part->height() / 2));

    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, middle.toPoint());

    EXPECT_EQ(tray->model()->syncState(), KXUIWidgetModel::Starting);
    // One task and no more: the word and the icon must not both react to the same click, or the
    // runtime would be toggled twice.
    EXPECT_EQ(tasks.size(), 1U);
}

INSTANTIATE_TEST_SUITE_P(Parts, TrayToggleClick, ::testing::Values("toggleText", "toggleIcon"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param) == "toggleText" ? "Word" : "Icon";
                         });

// ---- balloons ----------------------------------------------------------------------------------

TEST_F(TrayTest, UnforcedBalloonsWaitForNotificationsForcedOnesShow) {
    makeTray();
    // An empty title is replaced by the product's name, as the expected list shows.
    tray->showMessage("", "shown while notifications are on");
    ASSERT_TRUE(runtime->changeSettings({{kx::KXSettings::kCommon, "notifications", false}}));
    // Dropped for good, not kept for later: it does not turn up in the list at the end.
    tray->showMessage("Title", "dropped");
    // The last argument forces the balloon through although notifications have just been switched
    // off.
    tray->showMessage("Warning", "forced", QSystemTrayIcon::Warning, 10000, true);
    EXPECT_EQ(balloons, (Texts{"Kestrix Brindle: shown while notifications are on", "Warning: forced"}));
}

// A notice with a title of its own (conflicts solved) stays on screen for its time: the batch
// balloon that follows at once waits for it, and shows once that time is over; a warning does not
// wait.
TEST_F(TrayTest, ABatchBalloonWaitsForATitledNotice) {
    makeTray();
    // Short, because this test waits in real time. The clock hook stands still throughout, so the
    // held balloons are released by the event loop and not by nowMs.
    constexpr int kNoticeMs = 300;
    tray->showMessage("Conflicting changes solved", "1 collision autosolved.", QSystemTrayIcon::Information,
                      kNoticeMs);
    tray->showMessage("", "Uploaded 1 file");
    tray->showMessage("", "Downloaded 2 files");
    EXPECT_EQ(balloons, (Texts{"Conflicting changes solved: 1 collision autosolved."}));
    tray->showMessage("", "Cannot download file to a.txt", QSystemTrayIcon::Warning, 10000, true);
    // The notice and the warning. The warning overtook the two held balloons, which still wait.
    EXPECT_EQ(balloons.size(), 2U);

    // Four are due: the notice, the warning and the two held ones, which come out in the order
    // they were asked for. The minute is just an upper limit, as the wait ends when the fourth
    // arrives.
    EXPECT_TRUE(QTest::qWaitFor([this] { return balloons.size() >= 4; }, 60000));
    EXPECT_EQ(balloons, (Texts{"Conflicting changes solved: 1 collision autosolved.",
                               "Kestrix Brindle: Cannot download file to a.txt", "Kestrix Brindle: Uploaded 1 file",
                               "Kestrix Brindle: Downloaded 2 files"}));
    // Once shown, the next balloon is no longer held.
    tray->showMessage("", "Added 1 file");
    // Checked without running the event loop in between, so the balloon must have been shown
    // within the call itself.
    EXPECT_EQ(balloons.back(), "Kestrix Brindle: Added 1 file");
}

// ---- opening files -------------------------------------------------------------------------------

struct OpenCase {
    std::string name;
    std::string path;  // relative to the sync folder, as a row carries it
    // Creates the file the row refers to; empty for the two cases that are refused. In the
    // Executable case the content is written as two literals because a hex escape takes in every
    // hex digit that follows, so "\x7fELF" would swallow the E.
    std::function<void(const stdfs::path& syncFolder)> make;
    KXDesktopOpener::Outcome outcome;
};

void PrintTo(const OpenCase& tableCase, std::ostream* out) { *out << tableCase.name; }

class TrayOpenFile : public TrayTest, public ::testing::WithParamInterface<OpenCase> {};

// Failures in here end this helper only, since the assertion returns from the function it stands
// in; the calling test goes on.
void writeMode(const stdfs::path& file, const std::string& content, mode_t mode) {
    stdfs::create_directories(file.parent_path());
    brindle::test::writeText(file, content);
    // The mode is set explicitly, because the one a new file gets depends on the process's umask,
    // and the execute bits decide the outcome here.
    ASSERT_EQ(::chmod(file.c_str(), mode), 0);
}

// A row's path comes from the server: only a file that cannot run is opened, anything that could is
// shown in the file manager, and a path that leaves the sync folder reaches neither.
TEST_P(TrayOpenFile, OpensOnlyWhatCannotRun) {
    makeTray();
    GetParam().make(stdfs::path(syncRoot));
    // The new row goes to the front of the list, so it is row 0, the one selected next.
    tray->model()->recentFilesModel()->pushFront(fileItem(QString::fromStdString(GetParam().path), 1.0F));
    tray->onFileSelected(0);
    // Joined without a separator, so syncRoot has to end in a slash.
    const std::string full = syncRoot + GetParam().path;
    switch (GetParam().outcome) {
        case KXDesktopOpener::Outcome::Opened:
            EXPECT_EQ(desktop.opened, Texts{full});
            EXPECT_TRUE(desktop.shown.empty());
            break;
        case KXDesktopOpener::Outcome::ShownInFolder:
            EXPECT_TRUE(desktop.opened.empty());
            // For the symbolic link this is the link's own path inside the sync folder and not the
            // target it points to.
            EXPECT_EQ(desktop.shown, Texts{full});
            break;
        // Refused: both "../app/settings.ini", which climbs out of the folder, and a file that
        // does not exist. The desktop must not hear of either.
        default:
            EXPECT_TRUE(desktop.opened.empty());
            EXPECT_TRUE(desktop.shown.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, TrayOpenFile,
    ::testing::Values(
        OpenCase{"PlainFile", "docs/plan.txt",
                 [](const stdfs::path& sync) { writeMode(sync / "docs/plan.txt", "a plan\n", 0644); },
                 KXDesktopOpener::Outcome::Opened},
        OpenCase{"Executable", "tools/run",
                 [](const stdfs::path& sync) { writeMode(sync / "tools/run", "\x7f" "ELF", 0755); },
                 KXDesktopOpener::Outcome::ShownInFolder},
        OpenCase{"DesktopEntry", "launch.desktop",
                 [](const stdfs::path& sync) {
                     // The mode has no execute bit, and yet the file is not opened: a desktop
                     // entry names a command in its Exec line, so opening it could run that
                     // command.
                     writeMode(sync / "launch.desktop", "[Desktop Entry]\nType=Application\nExec=sh -c true\n", 0644);
                 },
                 KXDesktopOpener::Outcome::ShownInFolder},
        OpenCase{"ScriptWithoutExecuteBit", "setup.sh",
                 [](const stdfs::path& sync) { writeMode(sync / "setup.sh", "#!/bin/sh\ntrue\n", 0644); },
                 KXDesktopOpener::Outcome::ShownInFolder},
        OpenCase{"SymbolicLinkOut", "link.txt",
                 [](const stdfs::path& sync) { stdfs::create_symlink("/etc/hostname", sync / "link.txt"); },
                 KXDesktopOpener::Outcome::ShownInFolder},
        OpenCase{"DotDot", "../app/settings.ini", [](const stdfs::path&) {}, KXDesktopOpener::Outcome::Refused},
        OpenCase{"Missing", "gone.txt", [](const stdfs::path&) {}, KXDesktopOpener::Outcome::Refused}),
    [](const ::testing::TestParamInfo<OpenCase>& info) { return info.param.name; });

TEST_F(TrayTest, RowsOutsideTheListAndTheFolderButton) {
    makeTray();
    // The list is empty, so even row 0 is out of range; -1 is the usual row number for no
    // selection.
    tray->onFileSelected(0);
    tray->onFileSelected(-1);
    EXPECT_TRUE(desktop.opened.empty());
    // Before the sign-in the button does nothing. After it, the same call opens the sync folder
    // itself, and exactly once.
    tray->onOpenSyncFolderClicked();
    EXPECT_TRUE(desktop.opened.empty());
    tray->onSignedIn();
    tray->onOpenSyncFolderClicked();
    EXPECT_EQ(desktop.opened, Texts{syncRoot});
}

}  // namespace
