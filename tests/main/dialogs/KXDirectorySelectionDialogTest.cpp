// The folder-selection dialog as a person uses it, against the test server: the server module of a
// real runtime lists the account's folders, a folder another user shares and the default folder;
// the dialog (its own QML engine, drawn offscreen) shows the tree with the ignore list's folder
// unchecked, takes a click on a box, and its OK hands the unchecked folders to the view model.
#include "main/qt/Models/KXSettingsViewModel.h"

#include <gtest/gtest.h>

#include <QQuickItem>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QThreadPool>
#include <QtTest>

#include <chrono>
#include <functional>
#include <string>

#include "core/src/modules/KXSyncKestrix.h"
#include "corelib/crypto/RVCipher.h"
#include "corelib/crypto/RVPassPhrase.h"
#include "main/qt/KXUIHelper.h"
#include "main/src/AppDelegate.h"
#include "tests/core/src/RuntimeFixture.h"
#include "tests/main/dialogs/DialogDriver.h"
#include "tests/main/qt/Models/GuiApplication.h"
#include "tests/support/SharedTestServer.h"

namespace {

using kx::ui::KXDirectorySelectorModel;
using kx::ui::KXDirectorySelectorModelItem;
using kx::ui::KXSettingsViewModel;

// Far beyond what a loaded machine needs to list a few folders and draw a window.
constexpr std::chrono::milliseconds kDeadline{120000};

constexpr char kAlice[] = "alice@example.test";
// alice's own folders, a folder anna shares with her, and her default folder.
constexpr char kFixture[] = R"({
    "users": [
        {"login": "alice@example.test", "password": "alice-secret", "email": "alice@example.test",
         "default_files": "/webdav/alice@example.test/Documents/"},
        {"login": "anna@example.test", "password": "anna-secret", "email": "anna@example.test"}],
    "folders": [{"user": "alice@example.test", "path": "Documents"},
                {"user": "alice@example.test", "path": "Projects/Alpha"},
                {"user": "alice@example.test", "path": "Projects/Beta"},
                {"user": "alice@example.test", "path": "music"},
                {"user": "anna@example.test", "path": "Team"},
                {"user": "anna@example.test", "path": "Private"}],
    "files": [],
    "shares": [{"owner": "anna@example.test", "path": "Team", "user": "alice@example.test", "level": "write"}]})";

// The tree depth first, each row as "path=state", disabled boxes marked with "!".
std::string describe(const KXDirectorySelectorModel& model) {
    std::string rows;
    for (QStandardItem* item : model.childList(model.invisibleRootItem(), true)) {
        const auto* folder = dynamic_cast<const KXDirectorySelectorModelItem*>(item);
        if (!rows.empty())
            rows += ' ';
        rows += (folder != nullptr ? folder->path.toStdString() : std::string("<not a folder>")) + '=' +
                model.getChecked(item->index()).toString().toStdString() +
                (model.getEnabled(item->index()) ? "" : "!");
    }
    return rows;
}

class FolderDialogTest : public brindle::test::SharedTestServer<kx::test::RuntimeTest> {
protected:
    void SetUp() override {
        RuntimeTest::SetUp();
        ASSERT_TRUE(server->ready()) << server->readyLine();
        ASSERT_EQ(server->control("POST", "reset", kFixture).status, 200);
        runtime = new kx::KXRuntimeInstance(rv::fs::RVPath(settingsPath), listener, [this](kx::KXRuntimeInstance& r) {
            r.setLocalModule(localModule);
            r.addModule(kestrix);
        });
        const kx::KXSettingsSection section{
            {"server", rv::RVAny(server->httpUrl())},
            {"userName", rv::RVAny(std::string(kAlice))},
            {"userPass", rv::RVAny(rv::crypto::encryptStringAES("alice-secret", rv::crypto::RVPassPhrase::get()))},
            {"uuid", rv::RVAny(std::string("0123456789ABCDEF0123456789ABCDEF"))},
            {"syncMode", rv::RVAny(int64_t{2})}};
        ASSERT_TRUE(kestrix->init(section));
        application.setRuntimeForTesting(runtime);
        kx::ui::KXUIHelper::getInstance()->setInternetConnected(true);
        // No OpenGL on the headless platform: Qt Quick's software renderer draws the dialog.
        QQuickWindow::setSceneGraphBackend(QSGRendererInterface::Software);
    }
    void TearDown() override {
        EXPECT_TRUE(QThreadPool::globalInstance()->waitForDone(static_cast<int>(kDeadline.count())));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        kx::ui::KXUIHelper::destroyInstance();
        application.setRuntimeForTesting(nullptr);
        runtime = nullptr;
        kestrix = nullptr;
        RuntimeTest::TearDown();
    }

    // The named item below `item` in the scene (a view's rows have no QObject parent there).
    static QQuickItem* findInScene(QQuickItem* item, const std::function<bool(QQuickItem*)>& wanted) {
        if (wanted(item))
            return item;
        for (QQuickItem* child : item->childItems())
            if (QQuickItem* found = findInScene(child, wanted))
                return found;
        return nullptr;
    }

    // The box of the shown row whose folder name is `name`.
    static QQuickItem* boxOf(QQuickWindow* window, const QString& name) {
        QQuickItem* row = findInScene(window->contentItem(), [&](QQuickItem* item) {
            return item->objectName() == QLatin1String("folderRow") && item->isVisible() &&
                   item->property("dirName").toString() == name;
        });
        if (row == nullptr)
            return nullptr;
        return findInScene(row, [](QQuickItem* item) { return item->objectName() == QLatin1String("folderBox"); });
    }

    static bool loaded(QQuickWindow* window) {
        auto* busy = window->findChild<QQuickItem*>(QStringLiteral("busyIndicator"));
        return window->property("canSubmit").toBool() && busy != nullptr && !busy->property("running").toBool();
    }

    brindle::test::GuiApplication qt;
    AppDelegate application;
    rv::RVAutoPtr<kx::module::KXSyncKestrix> kestrix{new kx::module::KXSyncKestrix};
};

TEST_F(FolderDialogTest, ShowsTheServerTreeAndHandsBackTheUncheckedFolders) {
    runtime->getContext()->getBlacklist()->insert(rv::fs::RVPath("Projects/Beta/"), kx::PathIgnore::IGNORE_BY_USER);
    KXSettingsViewModel model;
    model.openDirectorySelectDialog();
    QQuickWindow* window = model.directoryDialog();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->objectName(), QStringLiteral("DirectorySelectDialog"));
    EXPECT_EQ(window->title(), QStringLiteral("Select folders"));
    EXPECT_EQ(window->width(), 400);
    // Busy, OK disabled, until the server's folders are there.
    ASSERT_TRUE(QTest::qWaitFor([&] { return loaded(window); }, static_cast<int>(kDeadline.count())));
    EXPECT_FALSE(model.folderTreeLoading());

    ASSERT_NE(model.directorySelector(), nullptr);
    EXPECT_EQ(describe(*model.directorySelector()),
              "anna@example.test=2 anna@example.test/Team=2 Documents=2! music=2 Projects=1 Projects/Alpha=2 "
              "Projects/Beta=0");
    EXPECT_EQ(model.savedBlacklist(), QStringList{"Projects/Beta"});

    // The user unchecks "music" with its box, and confirms.
    QQuickItem* music = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (music = boxOf(window, QStringLiteral("music"))) != nullptr; },
                                static_cast<int>(kDeadline.count())));
    brindle::test::DialogDriver::click(window, music);
    EXPECT_NE(describe(*model.directorySelector()).find(" music=0 "), std::string::npos)
        << describe(*model.directorySelector());
    QQuickItem* ok = window->findChild<QQuickItem*>(QStringLiteral("primaryButton"));
    ASSERT_NE(ok, nullptr);
    ASSERT_TRUE(ok->isEnabled());
    brindle::test::DialogDriver::click(window, ok);

    EXPECT_EQ(model.pendingBlacklist(), (QStringList{"music", "Projects/Beta"}));
    EXPECT_TRUE(model.syncModeDirty());
    // The closed window is detached and goes with the next turn of the event loop.
    EXPECT_EQ(model.directoryDialog(), nullptr);
}

// Cancel keeps the pending folders; the next opening lists the server again.
TEST_F(FolderDialogTest, CancelKeepsThePendingFoldersAndReopeningListsAgain) {
    KXSettingsViewModel model;
    model.initBlacklist({rv::fs::RVPath("music/")});
    model.openDirectorySelectDialog();
    QQuickWindow* first = model.directoryDialog();
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return loaded(first); }, static_cast<int>(kDeadline.count())));
    ASSERT_TRUE(server->control("POST", "act", R"({"user": "alice@example.test", "op": "mkdir", "path": "Later"})").status ==
                200);
    brindle::test::DialogDriver::click(first, first->findChild<QQuickItem*>(QStringLiteral("secondaryButton")));
    EXPECT_EQ(model.directoryDialog(), nullptr);
    EXPECT_EQ(model.pendingBlacklist(), QStringList{"music"});

    model.openDirectorySelectDialog();
    QQuickWindow* second = model.directoryDialog();
    ASSERT_NE(second, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return loaded(second); }, static_cast<int>(kDeadline.count())));
    const std::string tree = describe(*model.directorySelector());
    EXPECT_NE(tree.find("Later=2"), std::string::npos) << tree;
    EXPECT_EQ(model.pendingBlacklist(), QStringList{"music"});
}

}  // namespace
