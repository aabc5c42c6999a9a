// What the user learns about the sync-state databases: the words of each refusal and of the notice
// (one table each), then whole runs of the application object: damaged databases set aside are
// told once in one warning naming the kept files, and a newer program's journal stops the program
// with a message before anything is changed.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QSystemTrayIcon>
#include <QTimer>

#include "core/src/common/KXFileStorage.h"
#include "corelib/db/RVDBConnectionFactory.h"
#include "corelib/db/RVDBSQLiteConnector.h"
#include "corelib/db/RVDBSession.h"
#include "main/qt/KXUIMain.h"
#include "main/qt/KXUISystemTrayWidget.h"
#include "main/src/AppDelegate.h"
#include "main/src/KXSyncStateNotice.h"
#include "tests/core/src/RuntimeFixture.h"
#include "tests/main/src/ProgramFolders.h"
#include "tests/support/Files.h"

namespace kx::ui {
namespace {

namespace stdfs = std::filesystem;
using Reason = KXSyncStateException::Reason;

// ---- the words -------------------------------------------------------------------------------------

struct RefusalCase {
    const char* name;
    // Selects which wording startRefusal returns. The table below has one row for NewerVersion,
    // ReadOnly and Unusable.
    Reason reason;
    const char* title;
    // Each part has to occur somewhere in the message; their order and the words between them are
    // not checked, so a sentence can be reworded around them.
    std::vector<const char*> parts;  // of the message
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in a failure instead
// of the raw bytes of the struct.
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class StartRefusalTable : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(StartRefusalTable, NamesTheFileAndWhatToDo) {
    const RefusalCase& c = GetParam();
    // The path and the cause "why" are the same for the three reasons, so a difference in the text
    // comes from the reason alone. The Unusable row is the one that expects the cause back, in
    // parentheses.
    const KXStartRefusal told = startRefusal(KXSyncStateException(c.reason, "/home/u/.config/x/filecache.db", "why"));
    EXPECT_EQ(told.title.toStdString(), c.title);
    EXPECT_EQ(told.button.toStdString(), "Quit");
    for (const char* part : c.parts)
        EXPECT_NE(told.message.toStdString().find(part), std::string::npos) << told.message.toStdString();
}

// The last argument turns the case name into the test name, such as
// Table/StartRefusalTable.NamesTheFileAndWhatToDo/ReadOnly, so names must be unique and made of
// characters GoogleTest accepts.
INSTANTIATE_TEST_SUITE_P(
    Table, StartRefusalTable,
    ::testing::Values(RefusalCase{"NewerVersion",
                                  Reason::NewerVersion,
                                  "Version conflict",
                                  {"/home/u/.config/x/filecache.db", "newer version", "current application version"}},
                      RefusalCase{"ReadOnly",
                                  Reason::ReadOnly,
                                  "Cannot start synchronization",
                                  {"/home/u/.config/x/filecache.db", "cannot be written", "make the file writable"}},
                      RefusalCase{"Unusable",
                                  Reason::Unusable,
                                  "Cannot start synchronization",
                                  {"/home/u/.config/x/filecache.db", "(why)", "repair or move the file"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SetAsideNoticeTest, NamesEveryKeptFileInOneNotice) {
    EXPECT_TRUE(setAsideNotice({}).isEmpty()) << "nothing set aside, nothing told";
    // An entry holds the original path, the path of the kept copy and the cause. The cause is not
    // looked for in the text.
    const std::string one = setAsideNotice({{"/a/filecache.db", "/a/filecache.db.damaged-1", "malformed"}}).toStdString();
    EXPECT_NE(one.find("rebuilt"), std::string::npos) << one;
    EXPECT_NE(one.find("kept as /a/filecache.db.damaged-1"), std::string::npos) << one;
    // Two entries still give one text: the kept paths are joined by a comma and a space, in the
    // order of the list.
    const std::string two = setAsideNotice({{"/a/filecache.db", "/a/filecache.db.damaged-1", "malformed"},
                                            {"/a/kxmetadata.db", "/a/kxmetadata.db.damaged-1", "not a database"}})
                                .toStdString();
    EXPECT_NE(two.find("/a/filecache.db.damaged-1, /a/kxmetadata.db.damaged-1"), std::string::npos) << two;
}

// ---- whole runs --------------------------------------------------------------------------------------

class AppDelegateSyncStateTest : public ::testing::Test, protected brindle::test::ProgramFolders {
protected:
    void SetUp() override {
        // A whole account; the server is a closed port, so nothing leaves the machine.
        writeAccount("https://127.0.0.1:1/", "alice@x.org", "secret");
        AppDelegate::setModuleLoaderForTesting([](kx::KXRuntimeInstance& runtime) {
            runtime.setLocalModule(rv::RVAutoPtr<kx::test::ScriptedLocalModule>(new kx::test::ScriptedLocalModule));
        });
    }
    void TearDown() override {
        // Both hooks are static, and the event loop hooks capture locals of the test body by
        // reference. One left set would reach into dead variables in the next run.
        AppDelegate::setEventLoopHookForTesting(nullptr);
        AppDelegate::setModuleLoaderForTesting(nullptr);
    }

    // Paths of the files set aside in the program folder, sorted. SQLite side files are skipped,
    // so filecache.db.damaged-1 counts but filecache.db.damaged-1-wal does not.
    std::vector<std::string> keptCopies() const {
        std::vector<std::string> kept;
        for (const auto& entry : stdfs::directory_iterator(appFolder))
            if (entry.path().filename().string().find(".damaged-") != std::string::npos &&
                !std::regex_match(entry.path().filename().string(), std::regex(".*-(wal|shm|journal)$")))
                kept.push_back(entry.path().string());
        // A directory iterator promises no order. Sorting puts the filecache copy before the
        // kxmetadata copy, which the damaged-database test relies on when it indexes the result.
        std::sort(kept.begin(), kept.end());
        return kept;
    }
};

struct Balloon {
    std::string message;
    QSystemTrayIcon::MessageIcon icon;
};

TEST_F(AppDelegateSyncStateTest, DamagedDatabasesAreToldOnceNamingTheKeptFiles) {
    // A run of one letter lacks the header SQLite expects, so neither file is a database. The
    // different letters show later which copy holds which original.
    brindle::test::writeText(appFolder / "filecache.db", std::string(8192, 'j'));
    brindle::test::writeText(appFolder / "kxmetadata.db", std::string(8192, 'm'));
    std::vector<Balloon> balloons;
    AppDelegate::setEventLoopHookForTesting([&](AppDelegate&) {
        // The recorder is installed before the timers below can fire, and it stores balloons of
        // any kind; the notice is picked out by the word "rebuilt".
        AppDelegate::getUIMain()->getTrayWidget()->setBalloonForTesting(
            [&](const QString&, const QString& message, QSystemTrayIcon::MessageIcon icon) {
                balloons.push_back({message.toStdString(), icon});
            });
        // The application object owns the timer, so it goes away with the run.
        auto* look = new QTimer(QCoreApplication::instance());
        // The notice comes first in the start task; what the start does after it does not matter.
        QObject::connect(look, &QTimer::timeout, [&balloons, look] {
            for (const Balloon& balloon : balloons)
                if (balloon.message.find("rebuilt") != std::string::npos) {
                    // Stopped first, so that no later tick asks for the exit again.
                    look->stop();
                    AppDelegate::exit(0);
                    return;
                }
        });
        look->start(20);
        // Ends a run whose notice never came, so that the test fails instead of hanging.
        QTimer::singleShot(120000, QCoreApplication::instance(), [] { AppDelegate::exit(1); });
    });
    EXPECT_EQ(runProgram(), 0);

    const std::vector<std::string> kept = keptCopies();
    // Asserted, since the next lines index both entries.
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(brindle::test::readAll(kept[0]), std::string(8192, 'j'));
    EXPECT_EQ(brindle::test::readAll(kept[1]), std::string(8192, 'm'));
    std::vector<Balloon> notices;
    // Other balloons may appear in the same run, so only those about rebuilding are counted.
    for (const Balloon& balloon : balloons)
        if (balloon.message.find("rebuilt") != std::string::npos)
            notices.push_back(balloon);
    ASSERT_EQ(notices.size(), 1u) << "told once";
    EXPECT_EQ(notices[0].icon, QSystemTrayIcon::Warning);
    // The notice has to list the copies in the order filecache, kxmetadata, the same as the sorted
    // list.
    EXPECT_NE(notices[0].message.find(kept[0] + ", " + kept[1]), std::string::npos) << notices[0].message;
}

TEST_F(AppDelegateSyncStateTest, NewerJournalStopsTheProgramWithAMessageAndUntouched) {
    const std::string journal = (appFolder / "filecache.db").string();
    {
        rv::db::RVDBConnectionFactory::instance().add(new rv::db::RVDBSQLiteConnector);
        // The inner scope releases this storage before a second connection opens the same file
        // below.
        rv::RVAutoPtr<KXFileStorage> made(new KXFileStorage(rv::fs::RVPath(journal)));
        // A real row gives the journal content that a wrongly rebuilt file would lose.
        made->add(KXFile{rv::fs::RVPath("Docs/kept.txt")});
    }
    {
        rv::db::RVDBSession session(rv::db::RVDBSQLiteConnector::NAME, journal, 0);
        // The addition binds tighter than the stream operator, so the number written is one above
        // the version this program knows: 4 if kSchemaVersion were 3.
        session << "PRAGMA user_version = " << KXFileStorage::kSchemaVersion + 1 << rv::db::now;
    }
    // Read after the session's scope has ended, so the raised version is part of what is compared.
    const std::string before = brindle::test::readAll(journal);
    std::vector<KXUIMain::Question> asked;
    // Answers at once with the first button, so no box waits for a click, and keeps the question
    // for the checks below.
    KXUIMain::setQuestionAnswerForTesting([&asked](const KXUIMain::Question& question) {
        asked.push_back(question);
        return KXUIMain::kFirstButton;
    });
    bool loopRan = false;
    // Not expected to run. If the program does go on, the hook ends it with code 0, so the checks
    // fail instead of hanging.
    AppDelegate::setEventLoopHookForTesting([&loopRan](AppDelegate&) {
        loopRan = true;
        QTimer::singleShot(0, QCoreApplication::instance(), [] { AppDelegate::exit(0); });
    });
    EXPECT_EQ(runProgram(), 1);
    // TearDown does not clear this hook, and it refers to the local list of questions.
    KXUIMain::setQuestionAnswerForTesting(nullptr);

    EXPECT_FALSE(loopRan) << "the program went on";
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].title, "Version conflict");
    EXPECT_TRUE(asked[0].messageBox);
    EXPECT_NE(asked[0].message.find(journal), std::string::npos) << asked[0].message;
    // Compares whole contents, so a changed version number or a lost row would both show.
    EXPECT_EQ(brindle::test::readAll(journal), before);
    // A newer journal is not treated as a damaged one: nothing is set aside.
    EXPECT_TRUE(keptCopies().empty());
}

}  // namespace
}  // namespace kx::ui
