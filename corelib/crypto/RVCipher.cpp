/*
 * Turns a password into a base64 text for storage and back. encryptString first tries the keyring
 * and then stores only the entry's name; when the keyring is off or refuses, the password itself
 * is enciphered. A scheme prefix, added before base64, tells decryptString which way to undo. Key
 * and IV are rebuilt from the pass phrase on each call and are not stored with the cipher text, so
 * reading it back needs the same pass phrase and the same mix tables.
 */
#include "corelib/crypto/RVCipher.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <array>
#include <climits>
#include <cstdint>
#include <memory>
#include <stdexcept>

#include "corelib/RVException.h"
#include "corelib/RVLog.h"
#include "corelib/RVString.h"
#include "corelib/crypto/RVKeychain.h"

namespace rv::crypto {

namespace {

constexpr size_t kKeySize = 32;    // bytes, AES-256
constexpr size_t kIvSize = 16;     // bytes
constexpr size_t kBlockSize = 16;  // bytes, the AES block: the most padding can add or remove

// The keyring entry that holds the password.
constexpr const char kKeyringKey[] = "KestrixBrindleUser";

// The first bytes of every stored value (before base64) name how the rest is to be read.
constexpr std::string_view kKeyringScheme = "rvkeyring:";
// Neither prefix begins the other, so decryptString may test them in either order. Both belong to
// the stored format: after a change here, texts written earlier are refused.
constexpr std::string_view kCipherScheme = "rvaes256:";

// Part of the stored format like the prefixes: with a byte changed here or in kIvMix, the pass
// phrase gives another key or IV, and earlier cipher texts no longer give back their password.
constexpr std::array<uint8_t, kKeySize> kKeyMix = {
    0x5c, 0x1e, 0xa7, 0x39, 0xd2, 0x84, 0x0b, 0x6f, 0xe3, 0x47, 0x92, 0x2d, 0xb8, 0x71, 0x0e, 0xc5,
    0x3a, 0x9f, 0x66, 0x14, 0xeb, 0x58, 0xa1, 0x07, 0x7c, 0xd9, 0x30, 0x8e, 0x45, 0xf2, 0x1b, 0xb6};
constexpr std::array<uint8_t, kIvSize> kIvMix = {0x91, 0x2e, 0x74, 0xc8, 0x0d, 0x5b, 0xe6, 0x33,
                                                 0xaf, 0x17, 0x6a, 0xd4, 0x48, 0xbc, 0x02, 0x7f};

constexpr const char kKeychainUsed[] = "UNIX Keychain is used\n";
constexpr const char kKeychainMissing[] =
    "UNIX Keychain is not supported (maybe libsecret-1.so.0 is missing). Using default.\n";

// Key and IV of one call; wiped when the call ends, however it ends.
struct KeyMaterial {
    std::array<unsigned char, kKeySize> key{};
    std::array<unsigned char, kIvSize> iv{};

    explicit KeyMaterial(const std::string& passPhrase) {
        // The loops below take the index modulo the length, which must not be zero.
        if (passPhrase.empty())
            throw RVInvalidArgumentException("The pass phrase must not be empty", 0);
        // A pass phrase shorter than the key repeats: with "abc", key[0] is 0x61 ^ 0x5c = 0x3d,
        // and key[3] takes 'a' again, 0x61 ^ 0x39 = 0x58.
        for (size_t i = 0; i < kKeySize; ++i)
            key[i] = static_cast<unsigned char>(passPhrase[i % passPhrase.size()]) ^ kKeyMix[i];
        for (size_t i = 0; i < kIvSize; ++i)
            iv[i] = static_cast<unsigned char>(passPhrase[i % passPhrase.size()]) ^ kIvMix[i];
    }
    ~KeyMaterial() {
        // A plain memset just before destruction may be optimised away; OPENSSL_cleanse is not.
        OPENSSL_cleanse(key.data(), key.size());
        OPENSSL_cleanse(iv.data(), iv.size());
    }
    KeyMaterial(const KeyMaterial&) = delete;
    KeyMaterial& operator=(const KeyMaterial&) = delete;
};

// Wipes a buffer that held plain text when it goes, so a failed call leaves no copy behind.
struct WipeOnExit {
    // A reference, so the guard must be declared after its string: it is then destroyed first,
    // while the bytes still exist.
    std::string& buffer;
    ~WipeOnExit() {
        if (!buffer.empty())
            OPENSSL_cleanse(buffer.data(), buffer.size());
    }
};

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

CipherContext newContext() {
    CipherContext context(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!context)
        throw std::runtime_error("EVP_CIPHER_CTX_new failed");
    return context;
}

// EVP lengths are ints; refuse what would not fit with a block of padding added.
int checkedLength(size_t length) {
    // The block is subtracted from the limit because adding it to length could wrap. The largest
    // length let through is 2147483647 - 16 = 2147483631.
    if (length > static_cast<size_t>(INT_MAX) - kBlockSize) {
        RV_LOG_ERROR("Stored secret is too long to be read\n");
        throw RVPlatformSpecificException(0);
    }
    return static_cast<int>(length);
}

std::string encipher(const std::string& plain, const std::string& passPhrase) {
    const KeyMaterial material(passPhrase);
    const int plainLength = checkedLength(plain.size());
    CipherContext context = newContext();
    if (EVP_EncryptInit_ex(context.get(), EVP_aes_256_cbc(), nullptr, material.key.data(),
                           material.iv.data()) != 1)
        throw std::runtime_error("EVP_EncryptInit_ex failed");

    // Padding adds 1 to 16 bytes, hence the extra block. For 20 plain bytes out starts at 36;
    // Update writes 16, Final writes the padded last block of 16, and resize leaves 32.
    std::string out(plain.size() + kBlockSize, '\0');
    auto* outBytes = reinterpret_cast<unsigned char*>(out.data());
    int written = 0;
    if (EVP_EncryptUpdate(context.get(), outBytes, &written,
                          reinterpret_cast<const unsigned char*>(plain.data()), plainLength) != 1)
        throw std::runtime_error("EVP_EncryptUpdate failed");
    int finalWritten = 0;
    if (EVP_EncryptFinal_ex(context.get(), outBytes + written, &finalWritten) != 1)
        throw std::runtime_error("EVP_EncryptFinal_ex failed");
    out.resize(static_cast<size_t>(written) + static_cast<size_t>(finalWritten));
    return out;
}

std::string decipher(std::string_view cipherText, const std::string& passPhrase) {
    const KeyMaterial material(passPhrase);
    const int cipherLength = checkedLength(cipherText.size());
    CipherContext context = newContext();
    if (EVP_DecryptInit_ex(context.get(), EVP_aes_256_cbc(), nullptr, material.key.data(),
                           material.iv.data()) != 1)
        throw std::runtime_error("EVP_DecryptInit_ex failed");

    // Update may write up to one block more than it is given.
    std::string out(cipherText.size() + kBlockSize, '\0');
    // Update has already written plain text by the time Final can fail, so the guard must stand
    // before both.
    WipeOnExit wipe{out};
    auto* outBytes = reinterpret_cast<unsigned char*>(out.data());
    int written = 0;
    if (EVP_DecryptUpdate(context.get(), outBytes, &written,
                          reinterpret_cast<const unsigned char*>(cipherText.data()), cipherLength) != 1)
        throw std::runtime_error("EVP_DecryptUpdate failed");
    // Update holds back the last block, since only Final checks and strips its padding: the 32
    // cipher bytes of a 20-byte password come out as 16 and then 4.
    int finalWritten = 0;
    if (EVP_DecryptFinal_ex(context.get(), outBytes + written, &finalWritten) != 1) {
        // Another pass phrase, or a cut or altered text: there is no password to hand on.
        RV_LOG_ERROR("Stored secret cannot be deciphered\n");
        throw RVPlatformSpecificException(0);
    }
    // Copies the plain bytes into the result before the guard wipes out. Returning out itself
    // could make it the result object, and the caller would get wiped bytes.
    return std::string(out.data(), static_cast<size_t>(written) + static_cast<size_t>(finalWritten));
}

// Translates the decoder's exception, so that bad base64 reaches callers as the same type as other
// unreadable texts.
std::string decodeStored(const std::string& stored) {
    try {
        return RVString::base64decode(stored);
    } catch (const RVInvalidArgumentException&) {
        RV_LOG_ERROR("Stored secret is not base64 text\n");
        throw RVPlatformSpecificException(0);
    }
}

bool hasScheme(std::string_view decoded, std::string_view scheme) {
    return RVString::startsWith(decoded, scheme);
}

std::string readCipherScheme(std::string_view decoded, const std::string& passPhrase) {
    if (!hasScheme(decoded, kCipherScheme)) {
        RV_LOG_ERROR("Stored secret is not of the cipher scheme\n");
        throw RVPlatformSpecificException(0);
    }
    return decipher(decoded.substr(kCipherScheme.size()), passPhrase);
}

std::string readKeyringScheme(std::string_view decoded) {
    // The entry name comes from the stored text, not from kKeyringKey, so a text naming another
    // entry is looked up under that name.
    const std::string key(decoded.substr(kKeyringScheme.size()));
    RVKeychain& keychain = RVKeychain::instance();
    if (!keychain.isEnabled()) {
        RV_LOG_ERROR("Stored secret is kept in a keyring, but no keyring library is available\n");
        throw RVPlatformSpecificException(0);
    }
    RV_LOG_INFO(kKeychainUsed);
    std::string value;
    if (!keychain.readValue(key, value)) {
        RV_LOG_ERROR("Stored secret is not found in the keyring\n");
        throw RVPlatformSpecificException(0);
    }
    return value;
}

}  // namespace

std::string encryptStringAES(const std::string& plain, const std::string& passPhrase) {
    std::string inner(kCipherScheme);
    inner += encipher(plain, passPhrase);
    return RVString::base64encode(inner);
}

std::string decryptStringAES(const std::string& stored, const std::string& passPhrase) {
    return readCipherScheme(decodeStored(stored), passPhrase);
}

std::string encryptString(const std::string& plain, const std::string& passPhrase) {
    // An empty stored value stands for no password; a cipher text of "" would read as one that
    // cannot be deciphered.
    if (plain.empty())
        return std::string();
    RVKeychain& keychain = RVKeychain::instance();
    if (keychain.isEnabled()) {
        RV_LOG_INFO(kKeychainUsed);
        // The stored text only names the entry, which is fixed, so each call that succeeds here
        // returns the same text. The pass phrase plays no part on this path.
        if (keychain.storeValue(kKeyringKey, plain)) {
            std::string inner(kKeyringScheme);
            inner += kKeyringKey;
            return RVString::base64encode(inner);
        }
        // No session bus or no keyring service: the password must still be kept.
        RV_LOG_INFO("UNIX Keychain cannot store the secret. Using default.\n");
    } else {
        RV_LOG_INFO(kKeychainMissing);
    }
    // Reached when the keyring is off or refused the value; only from here on does an empty pass
    // phrase throw.
    return encryptStringAES(plain, passPhrase);
}

std::string decryptString(const std::string& stored, const std::string& passPhrase) {
    if (stored.empty())
        return std::string();
    const std::string decoded = decodeStored(stored);
    if (hasScheme(decoded, kKeyringScheme))
        return readKeyringScheme(decoded);
    // The prefix decides, not the present keyring: a cipher text is read with the pass phrase
    // either way, and a missing keyring is merely logged.
    if (hasScheme(decoded, kCipherScheme)) {
        if (!RVKeychain::instance().isEnabled())
            RV_LOG_INFO(kKeychainMissing);
        return readCipherScheme(decoded, passPhrase);
    }
    RV_LOG_ERROR("Stored secret names no known scheme\n");
    throw RVPlatformSpecificException(0);
}

}  // namespace rv::crypto
