// The keyring for real, without a desktop (tests/support/KeyringSession.h): skipped when its bus and
// keyring service cannot run here.
#include "corelib/crypto/RVKeychain.h"

#include <gtest/gtest.h>

#include <string>

#include "corelib/RVException.h"
#include "corelib/RVString.h"
#include "corelib/crypto/RVCipher.h"
#include "corelib/crypto/RVPassPhrase.h"
#include "tests/support/KeyringSession.h"

namespace {

using rv::RVString;
using rv::crypto::decryptString;
using rv::crypto::encryptString;
using rv::crypto::RVKeychain;
using rv::crypto::RVPassPhrase;

// The process keeps its one connection to the session bus for good, so the bus and the keyring
// service live for the whole suite (under ctest each test case is a process of its own anyway).
class RVKeychainTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { session = new brindle::test::KeyringSession(); }
    static void TearDownTestSuite() {
        delete session;
        session = nullptr;
    }

    void SetUp() override {
        if (!session->skipReason.empty())
            GTEST_SKIP() << session->skipReason;
    }
    void TearDown() override { RVPassPhrase::reset(); }

    static brindle::test::KeyringSession* session;
};

brindle::test::KeyringSession* RVKeychainTest::session = nullptr;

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
