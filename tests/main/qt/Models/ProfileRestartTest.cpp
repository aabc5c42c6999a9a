// A restart of the whole application while the profile's avatar request waits at the server (which
// keeps the request unanswered): the restart neither waits for the answer nor lets the account API
// outlive the run (the next run starts without one), the next run gets a fresh helper and profile,
// and the window-manager style of the first run goes with its description. Run under ASan, so a
// job reporting to a profile that is gone would show.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>

#include "core/src/modules/KXSyncKestrix.h"
#include "corelib/RVException.h"
#include "corelib/crypto/RVCipher.h"
#include "corelib/crypto/RVPassPhrase.h"
#include "main/qt/KXUIHelper.h"
#include "main/src/AppDelegate.h"
#include "tests/main/src/RunsAnyway.h"
#include "tests/support/Files.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/SharedTestServer.h"
#include "tests/support/TempDir.h"

namespace {

namespace stdfs = std::filesystem;
using kx::module::KXSyncKestrix;
using kx::ui::KXUIHelper;

constexpr char kAlice[] = "alice@example.test";
constexpr char kFixture[] = R"({
    "users": [{"login": "alice@example.test", "password": "alice-secret", "email": "alice@example.test"}]})";
// Far beyond what a loaded machine needs for a login or a request to reach the server.
constexpr int kDeadlineMs = 120000;
constexpr int kPollMs = 50;

class ProfileRestartTest : public brindle::test::SharedTestServer<> {
protected:
    void SetUp() override {
        ASSERT_TRUE(server->ready()) << server->readyLine();
        ASSERT_EQ(server->control("POST", "reset", kFixture).status, 200);
        stdfs::create_directories(appFolder);
        stdfs::create_directories(dir.path() / "sync");
        stdfs::create_directories(dir.path() / "home");
        variables.set("XDG_CONFIG_HOME", dir.str() + "config");
        variables.set("HOME", dir.str() + "home");
        // Headless; Debian's offscreen platform leaks its screen when the application ends.
        variables.set("QT_QPA_PLATFORM", "minimal");
        const std::string password = rv::crypto::encryptStringAES("alice-secret", rv::crypto::RVPassPhrase::get());
        brindle::test::writeText(appFolder / "settings.ini",
                                 "[General]\nsyncPath=" + dir.str() + "sync/\nlanguage=en\n\n"
                                 "[Common]\nappVersion=13.0.1\npaused=0\n\n"
                                 "[Kestrix]\nserver=" + server->httpUrl() + "\nuserName=" + kAlice +
                                     "\nuserPass=" + password + "\n");
    }
    void TearDown() override {
        AppDelegate::setEventLoopHookForTesting(nullptr);
        server->control("POST", "ws", R"({"action": "silence", "commands": []})");
    }

    bool serverGotAvatarRequest() const {
        return server->control("GET", "log").body.find("getavatar") != std::string::npos;
    }

    brindle::test::TempDir dir;
    brindle::test::ScopedEnv variables;
    brindle::test::RunsAnyway runsAnyway;
    const stdfs::path appFolder = dir.path() / "config" / "Kestrix" / "Brindle";
};

TEST_F(ProfileRestartTest, RestartWhileAnAvatarRequestWaits) {
    int runs = 0;
    QPointer<kx::ui::KXUIStyle> firstStyle;
    QPointer<kx::KXKestrixUserProfileModel> firstProfile;
    bool requestSeen = false;
    bool secondRunHadApi = true;
    bool secondRunHadStyle = false;
    bool firstStyleGone = false;
    QString secondAvatar = QStringLiteral("unset");
    AppDelegate::setEventLoopHookForTesting([&](AppDelegate&) {
        ++runs;
        KXUIHelper* helper = KXUIHelper::getInstance();
        if (runs == 2) {
            try {
                KXSyncKestrix::api();
            } catch (const rv::RVNullPointerException&) {
                secondRunHadApi = false;
            }
            secondRunHadStyle = helper->style() != nullptr && helper->style() != firstStyle.data();
            firstStyleGone = firstStyle.isNull();
            secondAvatar = helper->profile()->avatar();
            QTimer::singleShot(0, QCoreApplication::instance(), [] { AppDelegate::exit(0); });
            return;
        }
        firstStyle = helper->style();
        firstProfile = helper->profile();
        rv::RVAutoPtr<kx::KXRuntimeInstance> runtime = AppDelegate::getRuntime();
        runtime->setReachabilityProbe([] { return true; });
        runtime->setDiffPoolSetup([](kx::KXDiffPool& pool) { pool.setFreeSpaceProbe([] { return uint64_t{1} << 40; }); });
        // The start task logs the stored account in once the server accepted it.
        auto* poll = new QTimer(QCoreApplication::instance());
        auto* started = new QElapsedTimer;
        started->start();
        QObject::connect(poll, &QTimer::timeout, [this, poll, started, runtime, helper, &requestSeen]() mutable {
            if (runtime) {
                if (!runtime->isLoggedIn() && started->elapsed() < kDeadlineMs)
                    return;
                runtime = nullptr;
                EXPECT_EQ(server->control("POST", "ws", R"({"action": "silence", "commands": ["getavatar"]})").status,
                          200);
                kx::KXKestrixUserProfileModel* profile = helper->profile();
                profile->setEmail(QString::fromLatin1(kAlice));
                profile->setIsSignedIn(true);
                profile->refreshAvatar();
                return;
            }
            requestSeen = serverGotAvatarRequest();
            if (!requestSeen && started->elapsed() < kDeadlineMs)
                return;
            poll->stop();
            delete started;
            AppDelegate::exit(AppDelegate::kRestartCode);
        });
        poll->start(kPollMs);
    });
    char program[] = "kestrixbr";
    char* argv[] = {program, nullptr};
    EXPECT_EQ(AppDelegate::processEntry(1, argv), 0);

    EXPECT_EQ(runs, 2);
    EXPECT_TRUE(requestSeen) << "the avatar request never reached the server";
    EXPECT_TRUE(firstProfile.isNull());
    EXPECT_FALSE(secondRunHadApi) << "the account API of the first run outlived it";
    EXPECT_TRUE(secondRunHadStyle);
    EXPECT_TRUE(firstStyleGone) << "the first run's style was never released";
    EXPECT_EQ(secondAvatar, QString());
    EXPECT_THROW(KXSyncKestrix::api(), rv::RVNullPointerException);
}

}  // namespace
