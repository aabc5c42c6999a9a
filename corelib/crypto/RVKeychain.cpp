/*
 * Forwards keychain calls to the shared RVLibSecretKeyring instance and passes its answers back
 * unchanged, so a false result is left to the caller to handle.
 */
#include "corelib/crypto/RVKeychain.h"

#include "corelib/crypto/internal/RVLibSecretKeyring.h"

namespace rv::crypto {

using internal::RVLibSecretKeyring;

// Built on the first call; C++ makes this initialisation thread-safe.
RVKeychain& RVKeychain::instance() {
    static RVKeychain keychain;
    return keychain;
}

bool RVKeychain::isEnabled() const { return RVLibSecretKeyring::instance().isEnabled(); }

bool RVKeychain::storeValue(const std::string& key, const std::string& value) {
    return RVLibSecretKeyring::instance().store(key, value);
}

bool RVKeychain::readValue(const std::string& key, std::string& value) const {
    return RVLibSecretKeyring::instance().lookup(key, value);
}

}  // namespace rv::crypto
