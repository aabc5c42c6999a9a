// The keyring for real, without a desktop: the fixture brings up its own session bus and an unlocked
// keyring service in a temporary HOME, ends both by pid afterwards, and skips when they cannot run.
#include "corelib/crypto/RVKeychain.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <string>

#include "corelib/RVException.h"
#include "corelib/RVString.h"
#include "corelib/crypto/RVCipher.h"
#include "corelib/crypto/RVPassPhrase.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitFor.h"

namespace {

using brindle::test::ChildProcess;
using rv::RVString;
using rv::crypto::decryptString;
using rv::crypto::encryptString;
using rv::crypto::RVKeychain;
using rv::crypto::RVPassPhrase;

// A bus of its own that starts no services on demand, so nothing but what the test starts runs.
constexpr char kBusConfig[] = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=@DIR@</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

// The process keeps its one connection to the session bus for good, so the bus and the keyring
// service live for the whole suite (under ctest each test case is a process of its own anyway).
class RVKeychainTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { session = new Session(); }
    static void TearDownTestSuite() {
        delete session;
        session = nullptr;
    }

    void SetUp() override {
        if (!session->skipReason.empty())
            GTEST_SKIP() << session->skipReason;
    }
    void TearDown() override { RVPassPhrase::reset(); }

    struct Session {
        Session() { skipReason = start(); }
        ~Session() {
            keyring.reset();
            keepProcessWhenBusEnds();
            bus.reset();
        }

        // "" when both run, else why they cannot.
        std::string start() {
            if (!RVKeychain::instance().isEnabled())
                return "libsecret-1.so.0 cannot be loaded";
            const std::string home = dir.str();
            const std::string runtime = home + "run";
            if (mkdir(runtime.c_str(), 0700) != 0)
                return "cannot make the runtime folder";
            env.set("HOME", home);
            env.set("XDG_RUNTIME_DIR", runtime);
            env.set("XDG_DATA_HOME", home + "data");
            env.set("XDG_CONFIG_HOME", home + "config");
            env.set("XDG_CACHE_HOME", home + "cache");
            env.unset("DISPLAY");
            env.unset("GNOME_KEYRING_CONTROL");

            std::string config = kBusConfig;
            config.replace(config.find("@DIR@"), 5, runtime);
            const std::string configPath = home + "bus.conf";
            std::ofstream(configPath) << config;

            bus = std::make_unique<ChildProcess>(std::vector<std::string>{
                "dbus-daemon", "--config-file=" + configPath, "--nofork", "--print-address=1"});
            const std::string address = bus->started() ? bus->readLine() : std::string();
            if (address.empty())
                return "dbus-daemon cannot be started here";
            env.set("DBUS_SESSION_BUS_ADDRESS", address);

            keyring = std::make_unique<ChildProcess>(
                std::vector<std::string>{"gnome-keyring-daemon", "--foreground", "--unlock",
                                         "--components=secrets"},
                "test password");
            if (!keyring->started())
                return "gnome-keyring-daemon cannot be started here";
            if (!brindle::test::waitFor([] { return secretServiceOwned(); }))
                return "the keyring service did not come up on the private bus";
            return std::string();
        }

        // By default the process ends when its session bus goes away; ours goes first.
        void keepProcessWhenBusEnds() {
            using BusGet = void* (*)(int, void*, void*);
            using SetExitOnClose = void (*)(void*, int);
            using Unref = void (*)(void*);
            auto busGet = reinterpret_cast<BusGet>(dlsym(RTLD_DEFAULT, "g_bus_get_sync"));
            auto setExit = reinterpret_cast<SetExitOnClose>(
                dlsym(RTLD_DEFAULT, "g_dbus_connection_set_exit_on_close"));
            auto unref = reinterpret_cast<Unref>(dlsym(RTLD_DEFAULT, "g_object_unref"));
            constexpr int kSessionBus = 2;
            if (!bus || !busGet || !setExit || !unref)
                return;
            if (void* connection = busGet(kSessionBus, nullptr, nullptr)) {
                setExit(connection, 0);
                unref(connection);
            }
        }

        brindle::test::TempDir dir;
        brindle::test::ScopedEnv env;
        std::unique_ptr<ChildProcess> bus;
        std::unique_ptr<ChildProcess> keyring;
        std::string skipReason;
    };

    static bool secretServiceOwned() {
        ChildProcess ask({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                          "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                          "string:org.freedesktop.secrets"});
        std::string all;
        for (std::string line = ask.readLine(); !line.empty(); line = ask.readLine())
            all += line;
        ask.wait();
        return all.find("boolean true") != std::string::npos;
    }

    static Session* session;
};

RVKeychainTest::Session* RVKeychainTest::session = nullptr;

TEST_F(RVKeychainTest, StoreReadAndReplace) {
    RVKeychain& keychain = RVKeychain::instance();
    std::string value = "unchanged";
    EXPECT_FALSE(keychain.readValue("BrindleTestKey", value));
    EXPECT_EQ(value, "unchanged");

    ASSERT_TRUE(keychain.storeValue("BrindleTestKey", "first"));
    ASSERT_TRUE(keychain.readValue("BrindleTestKey", value));
    EXPECT_EQ(value, "first");

    ASSERT_TRUE(keychain.storeValue("BrindleTestKey", "second"));
    ASSERT_TRUE(keychain.readValue("BrindleTestKey", value));
    EXPECT_EQ(value, "second");
}

TEST_F(RVKeychainTest, PasswordGoesIntoTheKeyringAndTheLastOneWins) {
    const std::string first = encryptString("first password", RVPassPhrase::get());
    const std::string second = encryptString("second password", RVPassPhrase::get());
    // The stored text only names the entry: it holds no password.
    EXPECT_EQ(first, second);
    EXPECT_EQ(RVString::base64decode(first).find("password"), std::string::npos);
    EXPECT_EQ(decryptString(first, RVPassPhrase::get()), "second password");
    // The entry is the one the program has always used.
    std::string value;
    ASSERT_TRUE(RVKeychain::instance().readValue("KestrixBrindleUser", value));
    EXPECT_EQ(value, "second password");
}

TEST_F(RVKeychainTest, EntryThatIsGoneThrows) {
    try {
        decryptString(RVString::base64encode("rvkeyring:NoSuchEntry"), RVPassPhrase::get());
        ADD_FAILURE() << "a missing entry gave a password";
    } catch (const rv::RVPlatformSpecificException& e) {
        EXPECT_EQ(e.getCode(), 0);
    }
}

// A password saved while no keyring answered stays readable once one does.
TEST_F(RVKeychainTest, CipherTextStaysReadableWithAKeyring) {
    const std::string stored = rv::crypto::encryptStringAES("saved offline", RVPassPhrase::get());
    EXPECT_EQ(decryptString(stored, RVPassPhrase::get()), "saved offline");
}

}  // namespace
