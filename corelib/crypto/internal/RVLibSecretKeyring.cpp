/*
 * Stores and looks up secrets through libsecret functions found by name at run time. The single
 * instance opens the library and resolves its symbols while it is constructed; store and lookup
 * then test isEnabled, turn the raw pointers back into typed functions and make one blocking call
 * each. Both pass the same schema and key attribute, which is how a lookup finds what a store
 * wrote, and both hand errors to one helper that logs and frees them.
 */
#include "corelib/crypto/internal/RVLibSecretKeyring.h"

// Only the types and constants are taken from the header; the library itself is opened at run time.
#include <libsecret/secret.h>

#include <dlfcn.h>

#include <cstring>

#include "corelib/RVLog.h"

namespace rv::crypto::internal {

namespace {

constexpr const char kLibraryBaseName[] = "secret-1";
constexpr const char kLibraryVersion[] = "0";
// With SECRET_SCHEMA_NONE libsecret matches entries by schema name as well as by attributes, so
// changing this name or kKeyAttribute makes entries already stored impossible to find.
constexpr const char kSchemaName[] = "tarq.ravik.runtime.keychain";
constexpr const char kKeyAttribute[] = "key";
constexpr const char kCollection[] = "default";

using PasswordStoreSync = gboolean (*)(const SecretSchema*, const gchar*, const gchar*, const gchar*,
                                       GCancellable*, GError**, ...);
using PasswordLookupSync = gchar* (*)(const SecretSchema*, GCancellable*, GError**, ...);
using PasswordFree = void (*)(gchar*);
using ErrorFree = void (*)(GError*);

// Turns a looked-up data pointer into a function pointer by copying its bytes; the assertion keeps
// the copy from reading past symbol. Function must match the library's real signature, which
// nothing here can check.
template <class Function>
Function as(void* symbol) {
    Function function;
    static_assert(sizeof function == sizeof symbol, "function and data pointers differ in size");
    std::memcpy(&function, &symbol, sizeof function);
    return function;
}

}  // namespace

const SecretSchema* rvGetKeychainSchema() {
    static const SecretSchema schema = [] {
        SecretSchema made{};
        made.name = kSchemaName;
        made.flags = SECRET_SCHEMA_NONE;
        made.attributes[0].name = kKeyAttribute;
        made.attributes[0].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
        return made;  // the zeroed rest ends the attribute list
    }();
    return &schema;
}

RVLibSecretKeyring& RVLibSecretKeyring::instance() {
    static RVLibSecretKeyring keyring;
    return keyring;
}

// Kept mapped at exit: the bus connection's worker thread (from the libraries libsecret pulls in)
// outlives us and would run unmapped code if they were unloaded under it.
RVLibSecretKeyring::RVLibSecretKeyring()
    : RVSharedLibrary(kLibraryBaseName, kLibraryVersion, RTLD_NODELETE) {
    if (load())
        resolveAll();
}

void RVLibSecretKeyring::resolveAll() {
    passwordLookup = resolve("secret_password_lookup");
    passwordLookupFinish = resolve("secret_password_lookup_finish");
    passwordStore = resolve("secret_password_store");
    passwordStoreFinish = resolve("secret_password_store_finish");
    passwordClear = resolve("secret_password_clear");
    passwordClearFinish = resolve("secret_password_clear_finish");
    passwordFree = resolve("secret_password_free");
    errorGetQuark = resolve("secret_error_get_quark");
    passwordLookupSync = resolve("secret_password_lookup_sync");
    passwordStoreSync = resolve("secret_password_store_sync");
    errorFree = resolve("g_error_free");
}

// One missing symbol disables the whole keyring, including symbols that store and lookup do not
// call themselves.
bool RVLibSecretKeyring::isEnabled() const {
    return isLoaded() && passwordLookup && passwordLookupFinish && passwordStore && passwordStoreFinish &&
           passwordClear && passwordClearFinish && passwordFree && errorGetQuark && passwordLookupSync &&
           passwordStoreSync && errorFree;
}

namespace {

// Logs why a keyring call failed (the service's message holds no secret) and frees the error.
void consumeError(GError* error, ErrorFree errorFree, const char* call) {
    if (error == nullptr)
        return;
    RV_LOG_ERROR("{0} failed: {1}\n", std::string(call),
                 std::string(error->message != nullptr ? error->message : ""));
    // Freed last, because the message logged above belongs to the error.
    errorFree(error);
}

}  // namespace

bool RVLibSecretKeyring::store(const std::string& key, const std::string& value) const {
    if (!isEnabled())
        return false;
    GError* error = nullptr;
    // The key is passed twice: first as the entry's label, then as the value of the key attribute
    // that lookup searches by. The attribute pairs are variadic and end at the null char pointer;
    // without it the library would read past the arguments.
    const gboolean stored = as<PasswordStoreSync>(passwordStoreSync)(
        rvGetKeychainSchema(), kCollection, key.c_str(), value.c_str(), nullptr, &error, kKeyAttribute,
        key.c_str(), static_cast<const char*>(nullptr));
    // Noted before consumeError, which frees the error.
    const bool failed = error != nullptr;
    consumeError(error, as<ErrorFree>(errorFree), "secret_password_store_sync");
    return stored && !failed;
}

bool RVLibSecretKeyring::lookup(const std::string& key, std::string& value) const {
    if (!isEnabled())
        return false;
    GError* error = nullptr;
    gchar* found = as<PasswordLookupSync>(passwordLookupSync)(rvGetKeychainSchema(), nullptr, &error,
                                                               kKeyAttribute, key.c_str(),
                                                               static_cast<const char*>(nullptr));
    const bool failed = error != nullptr;
    consumeError(error, as<ErrorFree>(errorFree), "secret_password_lookup_sync");
    // Without an error, null means that no entry matches; either way there is no buffer to free.
    if (found == nullptr)
        return false;
    // Copied while the library's buffer still exists; if an error was set, value stays untouched
    // but the buffer is freed all the same.
    if (!failed)
        value = found;
    // Wipes the secret as it frees it.
    as<PasswordFree>(passwordFree)(found);
    return !failed;
}

}  // namespace rv::crypto::internal
