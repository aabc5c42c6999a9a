#include "corelib/crypto/RVCipher.h"

#include <gtest/gtest.h>

#include <string>

#include "corelib/RVException.h"
#include "corelib/RVString.h"
#include "corelib/crypto/RVKeychain.h"
#include "corelib/crypto/RVPassPhrase.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/StdoutCapture.h"
#include "tests/support/TempDir.h"

namespace {

using rv::RVString;
using rv::crypto::decryptString;
using rv::crypto::decryptStringAES;
using rv::crypto::encryptString;
using rv::crypto::encryptStringAES;
using rv::crypto::RVPassPhrase;

constexpr char kPhrase[] = "Quorvel Plinthmark";

// No session bus answers, so the keyring library (if installed) cannot store anything and the real
// user's keyring is never reached.
class RVCipherTest : public ::testing::Test {
protected:
    void SetUp() override {
        env.set("HOME", dir.str());
        env.set("XDG_RUNTIME_DIR", dir.str());
        env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + dir.str() + "no-bus");
        env.unset("DISPLAY");
    }
    void TearDown() override { RVPassPhrase::reset(); }

    static void expectUnreadable(const std::string& stored, const std::string& phrase = kPhrase) {
        try {
            const std::string value = decryptString(stored, phrase);
            ADD_FAILURE() << "decrypted to " << value.size() << " bytes";
        } catch (const rv::RVPlatformSpecificException& e) {
            EXPECT_EQ(e.getCode(), 0);
        }
    }

    brindle::test::TempDir dir;
    brindle::test::ScopedEnv env;
};

struct RoundTrip {
    const char* name;
    std::string plain;
};

class RVCipherRoundTripTest : public RVCipherTest, public ::testing::WithParamInterface<RoundTrip> {};

TEST_P(RVCipherRoundTripTest, GivesBackThePlainText) {
    const std::string& plain = GetParam().plain;
    const std::string stored = encryptString(plain, kPhrase);
    EXPECT_NE(stored.find_first_not_of(
                  "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
              0u);
    EXPECT_EQ(decryptString(stored, kPhrase), plain);
    EXPECT_EQ(decryptStringAES(encryptStringAES(plain, kPhrase), kPhrase), plain);
    // The scheme-less functions write what the full ones read.
    EXPECT_EQ(decryptString(encryptStringAES(plain, kPhrase), kPhrase), plain);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, RVCipherRoundTripTest,
    ::testing::Values(RoundTrip{"Empty", ""}, RoundTrip{"Short", "secret"},
                      RoundTrip{"OneBlockLessOne", std::string(15, 'x')},
                      RoundTrip{"ExactlyOneBlock", std::string(16, 'y')},
                      RoundTrip{"OneBlockAndOne", std::string(17, 'z')},
                      RoundTrip{"Long", std::string(4096, 'p')},
                      RoundTrip{"Utf8", "p\xC3\xA4ssw\xC3\xB6rd \xE2\x82\xAC"},
                      RoundTrip{"EmbeddedNul", std::string("a\0b\0c", 5)},
                      RoundTrip{"Braces", "{0}{{}}"}),
    [](const ::testing::TestParamInfo<RoundTrip>& info) { return std::string(info.param.name); });

TEST_F(RVCipherTest, EmptyStoredTextIsTheEmptyPasswordWithoutLogLine) {
    brindle::test::StdoutCapture capture;
    EXPECT_EQ(decryptString("", kPhrase), "");
    EXPECT_EQ(decryptString("", "any other phrase"), "");
    EXPECT_EQ(capture.finish(), "");
}

// The empty stored value means "no password": storing "" must give it, not a cipher of "".
TEST_F(RVCipherTest, EmptyPasswordIsStoredAsTheEmptyText) {
    brindle::test::StdoutCapture capture;
    EXPECT_EQ(encryptString("", kPhrase), "");
    EXPECT_EQ(capture.finish(), "");
}

TEST_F(RVCipherTest, EmptyPlainTextIsOnePaddingBlock) {
    const std::string decoded = RVString::base64decode(encryptStringAES("", kPhrase));
    // The scheme name up to its colon, then exactly one cipher block.
    ASSERT_GT(decoded.size(), 17u);
    EXPECT_EQ(decoded.find(':'), decoded.size() - 17);
    const std::string longer = RVString::base64decode(encryptStringAES(std::string(16, 'a'), kPhrase));
    EXPECT_EQ(longer.size(), decoded.size() + 16);
}

TEST_F(RVCipherTest, WithoutBusTheCipherIsUsedAndSaid) {
    brindle::test::StdoutCapture capture;
    const std::string stored = encryptString("hunter2", kPhrase);
    EXPECT_EQ(decryptString(stored, kPhrase), "hunter2");
    const std::string log = capture.finish();
    // With the keyring library present, the failed store falls back to the cipher instead of throwing.
    const std::string expected = rv::crypto::RVKeychain::instance().isEnabled()
                                     ? "UNIX Keychain cannot store the secret. Using default."
                                     : "UNIX Keychain is not supported (maybe libsecret-1.so.0 is missing). Using default.";
    EXPECT_NE(log.find(expected), std::string::npos) << log;
    // Neither the password nor the pass phrase is ever logged.
    EXPECT_EQ(log.find("hunter2"), std::string::npos);
    EXPECT_EQ(log.find(kPhrase), std::string::npos);
}

TEST_F(RVCipherTest, ValueOfAnotherPassPhraseThrows) {
    const std::string stored = encryptString("the password", "another phrase");
    expectUnreadable(stored);
    EXPECT_EQ(decryptString(stored, "another phrase"), "the password");
}

// Each damaged form must throw, never hand on an empty or garbled password.
TEST_F(RVCipherTest, DamagedValuesThrow) {
    // 20 bytes: two blocks, the second ends in 12 bytes of padding value 0x0c.
    const std::string stored = encryptStringAES(std::string(20, 'q'), kPhrase);
    const std::string decoded = RVString::base64decode(stored);
    ASSERT_EQ(decoded.size() % 16, decoded.size() - 32);

    struct Damage {
        const char* name;
        std::string stored;
    };
    std::string flipped = decoded;
    // The last byte of the first block is XORed into the padding byte of the second.
    flipped[decoded.size() - 17] = static_cast<char>(flipped[decoded.size() - 17] ^ 0x80);
    const Damage damages[] = {
        {"last byte cut", RVString::base64encode(decoded.substr(0, decoded.size() - 1))},
        {"last block cut", RVString::base64encode(decoded.substr(0, decoded.size() - 16))},
        {"scheme only", RVString::base64encode(decoded.substr(0, decoded.size() - 32))},
        {"padding tampered", RVString::base64encode(flipped)},
        {"not base64", "@@not base64@@"},
        {"base64 cut", stored.substr(0, stored.size() - 3)},
        {"no scheme", RVString::base64encode(decoded.substr(decoded.size() - 32))},
        {"unknown scheme", RVString::base64encode("rvother:" + decoded.substr(decoded.size() - 32))},
    };
    for (const Damage& damage : damages) {
        SCOPED_TRACE(damage.name);
        expectUnreadable(damage.stored);
    }
}

// Another spelling of the stored bytes is not what we wrote: text after the padding, or bits the
// bytes do not use, make the value unreadable like any other damage.
TEST_F(RVCipherTest, NonCanonicalBase64Throws) {
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    int variants = 0;
    for (const size_t length : {size_t{1}, size_t{17}, size_t{33}}) {
        const std::string stored = encryptStringAES(std::string(length, 'q'), kPhrase);
        const size_t pads = stored.size() - stored.find_last_not_of('=') - 1;
        if (pads == 0)
            continue;
        const size_t last = stored.size() - pads - 1;
        const size_t unusedBits = pads == 2 ? 0x0F : 0x03;
        std::string unusedSet = stored;
        unusedSet[last] = alphabet[alphabet.find(stored[last]) | unusedBits];
        SCOPED_TRACE(stored);
        expectUnreadable(unusedSet);
        ++variants;
        if (pads == 2) {
            expectUnreadable(stored.substr(0, stored.size() - 1) + "A");
            ++variants;
        }
    }
    EXPECT_GT(variants, 0) << "no stored value had padding";
}

TEST_F(RVCipherTest, CipherReaderRefusesOtherSchemes) {
    EXPECT_THROW(decryptStringAES(RVString::base64encode("rvkeyring:KestrixBrindleUser"), kPhrase),
                 rv::RVPlatformSpecificException);
    EXPECT_THROW(decryptStringAES("", kPhrase), rv::RVPlatformSpecificException);
}

// Without a bus the keyring cannot answer: a keyring reference must not come back as a password.
TEST_F(RVCipherTest, KeyringReferenceWithoutKeyringThrows) {
    expectUnreadable(RVString::base64encode("rvkeyring:KestrixBrindleUser"));
}

TEST_F(RVCipherTest, EmptyPassPhraseIsRefused) {
    EXPECT_THROW(encryptStringAES("x", ""), rv::RVInvalidArgumentException);
    EXPECT_THROW(decryptStringAES(encryptStringAES("x", kPhrase), ""), rv::RVInvalidArgumentException);
}

TEST_F(RVCipherTest, PassPhraseIsASettingWithTheBuiltInDefault) {
    EXPECT_EQ(RVPassPhrase::get(), kPhrase);
    const std::string written = encryptString("pw", RVPassPhrase::get());

    RVPassPhrase::set("a phrase of our own");
    EXPECT_EQ(RVPassPhrase::get(), "a phrase of our own");
    expectUnreadable(written, RVPassPhrase::get());
    EXPECT_EQ(decryptString(encryptString("pw2", RVPassPhrase::get()), RVPassPhrase::get()), "pw2");

    EXPECT_THROW(RVPassPhrase::set(""), rv::RVInvalidArgumentException);
    EXPECT_EQ(RVPassPhrase::get(), "a phrase of our own");

    RVPassPhrase::reset();
    EXPECT_EQ(decryptString(written, RVPassPhrase::get()), "pw");
}

}  // namespace
