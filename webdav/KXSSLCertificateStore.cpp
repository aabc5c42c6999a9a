/*
 * Loads both certificate lists while a store is being built, when no other thread can reach it
 * yet, and then publishes the store through a static pointer. One static mutex guards that pointer
 * and the contents of the published store. The static operations first fetch the pointer with
 * getInstance, which takes and releases the mutex, and then lock it again for their own work. That
 * order matters: std::mutex is not recursive, so calling getInstance with the lock held would
 * deadlock. The shared pointer keeps a store alive for a call still using it after createInstance
 * put another in its place.
 */
#include "webdav/KXSSLCertificateStore.h"

#include <utility>

#include "corelib/RVLog.h"

// Both are constant-initialised, so code that runs during static initialisation can already call
// getInstance.
std::shared_ptr<KXSSLCertificateStore> KXSSLCertificateStore::instance;
std::mutex KXSSLCertificateStore::instanceMutex;

const std::vector<std::string>& KXSSLCertificateStore::defaultBundlePaths() {
    // Built on the first call, which C++ makes thread-safe, and kept until the process ends, so
    // the returned reference stays valid.
    static const std::vector<std::string> paths = {
        "/etc/ssl/certs/ca-certificates.crt",
        "/etc/ssl/certs/ca-bundle.crt",
        "/etc/pki/tls/certs/ca-bundle.crt",
        "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",
    };
    return paths;
}

KXSSLCertificateStore::KXSSLCertificateStore(const std::string& trustedFilePath)
    : KXSSLCertificateStore(trustedFilePath, defaultBundlePaths()) {}

KXSSLCertificateStore::KXSSLCertificateStore(const std::string& trustedFilePath, std::vector<std::string> bundlePaths)
    : trustedFilePath(trustedFilePath), bundlePaths(std::move(bundlePaths)) {
    // Neither list is required: without them only the TLS libraries' own roots are trusted.
    static_cast<void>(loadSystemCertificates());
    static_cast<void>(loadUserCertificates());
}

std::shared_ptr<KXSSLCertificateStore> KXSSLCertificateStore::createInstance(const std::string& trustedFilePath) {
    return createInstance(trustedFilePath, defaultBundlePaths());
}

std::shared_ptr<KXSSLCertificateStore> KXSSLCertificateStore::createInstance(const std::string& trustedFilePath,
                                                                             std::vector<std::string> bundlePaths) {
    // Built before the lock is taken, so reading the bundle and the file does not hold up threads
    // that use the current store.
    auto store = std::make_shared<KXSSLCertificateStore>(trustedFilePath, std::move(bundlePaths));
    const std::lock_guard<std::mutex> lock(instanceMutex);
    instance = store;
    return store;
}

std::shared_ptr<KXSSLCertificateStore> KXSSLCertificateStore::getInstance() {
    const std::lock_guard<std::mutex> lock(instanceMutex);
    // Here the store is built under the lock, so two threads that arrive first together cannot
    // each make one.
    if (!instance)
        instance = std::make_shared<KXSSLCertificateStore>(std::string());
    return instance;
}

std::vector<KXSSLCertificate> KXSSLCertificateStore::getSystemCertificates() {
    const auto store = getInstance();
    const std::lock_guard<std::mutex> lock(instanceMutex);
    return std::vector<KXSSLCertificate>(store->systemCertificates.begin(), store->systemCertificates.end());
}

std::map<std::string, KXSSLCertificate> KXSSLCertificateStore::getUserCertificates() {
    const auto store = getInstance();
    const std::lock_guard<std::mutex> lock(instanceMutex);
    return store->userCertificates;
}

bool KXSSLCertificateStore::isUserCertificateTrusted(const std::string& host, const KXSSLCertificate& certificate) {
    const auto store = getInstance();
    const std::lock_guard<std::mutex> lock(instanceMutex);
    // Using find instead of operator[] keeps a question about an unknown host from adding an
    // entry.
    const auto entry = store->userCertificates.find(host);
    return entry != store->userCertificates.end() && !certificate.empty() && entry->second == certificate;
}

bool KXSSLCertificateStore::addUserCertificate(const std::string& host, const KXSSLCertificate& certificate) {
    // Checked before getInstance, so a refused call neither builds a store nor touches the file.
    if (!KXSSLCertificate::isStorableHost(host) || certificate.empty()) {
        RV_LOG_ERROR("Refused to trust a certificate for the host '{0}'\n", host);
        return false;
    }
    const auto store = getInstance();
    const std::lock_guard<std::mutex> lock(instanceMutex);
    store->userCertificates[host] = certificate;
    // Written under the lock, so two additions never interleave in the file.
    return store->storeUserCertificates();
}

bool KXSSLCertificateStore::loadSystemCertificates() {
    for (const std::string& path : bundlePaths) {
        std::vector<KXSSLCertificate> read;
        // A file that reads well but holds no certificate counts as unusable, and the next path is
        // tried. The first usable one ends the search, so one call does not merge bundles.
        if (KXSSLCertificate::readX509CertFile(path, read) && !read.empty()) {
            for (const KXSSLCertificate& certificate : read)
                loadSystemCertificate(certificate);
            return true;
        }
    }
    return false;
}

void KXSSLCertificateStore::loadSystemCertificate(const KXSSLCertificate& certificate) {
    systemCertificates.insert(certificate);
}

void KXSSLCertificateStore::loadSystemCertificate(const unsigned char* der, size_t count) {
    loadSystemCertificate(KXSSLCertificate(der, count));
}

bool KXSSLCertificateStore::loadUserCertificates() {
    if (trustedFilePath.empty())
        return false;
    std::map<std::string, KXSSLCertificate> read;
    if (!KXSSLCertificate::readX509DomainCertFile(trustedFilePath, read))
        return false;
    userCertificates = std::move(read);
    return true;
}

bool KXSSLCertificateStore::storeUserCertificates() {
    if (trustedFilePath.empty())
        return false;
    return KXSSLCertificate::writeX509DomainCertFile(trustedFilePath, userCertificates);
}

namespace kx::ssl {

bool addUserCertificate(const std::string& host, const KXSSLCertificate& certificate) {
    return KXSSLCertificateStore::addUserCertificate(host, certificate);
}

}  // namespace kx::ssl
