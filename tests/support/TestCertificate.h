// Certificates a test makes for itself with OpenSSL: a self-signed one (a CA or a lone server leaf)
// or one issued by another TestCertificate, for a host name given as common name and DNS name. EC
// P-256 keys, so making one costs a millisecond. Failures are test failures (ADD_FAILURE), never
// exceptions.
#pragma once

#include <gtest/gtest.h>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>

namespace brindle::test {

// Both constructors end in make(), which generates a key, fills in an X509, adds the extensions
// and signs the result with the object's own key or the issuer's. The object owns the key and
// certificate from then on; the accessors lend them out, turn them into PEM text or read the
// validity back. The issuer is used only while the constructor runs, so it need not outlive what
// it signed. A failed step does not stop construction: the object then exists with a null or
// unfinished certificate, and the test carries the recorded failure.
class TestCertificate {
public:
    struct Options {
        std::string host = "localhost";
        // neon's readable name shows the organisation, not the common name.
        std::string organisation = "Brindle Test";
        // Validity relative to now, in seconds.
        long notBeforeOffset = -3600;
        // With both defaults the certificate is valid from an hour ago until a day from now. A
        // negative value makes one that has already expired: -60 ends it a minute ago.
        long notAfterOffset = 24 * 3600;
        bool isCA = false;
        // Two certificates of one issuer share this serial unless the test sets it.
        long serial = 1;
    };

    // Self-signed.
    explicit TestCertificate(const Options& options) { make(options, nullptr); }
    // Issued (signed) by `issuer`.
    TestCertificate(const Options& options, const TestCertificate& issuer) { make(options, &issuer); }
    TestCertificate(const TestCertificate&) = delete;
    TestCertificate& operator=(const TestCertificate&) = delete;

    // Borrowed: the pointer stays owned by this object and must be neither freed nor used after it
    // is gone.
    X509* x509() const { return certificate_.get(); }
    EVP_PKEY* key() const { return key_.get(); }

    std::string pem() const {
        // The deleter frees the BIO on each way out, the failure return included.
        std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
        if (!bio || PEM_write_bio_X509(bio.get(), certificate_.get()) != 1) {
            ADD_FAILURE() << "cannot write PEM";
            return std::string();
        }
        char* data = nullptr;
        // The pointer leads into the BIO's own buffer, which has no terminating zero and goes with
        // the BIO, so the text is copied by its length before returning.
        const long length = BIO_get_mem_data(bio.get(), &data);
        return std::string(data, static_cast<size_t>(length));
    }

    std::string keyPem() const {
        std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
        // With no cipher and no password the key is written unencrypted and loads without a
        // passphrase.
        if (!bio || PEM_write_bio_PrivateKey(bio.get(), key_.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
            ADD_FAILURE() << "cannot write the key";
            return std::string();
        }
        char* data = nullptr;
        const long length = BIO_get_mem_data(bio.get(), &data);
        return std::string(data, static_cast<size_t>(length));
    }

    // The validity as OpenSSL converts it.
    std::tm notBefore() const { return toTm(X509_get0_notBefore(certificate_.get())); }
    std::tm notAfter() const { return toTm(X509_get0_notAfter(certificate_.get())); }

private:
    // The fields are in UTC.
    static std::tm toTm(const ASN1_TIME* time) {
        std::tm out{};
        if (ASN1_TIME_to_tm(time, &out) != 1)
            ADD_FAILURE() << "ASN1_TIME_to_tm failed";
        return out;
    }

    void make(const Options& options, const TestCertificate* issuer) {
        key_.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
        certificate_.reset(X509_new());
        if (!key_ || !certificate_) {
            ADD_FAILURE() << "cannot make a key or certificate";
            return;
        }
        X509* cert = certificate_.get();
        X509_NAME* name = X509_NAME_new();
        // The chain stops at the first step that fails, and `name` is tested before entries are
        // added to it. The version field counts from zero, so 2 means X.509 v3, the version that
        // may carry extensions. Without an issuer, subject and issuer get the same name.
        bool ok = X509_set_version(cert, 2) == 1 &&
                  ASN1_INTEGER_set(X509_get_serialNumber(cert), options.serial) == 1 &&
                  X509_gmtime_adj(X509_getm_notBefore(cert), options.notBeforeOffset) != nullptr &&
                  X509_gmtime_adj(X509_getm_notAfter(cert), options.notAfterOffset) != nullptr &&
                  X509_set_pubkey(cert, key_.get()) == 1 && name != nullptr &&
                  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                                             reinterpret_cast<const unsigned char*>(options.organisation.c_str()), -1,
                                             -1, 0) == 1 &&
                  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                             reinterpret_cast<const unsigned char*>(options.host.c_str()), -1, -1,
                                             0) == 1 &&
                  X509_set_subject_name(cert, name) == 1 &&
                  X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer->x509()) : name) == 1;
        // The certificate has taken copies of the name, so it is freed here whether the chain
        // succeeded or not.
        X509_NAME_free(name);

        X509V3_CTX context;
        X509V3_set_ctx_nodb(&context);
        // A self-signed certificate is its own issuer in the context.
        X509V3_set_ctx(&context, issuer ? issuer->x509() : cert, cert, nullptr, nullptr, 0);
        const std::string constraints = options.isCA ? "critical,CA:TRUE" : "CA:FALSE";
        ok = ok && addExtension(cert, &context, NID_basic_constraints, constraints);
        // A leaf carries its host as a DNS name too, "DNS:localhost" by default, because TLS
        // clients match the host against this extension. A CA gets none.
        if (!options.isCA)
            ok = ok && addExtension(cert, &context, NID_subject_alt_name, "DNS:" + options.host);
        // Signing comes last because the signature covers the extensions as well. X509_sign
        // returns the signature's length, hence the test for more than 0.
        ok = ok && X509_sign(cert, issuer ? issuer->key() : key_.get(), EVP_sha256()) > 0;
        if (!ok)
            ADD_FAILURE() << "cannot build the certificate for " << options.host;
    }

    static bool addExtension(X509* cert, X509V3_CTX* context, int nid, const std::string& value) {
        X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, context, nid, value.c_str());
        if (extension == nullptr)
            return false;
        // X509_add_ext stores a copy, appended at the end by the -1, so the extension is freed
        // whether or not it was added.
        const bool added = X509_add_ext(cert, extension, -1) == 1;
        X509_EXTENSION_free(extension);
        return added;
    }

    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_{nullptr, &EVP_PKEY_free};
    std::unique_ptr<X509, decltype(&X509_free)> certificate_{nullptr, &X509_free};
};

}  // namespace brindle::test
