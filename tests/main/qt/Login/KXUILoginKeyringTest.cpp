// The keyring for real, headless: the wizard's login checks leave the stored password alone, a
// refused one as an accepted one, and the configuration after the server said yes writes it once.
#include "main/qt/Login/KXUILogin.h"

#include <gtest/gtest.h>

#include <QPointer>

#include <filesystem>
#include <string>

#include "core/src/KXRuntimeInstance.h"
#include "core/src/modules/KXSyncKestrix.h"
#include "core/src/modules/KXSyncLocal.h"
#include "corelib/crypto/RVKeychain.h"
#include "corelib/db/RVDBConnectionFactory.h"
#include "corelib/db/RVDBSQLiteConnector.h"
#include "main/src/AppDelegate.h"
#include "tests/main/qt/Login/LoginThreadRun.h"
#include "tests/main/qt/Models/GuiApplication.h"
#include "tests/support/KeyringSession.h"
#include "tests/support/RecordingListener.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestServer.h"
#include "webdav/KXSSLCertificateStore.h"

namespace {

// Drives the wizard's login object against a TLS test server while a real keyring session runs,
// and reads one keyring entry between the steps. The entry starts with a planted value; then a
// wrong password is checked, then the right one, and last the configuration step is called, so
// each read shows whether the step just before it wrote. The suite shares one keyring session,
// while the application and the temporary folder are made anew for each test.
constexpr char kKeyringEntry[] = "KestrixBrindleUser";
constexpr char kUser[] = "alice@example.test";
constexpr char kPassword[] = "alice-secret";

// EXPECT rather than ASSERT, because gtest's fatal assertions need a function returning void. A
// failed read therefore marks the test as failed and still hands back the string.
std::string keyringValue() {
    std::string value;
    EXPECT_TRUE(rv::crypto::RVKeychain::instance().readValue(kKeyringEntry, value));
    return value;
}

class KXUILoginKeyringTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { session = new brindle::test::KeyringSession(); }
    static void TearDownTestSuite() {
        delete session;
        session = nullptr;
    }
    void SetUp() override {
        // GTEST_SKIP returns from SetUp and keeps the test body from running, so without a usable
        // keyring nothing below this line happens.
        if (!session->skipReason.empty()) GTEST_SKIP() << session->skipReason;
        rv::db::RVDBConnectionFactory::instance().add(new rv::db::RVDBSQLiteConnector);
    }

    // Checks the login in `login` and serves events until its thread has ended.
    static void check(kx::ui::KXUILogin& login, const char* password, const std::string& address) {
        // This call makes the thread that the next line fetches. A failing ASSERT leaves only this
        // helper, which is why the callers wrap it in ASSERT_NO_FATAL_FAILURE.
        login.onCredentialsChanged(QLatin1String(kUser), QLatin1String(password), QString::fromStdString(address));
        QThread* thread = login.lastThreadForTesting();
        ASSERT_NE(thread, nullptr);
        ASSERT_TRUE(brindle::test::serveUntilDeleted(thread));
    }

    static inline brindle::test::KeyringSession* session = nullptr;
    brindle::test::GuiApplication gui;
    brindle::test::TempDir dir;
};

TEST_F(KXUILoginKeyringTest, OnlyTheConfigurationWritesThePassword) {
    const brindle::test::TestServer server;
    ASSERT_TRUE(server.ready()) << server.readyLine();
    KXSSLCertificateStore::createInstance("", {server.caFile()});
    std::filesystem::create_directories(dir.path() / "app");
    AppDelegate application;
    const rv::RVAutoPtr<kx::KXRuntimeInstance> runtime = new kx::KXRuntimeInstance(
        rv::fs::RVPath(dir.str() + "app/settings.ini"), new brindle::test::RecordingListener,
        [](kx::KXRuntimeInstance& made) {
            made.setLocalModule(rv::RVAutoPtr<kx::KXILocalSyncModule>(new kx::KXSyncLocal));
            made.addModule(rv::RVAutoPtr<kx::KXISyncModule>(new kx::module::KXSyncKestrix));
        });
    application.setRuntimeForTesting(runtime);
    // The planted text differs from both "wrong" and "alice-secret", so a write of either password
    // would show up as a change.
    ASSERT_TRUE(rv::crypto::RVKeychain::instance().storeValue(kKeyringEntry, "accepted before"));
    {
        kx::ui::KXUILogin login;
        kx::ui::KXSettingsViewModel* settings = login.viewModel()->settings();
        settings->setServer(QString::fromStdString(server.httpsUrl()));
        settings->setEmail(QLatin1String(kUser));
        settings->setSyncPath(QString::fromStdString(dir.str() + "Kestrix/"));

        settings->setPassword(QStringLiteral("wrong"));
        ASSERT_NO_FATAL_FAILURE(check(login, "wrong", server.httpsUrl()));
        EXPECT_EQ(keyringValue(), "accepted before") << "a refused password reached the keyring";

        settings->setPassword(QLatin1String(kPassword));
        ASSERT_NO_FATAL_FAILURE(check(login, kPassword, server.httpsUrl()));
        EXPECT_EQ(keyringValue(), "accepted before") << "the check wrote the keyring before the configuration";

        login.onConfigurationChanged(QString(), QString(), QString());
        EXPECT_TRUE(runtime->isLoggedIn());
        // Only a change of the raw entry is asked for here; that the right password can be had
        // back is checked through the settings on the next line.
        EXPECT_NE(keyringValue(), "accepted before");
        EXPECT_EQ(runtime->getSettings().userPass(), kPassword);
        runtime->stop();
    }
    // The inner block has already ended the login object. The runtime, declared after the
    // application, is destroyed before it, so the application lets go of it first.
    application.setRuntimeForTesting(nullptr);
}

}  // namespace
