// The Secret Service keyring through libsecret, loaded at run time so that a desktop without it
// still runs. One process-wide instance; its function pointers are written once while it is made
// (thread-safe static initialisation) and only read afterwards, so any thread may call it. The
// calls are the blocking ones and wait for the keyring service. Nothing here throws.
#pragma once

#include <string>

#include "corelib/platform/RVSharedLibrary.h"

namespace rv::crypto::internal {

class RVLibSecretKeyring : public RVSharedLibrary {
public:
    // Made and loaded on the first call; a library installed later is seen at the next start.
    static RVLibSecretKeyring& instance();

    // Loaded, and every symbol we need was found.
    bool isEnabled() const override;

    // Replaces the secret of the entry named key in the default collection.
    [[nodiscard]] bool store(const std::string& key, const std::string& value) const;
    // False on an error or when no entry exists; value is left unchanged then.
    [[nodiscard]] bool lookup(const std::string& key, std::string& value) const;

private:
    RVLibSecretKeyring();
    void resolveAll();

    void* passwordLookup = nullptr;
    void* passwordLookupFinish = nullptr;
    void* passwordStore = nullptr;
    void* passwordStoreFinish = nullptr;
    void* passwordClear = nullptr;
    void* passwordClearFinish = nullptr;
    void* passwordFree = nullptr;
    void* errorGetQuark = nullptr;
    void* passwordLookupSync = nullptr;
    void* passwordStoreSync = nullptr;
    // From glib, which libsecret pulls in: every error a call hands back is ours to free.
    void* errorFree = nullptr;
};

}  // namespace rv::crypto::internal
