// The desktop keyring as the rest of the program sees it: one process-wide facade over the Secret
// Service binding. Usable from any thread; calls block while the keyring service answers. Nothing
// here throws: a missing keyring, a missing entry or a failing service all come back as false.
#pragma once

#include <string>

namespace rv::crypto {

class RVKeychain {
public:
    static RVKeychain& instance();

    // The keyring library is installed and complete. Whether a keyring service answers is known only
    // when a call is made.
    bool isEnabled() const;
    [[nodiscard]] bool storeValue(const std::string& key, const std::string& value);
    // value is left unchanged on false.
    [[nodiscard]] bool readValue(const std::string& key, std::string& value) const;

private:
    RVKeychain() = default;
};

}  // namespace rv::crypto
