// The user-interface hub with a real runtime (SQLite journal, sync folder and marker, the in-memory
// server module): what each outcome of the login gives, the four failure dialogs, signals from other
// threads, and the language switch with catalogues built by lrelease and Qt's own. Questions are
// answered through the hub's seam; everything after the answer is the product's code.
#include "main/qt/KXUIMain.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QThread>
#include <QTimer>
#include <QTranslator>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "main/qt/KXUIMainWindow.h"
#include "main/src/AppDelegate.h"
#include "tests/core/src/RuntimeFixture.h"
#include "tests/main/qt/Login/LoginThreadRun.h"
#include "tests/support/Files.h"
#include "tests/support/StdoutCapture.h"
#include "webdav/KXServerExceptions.h"

namespace {

namespace stdfs = std::filesystem;

// The loop's code when nothing ended it.
constexpr int kIdle = 99;
// Far beyond what a loaded machine needs for a few logins.
constexpr std::chrono::seconds kDeadline{60};

// The server module of the fixture, whose login (init) fails as a test scripts it.
class LoginScriptedModule : public kx::test::ScriptedServerModule {
public:
    std::atomic<int> networkFailures{0};  // the next logins that find no network
    std::function<void()> throwNetworkFailure = [] { throw KXNetworkException("no route to the server", 0); };
    std::atomic<bool> breaks{false};      // every login fails with another exception
    std::atomic<int> inits{0};

    bool init(const kx::KXSettingsSection& section) override {
        ++inits;
        if (breaks)
            throw std::runtime_error("the module broke");
        if (networkFailures > 0) {
            --networkFailures;
            throwNetworkFailure();
        }
        return ScriptedServerModule::init(section);
    }
};

// One question the hub asked, and the thread it asked on.
struct Asked {
    KXUIMain::Question question;
    bool onGuiThread = false;
};

class KXUIMainTest : public kx::test::RuntimeTest {
protected:
    void SetUp() override {
        RuntimeTest::SetUp();
        serverModule = scripted;
        KXUIMain::setQuestionAnswerForTesting([this](const KXUIMain::Question& question) {
            std::lock_guard<std::mutex> lock(askedMutex);
            asked.push_back({question, QThread::currentThread() == QCoreApplication::instance()->thread()});
            return answer.load();
        });
    }
    void TearDown() override {
        hub.reset();
        KXUIMain::setQuestionAnswerForTesting(nullptr);
        KXUIMain::setTranslationFoldersForTesting("", "");
        application.setRuntimeForTesting(nullptr);
        RuntimeTest::TearDown();
    }

    // The runtime, handed out by the application object, and the hub on top of it.
    void makeHub() {
        makeRuntime();
        application.setRuntimeForTesting(runtime);
        hub = std::make_unique<KXUIMain>();
        hub->setLoginRetryIntervalForTesting(kRetryMs);
        QObject::connect(hub.get(), &KXUIMain::signedIn, hub.get(), [this] { record("signedIn"); });
        QObject::connect(hub.get(), &KXUIMain::signedOut, hub.get(), [this] { record("signedOut"); });
        QObject::connect(hub.get(), &KXUIMain::networkChanged, hub.get(),
                         [this](bool connected) { record(std::string("network:") + (connected ? "1" : "0")); });
        QObject::connect(hub.get(), &KXUIMain::showLoginDialog, hub.get(),
                         [this](int page) { record("showLoginDialog:" + std::to_string(page)); });
        QObject::connect(hub.get(), &KXUIMain::exit, hub.get(), [this](int code) { record("exit:" + std::to_string(code)); });
    }

    // The signals go to standard output too, so their order against the log lines shows.
    void record(const std::string& event) {
        events.push_back(event);
        std::printf("<%s>\n", event.c_str());
        std::fflush(stdout);
    }

    // Runs `body` inside the event loop; the loop's exit code, kIdle when nothing ended it once the
    // events `body` caused were served and `until` holds (or the deadline passed).
    int runLoop(const std::function<void()>& body, const std::function<bool()>& until = [] { return true; }) {
        QTimer idle;
        idle.setInterval(10);
        const auto end = std::chrono::steady_clock::now() + kDeadline;
        QObject::connect(&idle, &QTimer::timeout, [&] {
            if (until() || std::chrono::steady_clock::now() >= end)
                QCoreApplication::exit(kIdle);
        });
        QTimer::singleShot(0, [&] {
            body();
            idle.start();
        });
        return QCoreApplication::exec();
    }

    std::vector<Asked> questions() {
        std::lock_guard<std::mutex> lock(askedMutex);
        return asked;
    }
    std::vector<std::string> titles() {
        std::vector<std::string> all;
        for (const Asked& one : questions())
            all.push_back(one.question.title);
        return all;
    }

    void writeSettingsWithLanguage(const std::string& language) {
        std::string text = settingsText();
        text.replace(text.find("language=en"), 11, "language=" + language);
        brindle::test::writeText(stdfs::path(settingsPath), text);
    }

    std::string storedPassword() const {
        const std::string text = settingsText();
        const std::string::size_type at = text.find("\nuserPass=");
        return at == std::string::npos ? std::string() : text.substr(at + 10, text.find('\n', at + 1) - at - 10);
    }

    static constexpr int kRetryMs = 200;

    brindle::test::CoreApplication qt;
    AppDelegate application;
    rv::RVAutoPtr<LoginScriptedModule> scripted{new LoginScriptedModule};
    std::unique_ptr<KXUIMain> hub;
    std::vector<std::string> events;  // GUI thread
    std::atomic<int> answer{KXUIMain::kNotShown};
    std::mutex askedMutex;
    std::vector<Asked> asked;  // guarded by askedMutex
};

const std::string kForeignMarker = R"({"stamp":1,"tag":"kestrix","user":"bob@x.org","uuid":"x"})";
const std::string kOtherJournalMarker = R"({"stamp":1,"tag":"kestrix","user":"alice@x.org","uuid":"another"})";

// ---- the login ----------------------------------------------------------------------------------

TEST_F(KXUIMainTest, SuccessSignsInThenHandlesTheCommandLine) {
    makeHub();
    brindle::test::StdoutCapture capture;
    EXPECT_EQ(runLoop([&] { hub->onLoginSuccess(); }), kIdle);
    const std::string log = capture.finish();
    EXPECT_TRUE(runtime->isLoggedIn());
    EXPECT_EQ(events, std::vector<std::string>{"signedIn"});
    EXPECT_TRUE(questions().empty());
    const std::string::size_type signedIn = log.find("<signedIn>");
    const std::string::size_type commandLine = log.find("parsing command line arguments, startNow: ");
    ASSERT_NE(signedIn, std::string::npos) << log;
    ASSERT_NE(commandLine, std::string::npos) << log;
    EXPECT_LT(signedIn, commandLine) << log;
}

// Another user's folder is never reset without asking: question A decides.
struct ForeignCase {
    const char* name;
    int answer;
    int loopCode;     // kIdle: nothing ended the loop
    bool loggedOut;   // the runtime forgot the account (and asks for a restart)
};

void PrintTo(const ForeignCase& c, std::ostream* out) { *out << c.name; }

class KXUIMainForeignFolderTest : public KXUIMainTest, public ::testing::WithParamInterface<ForeignCase> {};

TEST_P(KXUIMainForeignFolderTest, AsksBeforeAnythingChanges) {
    const ForeignCase& c = GetParam();
    makeHub();
    putRow("a.txt");
    writeMarker(kForeignMarker);
    answer = c.answer;

    EXPECT_EQ(runLoop([&] { hub->onLoginSuccess(); }), c.loopCode);
    const std::vector<Asked> all = questions();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].question.title, "Confirmation");
    EXPECT_EQ(all[0].question.message, KXUIMain::kForeignFolderMessage);
    EXPECT_EQ(all[0].question.buttons, (std::vector<std::string>{"Resync", "Quit"}));
    EXPECT_FALSE(runtime->isLoggedIn());
    EXPECT_EQ(listener->count("reboot"), c.loggedOut ? 1u : 0u);
    if (!c.loggedOut) {
        EXPECT_EQ(readMarker(syncRoot), kForeignMarker);
        EXPECT_FALSE(runtime->context()->files()->isEmpty());
    }
}

const ForeignCase kForeignCases[] = {
    {"Resync", KXUIMain::kFirstButton, kIdle, true},
    {"Quit", KXUIMain::kSecondButton, 0, false},
    {"NotShown", KXUIMain::kNotShown, kIdle, false},
};

INSTANTIATE_TEST_SUITE_P(Answers, KXUIMainForeignFolderTest, ::testing::ValuesIn(kForeignCases),
                         [](const ::testing::TestParamInfo<ForeignCase>& info) { return std::string(info.param.name); });

// A folder whose marker names another journal: no answer deletes a file on either side.
struct JournalCase {
    const char* name;
    int answer;
    int loopCode;
    bool loggedIn;
    bool journalEmptied;
};

void PrintTo(const JournalCase& c, std::ostream* out) { *out << c.name; }

class KXUIMainJournalMismatchTest : public KXUIMainTest, public ::testing::WithParamInterface<JournalCase> {};

TEST_P(KXUIMainJournalMismatchTest, DeletesNoFile) {
    const JournalCase& c = GetParam();
    makeHub();
    brindle::test::writeText(dir.path() / "sync" / "local.txt", "mine");
    scripted->server().put("remote.txt", "theirs", "", true);
    putRow("local.txt");
    putRow("gone.txt");
    writeMarker(kOtherJournalMarker);
    const std::string uuidBefore = journalUuid();
    answer = c.answer;

    EXPECT_EQ(runLoop([&] { hub->onLoginSuccess(); }), c.loopCode);
    ASSERT_EQ(titles(), std::vector<std::string>{"Synchronize directory error"});
    const KXUIMain::Question question = questions()[0].question;
    EXPECT_TRUE(question.messageBox);
    EXPECT_EQ(question.message, "Actual directory and sync metadata are different. Please decide what to do.");
    EXPECT_EQ(question.buttons, (std::vector<std::string>{"Merge local and remote data.",
                                                          "Delete local data and download remote.",
                                                          "Quit Kestrix Brindle"}));
    EXPECT_EQ(runtime->isLoggedIn(), c.loggedIn);
    // An emptied journal has a new identity; once logged in, the engine may already fill it again.
    EXPECT_EQ(journalUuid() != uuidBefore, c.journalEmptied);
    if (!c.loggedIn) {
        EXPECT_EQ(runtime->context()->files()->isEmpty(), c.journalEmptied);
    }
    if (c.loggedIn) {
        EXPECT_EQ(events, std::vector<std::string>{"signedIn"});
        // The first pass after the merge has compared both sides.
        ASSERT_TRUE(listener->waitForCount("progressEnd", 1));
        EXPECT_EQ(listener->count("itemDeleted"), 0u);
    }
    EXPECT_TRUE(scripted->server().exists("remote.txt"));
    EXPECT_TRUE(stdfs::exists(dir.path() / "sync" / "local.txt"));
}

const JournalCase kJournalCases[] = {
    {"Merge", KXUIMain::kFirstButton, kIdle, true, true},
    {"DeleteLocalEmptiesOnlyTheJournal", KXUIMain::kSecondButton, kIdle, false, true},
    {"Quit", KXUIMain::kThirdButton, 0, false, false},
    {"NotShown", KXUIMain::kNotShown, kIdle, false, false},
};

INSTANTIATE_TEST_SUITE_P(Answers, KXUIMainJournalMismatchTest, ::testing::ValuesIn(kJournalCases),
                         [](const ::testing::TestParamInfo<JournalCase>& info) { return std::string(info.param.name); });

// Without network the tray shows the user signed in at once, and only the login is tried again:
// the journal keeps what it knows, deletions made offline included.
struct NetworkCase {
    const char* name;
    std::function<void()> failure;
};

void PrintTo(const NetworkCase& c, std::ostream* out) { *out << c.name; }

class KXUIMainNetworkTest : public KXUIMainTest, public ::testing::WithParamInterface<NetworkCase> {};

TEST_P(KXUIMainNetworkTest, RetriesOnlyTheLogin) {
    scripted->throwNetworkFailure = GetParam().failure;
    makeHub();
    writeMarker(R"({"stamp":1,"tag":"kestrix","user":"alice@x.org","uuid":")" + journalUuid() + R"("})");
    putRow("deleted-offline.txt");
    const std::string uuidBefore = journalUuid();
    scripted->networkFailures = 2;

    brindle::test::StdoutCapture capture;
    EXPECT_EQ(runLoop(
                  [&] {
                      hub->onLoginSuccess();
                      EXPECT_TRUE(hub->loginRetryPendingForTesting());
                  },
                  [&] { return runtime->isLoggedIn(); }),
              kIdle);
    const std::string log = capture.finish();
    EXPECT_TRUE(runtime->isLoggedIn());
    // The first attempt and one retry for each failure: the timer never runs twice at once.
    EXPECT_EQ(scripted->inits.load(), 3);
    EXPECT_FALSE(hub->loginRetryPendingForTesting());
    EXPECT_EQ(events, (std::vector<std::string>{"network:0", "signedIn", "network:0", "signedIn", "signedIn"}));
    EXPECT_NE(log.find("parsing command line arguments, startNow: "), std::string::npos) << log;
    // Once signed in, the first pass may already carry the offline deletion out and drop its row, so
    // the row itself proves nothing; an emptied journal would have a new identity.
    EXPECT_EQ(journalUuid(), uuidBefore);
}

const NetworkCase kNetworkCases[] = {
    {"NoRoute", [] { throw KXNetworkException("no route to the server", KXREQUEST_LOOKUP); }},
    // How the server access reports a connection the server refused.
    {"ConnectionRefused", [] { throw KXException("ErrMsg6: ls-ext(/webdav/): [5] Connection refused", KXREQUEST_CONNECT); }},
    {"TimedOut", [] { throw KXTimeoutException("no answer in time", KXREQUEST_TIMEOUT); }},
};

INSTANTIATE_TEST_SUITE_P(Failures, KXUIMainNetworkTest, ::testing::ValuesIn(kNetworkCases),
                         [](const ::testing::TestParamInfo<NetworkCase>& info) { return std::string(info.param.name); });

// A login that goes through while a retry waits ends the retry: a second login would pause the
// engine it just started.
TEST_F(KXUIMainTest, LoginThatGoesThroughEndsThePendingRetry) {
    makeHub();
    scripted->networkFailures = 1;
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(runLoop(
                  [&] {
                      hub->onLoginSuccess();
                      EXPECT_TRUE(hub->loginRetryPendingForTesting());
                      hub->onLoginSuccess();
                  },
                  [&] { return std::chrono::steady_clock::now() - begin > std::chrono::milliseconds(5 * kRetryMs); }),
              kIdle);
    EXPECT_TRUE(runtime->isLoggedIn());
    EXPECT_FALSE(hub->loginRetryPendingForTesting());
    EXPECT_EQ(scripted->inits.load(), 2);
}

TEST_F(KXUIMainTest, AnotherLoginFailureIsShownAndEndsTheProgram) {
    makeHub();
    scripted->breaks = true;
    answer = KXUIMain::kFirstButton;
    EXPECT_EQ(runLoop([&] { hub->onLoginSuccess(); }), 0);
    const std::vector<Asked> all = questions();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].question.title, "Application error");
    EXPECT_EQ(all[0].question.message, "Application starup failed.\nthe module broke");
    EXPECT_EQ(events, std::vector<std::string>{"exit:0"});
    EXPECT_FALSE(runtime->isLoggedIn());
}

// ---- the failures of the login check --------------------------------------------------------------

struct FailureCase {
    const char* name;
    std::function<void(KXUIMain&)> report;
    int answer;
    std::string title;
    std::string message;
    std::vector<std::string> buttons;
    std::vector<std::string> events;
    bool passwordKept;
    bool loggedOut;
};

void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

class KXUIMainFailureTest : public KXUIMainTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(KXUIMainFailureTest, AsksAndActs) {
    const FailureCase& c = GetParam();
    makeHub();
    const std::string before = storedPassword();
    ASSERT_FALSE(before.empty());
    answer = c.answer;

    runLoop([&] { c.report(*hub); });
    const std::vector<Asked> all = questions();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].question.title, c.title);
    EXPECT_EQ(all[0].question.message, c.message);
    EXPECT_EQ(all[0].question.buttons, c.buttons);
    EXPECT_EQ(events, c.events);
    if (c.passwordKept) {
        EXPECT_EQ(storedPassword(), before);
    } else if (!c.loggedOut) {
        EXPECT_EQ(storedPassword(), "");
    }
    EXPECT_EQ(listener->count("reboot"), c.loggedOut ? 1u : 0u);
}

const std::vector<std::string> kEnterOrQuit = {"Enter credentials", "Quit Kestrix Brindle"};
const std::string kRejected = "Remote server rejected login information.\n\nMessage: Invalid username or password.";
const std::string kCertificate = "Remote server (files.example.org) uses invalid SSL certificate.";
const std::string kTooOld = "Remote server is too old. Server version (11.9.0), require (12.0.0). Please contact support.";

void rejected(KXUIMain& hub) { hub.onInvalidCredentials("Invalid username or password.", 2); }
void untrusted(KXUIMain& hub) {
    hub.onServerCertificateFailure("files.example.org", KXSSLCertificate(), KXSSLCertificate::KXSSLCertificateFailure());
}
void tooOld(KXUIMain& hub) { hub.onServerObsolete("12.0.0", "11.9.0"); }

const FailureCase kFailureCases[] = {
    {"RejectedEnterCredentials", rejected, KXUIMain::kFirstButton, "Login error", kRejected, kEnterOrQuit,
     {"signedOut", "showLoginDialog:3"}, false, false},
    {"RejectedQuit", rejected, KXUIMain::kSecondButton, "Login error", kRejected, kEnterOrQuit, {"exit:0"}, true, false},
    {"RejectedNotShown", rejected, KXUIMain::kNotShown, "Login error", kRejected, kEnterOrQuit, {}, true, false},
    // Only a logout forgets the account: the wizard opens at its first page with the password kept.
    {"CertificateEnterCredentials", untrusted, KXUIMain::kFirstButton, "Login error", kCertificate, kEnterOrQuit,
     {"signedOut", "showLoginDialog:-1"}, true, false},
    {"CertificateQuit", untrusted, KXUIMain::kSecondButton, "Login error", kCertificate, kEnterOrQuit, {"exit:0"}, true,
     false},
    {"TooOldLogOut", tooOld, KXUIMain::kFirstButton, "Server error", kTooOld, {"Log out", "Quit Kestrix Brindle"}, {},
     false, true},
    {"TooOldQuit", tooOld, KXUIMain::kSecondButton, "Server error", kTooOld, {"Log out", "Quit Kestrix Brindle"},
     {"exit:0"}, true, false},
    {"StartupFailed", [](KXUIMain& hub) { hub.onStartupFailed("Couldn't connect to WebDav."); },
     KXUIMain::kFirstButton, "Application error", "Application starup failed.\nCouldn't connect to WebDav.",
     {"Quit Kestrix Brindle"}, {"exit:0"}, true, false},
};

INSTANTIATE_TEST_SUITE_P(Dialogs, KXUIMainFailureTest, ::testing::ValuesIn(kFailureCases),
                         [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// ---- signals from other threads ------------------------------------------------------------------

// The main window controller is made once; the server module's sharing manager initialises it,
// and the dialogs load into its engine.
TEST_F(KXUIMainTest, TheMainWindowIsMadeOnceAndOwnsTheDialogsEngine) {
    makeHub();
    QQmlApplicationEngine* engine = hub->getQmlEngine();
    kx::ui::KXUIMainWindow* controller = hub->getMainWindow();
    ASSERT_NE(controller, nullptr);
    EXPECT_TRUE(controller->isInitialized());
    EXPECT_EQ(hub->getMainWindow(), controller);
    EXPECT_EQ(controller->getQmlEngine(), engine);
    EXPECT_EQ(controller->parent(), hub.get());
}

TEST_F(KXUIMainTest, SignalsFromAWorkerArriveQueuedInTheGuiThread) {
    makeHub();
    answer = KXUIMain::kFirstButton;
    std::atomic<int> answered{-1};
    const int code = runLoop([&] {
        std::thread worker([&] {
            answered = hub->showYesNoDialog("Title", "Question", "Yes", "No") ? 1 : 0;
            emit hub->exit(7);
        });
        worker.join();
        // Nothing ran in the worker: both wait in this thread's queue.
        EXPECT_TRUE(questions().empty());
    });
    EXPECT_EQ(code, 7);
    EXPECT_EQ(answered.load(), 0);
    const std::vector<Asked> all = questions();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].question.title, "Title");
    EXPECT_TRUE(all[0].onGuiThread);
    // In the GUI thread the answer comes back.
    EXPECT_TRUE(hub->showYesNoDialog("Title", "Question", "Yes", "No"));
}

// ---- language -----------------------------------------------------------------------------------

struct LanguageCase {
    const char* name;
    std::string stored;  // the "language" setting the hub starts with
    std::string appCatalogue;
    std::string qtCatalogue;
    std::string loginError;  // "Login error" as the catalogues give it
};

void PrintTo(const LanguageCase& c, std::ostream* out) { *out << c.name; }

class KXUIMainLanguageTest : public KXUIMainTest, public ::testing::WithParamInterface<LanguageCase> {
protected:
    void SetUp() override {
        KXUIMainTest::SetUp();
        const stdfs::path built(BRINDLE_CATALOGUE_DIR);
        const stdfs::path qt(QLibraryInfo::location(QLibraryInfo::TranslationsPath).toStdString());
        stdfs::create_directories(appFolder);
        stdfs::create_directories(qtFolder);
        stdfs::copy_file(built / "kxbrl_dk.qm", appFolder / "kxbrl_dk.qm");
        stdfs::copy_file(built / "kxbrl_en.qm", appFolder / "kxbrl_en.qm");
        // No Chinese catalogue of ours yet: the English one stands in under the Chinese name.
        stdfs::copy_file(built / "kxbrl_en.qm", appFolder / "kxbrl_cn.qm");
        // As the program installs them: qt_da.qm loads the module catalogues it names from its folder.
        for (const char* name : {"qt_da.qm", "qtbase_da.qm", "qtscript_da.qm", "qtmultimedia_da.qm",
                                 "qtxmlpatterns_da.qm"})
            stdfs::copy_file(qt / name, qtFolder / name);
        // Debian has Chinese only per country (qt_zh_CN): a stand-in for the bare language.
        stdfs::copy_file(qt / "qtbase_da.qm", qtFolder / "qt_zh.qm");
        KXUIMain::setTranslationFoldersForTesting(appFolder.string() + "/", qtFolder.string() + "/");
    }

    std::string fileName(const QString& path) const {
        return path.isEmpty() ? std::string() : stdfs::path(path.toStdString()).filename().string();
    }

    const stdfs::path appFolder = dir.path() / "resources" / "translations";
    const stdfs::path qtFolder = dir.path() / "translations";
};

TEST_P(KXUIMainLanguageTest, LoadsTheCatalogues) {
    const LanguageCase& c = GetParam();
    writeSettingsWithLanguage(c.stored);
    makeHub();
    EXPECT_EQ(fileName(hub->appCatalogue()), c.appCatalogue);
    EXPECT_EQ(fileName(hub->qtCatalogue()), c.qtCatalogue);
    EXPECT_EQ(QCoreApplication::translate("KXUIMain", "Login error").toStdString(), c.loginError);

    // A language without catalogues takes the previous ones away.
    hub->changeLanguage("xx");
    EXPECT_TRUE(hub->appCatalogue().isEmpty());
    EXPECT_TRUE(hub->qtCatalogue().isEmpty());
    EXPECT_EQ(QCoreApplication::translate("KXUIMain", "Login error").toStdString(), "Login error");
}

const LanguageCase kLanguageCases[] = {
    {"Danish", "da", "kxbrl_dk.qm", "qt_da.qm", "Loginfejl"},
    {"Chinese", "zh", "kxbrl_cn.qm", "qt_zh.qm", "Login error"},
    {"English", "en", "kxbrl_en.qm", "", "Login error"},
    {"NoCatalogue", "xx", "", "", "Login error"},
};

INSTANTIATE_TEST_SUITE_P(Languages, KXUIMainLanguageTest, ::testing::ValuesIn(kLanguageCases),
                         [](const ::testing::TestParamInfo<LanguageCase>& info) { return std::string(info.param.name); });

// Without a stored language the system's is taken and stored ("de_DE" gives "de", "C" gives "").
TEST_F(KXUIMainTest, WithoutAStoredLanguageTheSystemsIsStored) {
    writeSettingsWithLanguage("");
    const QString system = QLocale::system().name();
    const int cut = system.lastIndexOf(QLatin1Char('_'));
    const std::string expected = cut < 0 ? std::string() : system.left(cut).toStdString();
    makeHub();
    EXPECT_EQ(runtime->getSettings().language(), expected);
    EXPECT_NE(settingsText().find("\nlanguage=" + expected + "\n"), std::string::npos) << settingsText();
}

// The locale "C" has no language part: only catalogues without one ("kxbrl.qm", "qt.qm") could load.
TEST_F(KXUIMainTest, LocaleWithoutLanguageLoadsNothing) {
    makeHub();
    hub->changeLanguage("");
    EXPECT_TRUE(hub->appCatalogue().isEmpty());
    EXPECT_TRUE(hub->qtCatalogue().isEmpty());
}

}  // namespace
