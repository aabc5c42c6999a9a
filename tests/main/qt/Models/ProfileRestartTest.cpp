// A restart of the whole application while the profile's avatar request waits at the server (which
// keeps the request unanswered): the restart neither waits for the answer nor lets the account API
// outlive the run (the next run starts without one), the next run gets a fresh helper and profile,
// and the window-manager style of the first run goes with its description. Run under ASan, so a
// job reporting to a profile that is gone would show.
#include <gtest/gtest.h>

#include <string>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QPointer>
#include <QTimer>

#include "core/src/modules/KXSyncKestrix.h"
#include "corelib/RVException.h"
#include "main/qt/KXUIHelper.h"
#include "main/src/AppDelegate.h"
#include "tests/main/src/ProgramFolders.h"
#include "tests/support/SharedTestServer.h"

namespace {

using kx::module::KXSyncKestrix;
using kx::ui::KXUIHelper;

constexpr char kAlice[] = "alice@example.test";
constexpr char kFixture[] = R"({
    "users": [{"login": "alice@example.test", "password": "alice-secret", "email": "alice@example.test"}]})";
// Far beyond what a loaded machine needs for a login or a request to reach the server.
constexpr int kDeadlineMs = 120000;
constexpr int kPollMs = 50;

class ProfileRestartTest : public brindle::test::SharedTestServer<>, protected brindle::test::ProgramFolders {
protected:
    void SetUp() override {
        ASSERT_TRUE(server->ready()) << server->readyLine();
        ASSERT_EQ(server->control("POST", "reset", kFixture).status, 200);
        writeAccount(server->httpUrl(), kAlice, "alice-secret");
    }
    void TearDown() override {
        AppDelegate::setEventLoopHookForTesting(nullptr);
        server->control("POST", "ws", R"({"action": "silence", "commands": []})");
    }

    bool serverGotAvatarRequest() const {
        return server->control("GET", "log").body.find("getavatar") != std::string::npos;
    }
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
        const QDeadlineTimer deadline(kDeadlineMs);
        QObject::connect(poll, &QTimer::timeout, [this, poll, deadline, runtime, helper, &requestSeen]() mutable {
            if (runtime) {
                if (!runtime->isLoggedIn() && !deadline.hasExpired())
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
            if (!requestSeen && !deadline.hasExpired())
                return;
            poll->stop();
            AppDelegate::exit(AppDelegate::kRestartCode);
        });
        poll->start(kPollMs);
    });
    EXPECT_EQ(runProgram(), 0);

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
