// Applying a sync mode with a real runtime (settings file, the ignore list in the metadata database,
// the local folder module) and the hub with its tray on a headless application: the ignore list
// each mode leaves behind, read back from the database; a whole apply (settings file, modules told,
// runtime started again, the outside settings applied); and applies that fail, which the user
// sees as a warning balloon also while notifications are off.
#include "main/qt/Models/KXSettingsViewModel.h"

#include <gtest/gtest.h>

#include <QSystemTrayIcon>
#include <QThreadPool>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "core/src/KXContextInstance.h"
#include "core/src/common/KXBlacklist.h"
#include "main/qt/KXUIMain.h"
#include "main/qt/KXUISystemTrayWidget.h"
#include "main/src/AppDelegate.h"
#include "tests/core/src/RuntimeFixture.h"
#include "tests/main/qt/Models/GuiApplication.h"

namespace {

using kx::ui::KXSettingsViewModel;
using Texts = std::vector<std::string>;

// Far beyond what a loaded machine needs to pause, reload and start a runtime.
constexpr std::chrono::milliseconds kDeadline{120000};

Texts sorted(Texts texts) {
    std::sort(texts.begin(), texts.end());
    return texts;
}

Texts texts(const std::vector<rv::fs::RVPath>& paths) {
    Texts out;
    for (const rv::fs::RVPath& path : paths) out.push_back(path.toString());
    return sorted(out);
}

std::vector<rv::fs::RVPath> paths(const Texts& texts) {
    std::vector<rv::fs::RVPath> out;
    for (const std::string& text : texts) out.emplace_back(text);
    return out;
}

class SyncModeTest : public kx::test::RuntimeTest {
protected:
    void SetUp() override {
        RuntimeTest::SetUp();
        makeRuntime();
        application.setRuntimeForTesting(runtime);
        hub = std::make_unique<KXUIMain>();
        application.setUIMainForTesting(hub.get());
        ASSERT_NE(hub->getTrayWidget(), nullptr);
        hub->getTrayWidget()->setBalloonForTesting(
            [this](const QString& title, const QString& message, QSystemTrayIcon::MessageIcon icon) {
                balloons.push_back({title.toStdString(), message.toStdString(), icon});
            });
    }
    void TearDown() override {
        // An apply still running holds the runtime: it ends before the runtime goes.
        EXPECT_TRUE(QThreadPool::globalInstance()->waitForDone(static_cast<int>(kDeadline.count())));
        localModule->failStop = false;
        KXSettingsViewModel::setSettingsApplier(nullptr);
        application.setUIMainForTesting(nullptr);
        hub.reset();
        application.setRuntimeForTesting(nullptr);
        RuntimeTest::TearDown();
    }

    // The ignore list as a fresh load of the database reads it.
    Texts storedEntries(kx::PathIgnore::IgnoreRecordType type) const {
        const kx::KXBlacklist stored(rv::fs::RVPath(appRoot + kx::KXContextInstance::kIgnoreListFileName));
        return texts(stored.patterns(type));
    }
    Texts allStored() const { return storedEntries(kx::PathIgnore::IGNORE_BY_USER); }
    Texts systemStored() const { return storedEntries(kx::PathIgnore::IGNORE_BY_SYSTEM); }
    kx::KXBlacklist& ignoreList() { return *runtime->getContext()->getBlacklist(); }

    void seedIgnoreList() {
        ignoreList().insert(rv::fs::RVPath("Photos/"), kx::PathIgnore::IGNORE_BY_USER);
        ignoreList().insert(rv::fs::RVPath("Shared/Team/"), kx::PathIgnore::IGNORE_BY_SYSTEM);
        ignoreList().insert(rv::fs::RVPath("Archive/"), kx::PathIgnore::IGNORE_BY_SYSTEM);
    }

    int64_t storedSyncMode() const {
        return kx::KXSettings(rv::fs::RVPath(settingsPath)).getValue(kx::KXSettings::kProduct, "syncMode", int64_t{-1});
    }

    struct Balloon {
        std::string title;
        std::string message;
        QSystemTrayIcon::MessageIcon icon;
    };

    brindle::test::WidgetsApplication qt;
    AppDelegate application;
    std::unique_ptr<KXUIMain> hub;
    std::vector<Balloon> balloons;  // GUI thread
};

// ---- the ignore list each mode leaves ----------------------------------------------------------

struct BlacklistCase {
    std::string name;
    int mode;
    Texts pending;  // as the wizard hands them over: directory paths
    Texts all;      // stored afterwards, both types
    Texts system;   // stored afterwards as the system's
};

void PrintTo(const BlacklistCase& tableCase, std::ostream* out) { *out << tableCase.name; }

class ApplyBlacklistTest : public SyncModeTest, public ::testing::WithParamInterface<BlacklistCase> {};

// Before: Photos/ the user's, Shared/Team/ and Archive/ the system's.
const BlacklistCase kBlacklistCases[] = {
    {"OwnFoldersLeaveNothing", KXSettingsViewModel::KXSyncModeOwner, {"Photos/", "Shared/Team/"}, {}, {}},
    {"AllFoldersLeaveNothing", KXSettingsViewModel::KXSyncModeAll, {"Photos/"}, {}, {}},
    {"CustomKeepsAPendingSystemEntryAsTheSystems",
     KXSettingsViewModel::KXSyncModeCustom,
     {"Shared/Team/", "New/Sub/", "Photos/"},
     {"New/Sub/", "Photos/", "Shared/Team/"},
     {"Shared/Team/"}},
    {"CustomDropsWhatIsNotPending", KXSettingsViewModel::KXSyncModeCustom, {"Zeta/"}, {"Zeta/"}, {}},
    {"CustomWithNothingPending", KXSettingsViewModel::KXSyncModeCustom, {}, {}, {}},
    {"AnotherModeChangesNothing", 3, {"Zeta/"}, {"Archive/", "Photos/", "Shared/Team/"}, {"Archive/", "Shared/Team/"}},
};

TEST_P(ApplyBlacklistTest, LeavesTheStoredEntriesOfTheMode) {
    const BlacklistCase& c = GetParam();
    seedIgnoreList();
    KXSettingsViewModel model;
    model.setSyncMode(static_cast<KXSettingsViewModel::KXSyncMode>(c.mode));
    model.initBlacklist(paths(c.pending));
    model.applyBlacklist();
    EXPECT_EQ(allStored(), c.all);
    EXPECT_EQ(systemStored(), c.system);
    // What the running program blocks is what is stored.
    EXPECT_EQ(texts(ignoreList().patterns()), c.all);
    EXPECT_EQ(texts(ignoreList().patterns(kx::PathIgnore::IGNORE_BY_SYSTEM)), c.system);
}

INSTANTIATE_TEST_SUITE_P(Modes, ApplyBlacklistTest, ::testing::ValuesIn(kBlacklistCases),
                         [](const auto& info) { return info.param.name; });

// ---- a whole apply -----------------------------------------------------------------------------

TEST_F(SyncModeTest, ApplyWritesTheModeRestartsTheRuntimeAndAppliesTheRest) {
    loginAndRun();
    seedIgnoreList();
    const kx::KXSettings before{rv::fs::RVPath(settingsPath)};
    const int changesBefore = serverModule->settingsChanges;
    std::mutex appliedMutex;
    std::vector<int64_t> applied;  // guarded by appliedMutex
    KXSettingsViewModel::setSettingsApplier([&](const kx::KXSettings& settings) {
        std::lock_guard<std::mutex> lock(appliedMutex);
        applied.push_back(settings.getValue(kx::KXSettings::kProduct, "syncMode", int64_t{-1}));
    });

    KXSettingsViewModel model;
    model.loadPreferences(runtime->getSettings());
    model.setSyncMode(KXSettingsViewModel::KXSyncModeCustom);
    model.initBlacklist(paths({"Music/", "Photos/"}));
    model.checkSyncStateDirty();
    ASSERT_TRUE(model.syncModeDirty());
    QSignalSpy dirty(&model, &KXSettingsViewModel::syncModeDirtyChanged);

    model.applySyncMode();
    // At once: the settings file holds the mode, the choice counts as applied.
    EXPECT_EQ(storedSyncMode(), 2);
    EXPECT_FALSE(model.syncModeDirty());
    EXPECT_EQ(dirty.count(), 1);
    EXPECT_EQ(model.savedBlacklist(), (QStringList{"Music", "Photos"}));

    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            std::lock_guard<std::mutex> lock(appliedMutex);
            return !applied.empty();
        },
        static_cast<int>(kDeadline.count())));
    EXPECT_EQ(applied, std::vector<int64_t>{2});
    EXPECT_GT(serverModule->settingsChanges, changesBefore);
    EXPECT_EQ(allStored(), (Texts{"Music/", "Photos/"}));
    EXPECT_EQ(systemStored(), Texts{});
    EXPECT_TRUE(waitState(kx::KXRuntimeInstance::KXRuntimeStateRunning));
    const Texts events = stateEvents();
    EXPECT_NE(std::find(events.begin(), events.end(), "runtimeSuspended"), events.end());
    // The drawer holds no account: the apply leaves the stored one alone.
    const kx::KXSettings after{rv::fs::RVPath(settingsPath)};
    EXPECT_EQ(after.userName(), before.userName());
    EXPECT_EQ(after.userPassEnc(), before.userPassEnc());
    EXPECT_EQ(after.server(), before.server());
    EXPECT_TRUE(balloons.empty());
    // Applied: nothing to do a second time.
    model.applySyncMode();
    EXPECT_TRUE(QThreadPool::globalInstance()->waitForDone(static_cast<int>(kDeadline.count())));
    std::lock_guard<std::mutex> lock(appliedMutex);
    EXPECT_EQ(applied.size(), 1U);
}

// ---- applies that fail -------------------------------------------------------------------------

struct FailureCase {
    std::string name;
    std::function<void(SyncModeTest&, KXSettingsViewModel&)> breakIt;
    std::string reason;       // in the balloon's text
    int64_t storedMode;       // in the settings file afterwards
    bool stillDirty;          // the user may apply again
};

void PrintTo(const FailureCase& tableCase, std::ostream* out) { *out << tableCase.name; }

class ApplyFailureTest : public SyncModeTest, public ::testing::WithParamInterface<FailureCase> {
public:
    void stopFails() { localModule->failStop = true; }
};

const FailureCase kFailureCases[] = {
    // The runtime cannot be paused: the task ends there, after the settings file was written.
    {"PauseFails", [](SyncModeTest& test, KXSettingsViewModel&) { static_cast<ApplyFailureTest&>(test).stopFails(); },
     "Cannot stop local module!", 1, false},
    // A value the settings file cannot hold: nothing is written and nothing runs.
    {"SettingsFileRefusesTheChoice",
     [](SyncModeTest&, KXSettingsViewModel& model) { model.setSelectedDrive(QStringLiteral("/media/usb\nstick")); },
     "the settings file cannot be written", 0, true},
};

TEST_P(ApplyFailureTest, TheUserIsWarnedEvenWithNotificationsOff) {
    const FailureCase& c = GetParam();
    loginAndRun();
    seedIgnoreList();
    ASSERT_TRUE(runtime->changeSettings({{kx::KXSettings::kCommon, "notifications", false}}));
    std::atomic<int> applied{0};
    KXSettingsViewModel::setSettingsApplier([&](const kx::KXSettings&) { ++applied; });
    KXSettingsViewModel model;
    model.loadPreferences(runtime->getSettings());
    model.setSyncMode(KXSettingsViewModel::KXSyncModeAll);
    c.breakIt(*this, model);

    model.applySyncMode();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !balloons.empty(); }, static_cast<int>(kDeadline.count())));
    ASSERT_EQ(balloons.size(), 1U);
    EXPECT_EQ(balloons[0].title, "Synchronized folders not changed");
    EXPECT_EQ(balloons[0].message, "The synchronized folders could not be changed: " + c.reason);
    EXPECT_EQ(balloons[0].icon, QSystemTrayIcon::Warning);
    EXPECT_EQ(storedSyncMode(), c.storedMode);
    EXPECT_EQ(model.syncModeDirty(), c.stillDirty);
    // The ignore list was not reached, nor anything after it.
    EXPECT_EQ(allStored(), (Texts{"Archive/", "Photos/", "Shared/Team/"}));
    EXPECT_TRUE(QThreadPool::globalInstance()->waitForDone(static_cast<int>(kDeadline.count())));
    EXPECT_EQ(applied, 0);
}

INSTANTIATE_TEST_SUITE_P(Failures, ApplyFailureTest, ::testing::ValuesIn(kFailureCases),
                         [](const auto& info) { return info.param.name; });

}  // namespace
