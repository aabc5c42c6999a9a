// The one process-wide list of server certificates trusted beyond the TLS libraries' defaults: the
// system root certificates (read once from the first usable CA bundle) and the certificates the user
// accepted, one per host, kept in the trusted-certificate file. Trust is always asked for a host: a
// certificate accepted for one host says nothing about another. All static operations are safe from
// any thread; they hand out copies, never references into the store.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "webdav/KXSSLCertificate.h"

class KXSSLCertificateStore {
public:
    // The operating system's CA bundles, in the order they are tried.
    static const std::vector<std::string>& defaultBundlePaths();

    // Reads the system certificates from the first of `bundlePaths` that yields one, then the
    // trusted-certificate file at `trustedFilePath` (none when empty). Failures only leave lists empty.
    explicit KXSSLCertificateStore(const std::string& trustedFilePath);
    KXSSLCertificateStore(const std::string& trustedFilePath, std::vector<std::string> bundlePaths);
    KXSSLCertificateStore(const KXSSLCertificateStore&) = delete;
    KXSSLCertificateStore& operator=(const KXSSLCertificateStore&) = delete;

    // Replaces the process-wide store for all later callers; holders of the old one keep it.
    static std::shared_ptr<KXSSLCertificateStore> createInstance(const std::string& trustedFilePath);
    static std::shared_ptr<KXSSLCertificateStore> createInstance(const std::string& trustedFilePath,
                                                                 std::vector<std::string> bundlePaths);
    // The process-wide store; the first call without one builds a store with the default bundles and
    // no file.
    static std::shared_ptr<KXSSLCertificateStore> getInstance();

    // In set order.
    static std::vector<KXSSLCertificate> getSystemCertificates();
    static std::map<std::string, KXSSLCertificate> getUserCertificates();
    // True when the user accepted exactly this certificate (same DER) for this host.
    static bool isUserCertificateTrusted(const std::string& host, const KXSSLCertificate& certificate);
    // Trusts the certificate for the host from now on and rewrites the file. True when the file was
    // stored; the certificate is trusted for this run either way. A host the file cannot hold
    // (KXSSLCertificate::isStorableHost) or an empty certificate is refused (false, nothing changes).
    [[nodiscard]] static bool addUserCertificate(const std::string& host, const KXSSLCertificate& certificate);

    [[nodiscard]] bool loadSystemCertificates();
    void loadSystemCertificate(const KXSSLCertificate& certificate);
    void loadSystemCertificate(const unsigned char* der, size_t count);
    // Replaces the user list by the file's entries when the file reads without error; otherwise
    // keeps the list and nothing of the file.
    [[nodiscard]] bool loadUserCertificates();
    // False for a store without a file and when the file could not be written.
    [[nodiscard]] bool storeUserCertificates();

private:
    const std::string trustedFilePath;
    const std::vector<std::string> bundlePaths;
    std::set<KXSSLCertificate> systemCertificates;  // filled by construction only
    std::map<std::string, KXSSLCertificate> userCertificates;  // guarded by instanceMutex once shared

    static std::shared_ptr<KXSSLCertificateStore> instance;  // guarded by instanceMutex
    static std::mutex instanceMutex;
};

namespace kx::ssl {

// KXSSLCertificateStore::addUserCertificate.
[[nodiscard]] bool addUserCertificate(const std::string& host, const KXSSLCertificate& certificate);

}  // namespace kx::ssl
