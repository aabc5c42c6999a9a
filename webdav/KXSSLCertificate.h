// An X.509 server certificate as a plain copyable value (texts and two UTC times, never a TLS library
// object), and the reader and writer of the per-host trusted-certificate file. The conversions to
// neon or OpenSSL objects hand out new objects that the caller frees with freeNeSSLCertificate or
// freeX509. Nothing here throws on bad certificate data or missing files: failures are false or
// empty results. No shared state: any thread may use distinct values.
#pragma once

#include <ne_ssl.h>
#include <openssl/types.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <map>
#include <string>
#include <vector>

class KXSSLCertificate {
public:
    // Why a certificate check failed; travels with the certificate to the user interface.
    enum KXSSLCertificateFailure : int32_t {
        None = 0,
        Other = 1,
        NotYetValid = 2,
        Expired = 3,
        IdentityMismatch = 4,
        NotTrusted = 5,
        BadChain = 6,
        Revoked = 7,
    };

    // Each constructor runs the matching filling function and keeps what it got as far as it got.
    KXSSLCertificate() = default;
    explicit KXSSLCertificate(const ne_ssl_certificate* certificate);
    explicit KXSSLCertificate(const std::string& base64Der);
    KXSSLCertificate(const unsigned char* der, size_t count);
    explicit KXSSLCertificate(const X509* certificate);

    // Each returns false at once for a null source or value.
    [[nodiscard]] static bool fromNeSslCertificate(const ne_ssl_certificate* certificate, KXSSLCertificate* value);
    [[nodiscard]] static bool fromBase64(const std::string& base64Der, KXSSLCertificate* value);
    [[nodiscard]] static bool fromBinaryData(const unsigned char* der, size_t count, KXSSLCertificate* value);
    [[nodiscard]] static bool fromX509(const X509* certificate, KXSSLCertificate* value);
    [[nodiscard]] static bool fromX509String(const std::string& pem, KXSSLCertificate* value);

    // "" for null.
    static std::string neSSLCertificate2Base64(const ne_ssl_certificate* certificate);
    // Null when the text decodes to no bytes or the DER is invalid.
    static X509* base642X509(const std::string& base64Der);
    static X509* neSSLCertificate2X509(const ne_ssl_certificate* certificate);
    static std::string x5092Base64(const X509* certificate);
    // Null for an empty or invalid text.
    static ne_ssl_certificate* base642NeSSLCertificate(const std::string& base64Der);
    static ne_ssl_certificate* x5092NeSSLCertificate(const X509* certificate);

    ne_ssl_certificate* getNeSSLCertificate() const;
    X509* getX509() const;
    std::string getBase64() const { return base64; }
    // PEM, every line ended by "\n"; "" when the value holds no decodable certificate.
    std::string toX509String() const;

    static void freeNeSSLCertificate(ne_ssl_certificate* certificate);
    static void freeX509(X509* certificate);

    // A host the trusted-certificate file can hold so that it reads back: not empty, no control
    // character (a line break would split its entry) and no line the reader takes for the start or
    // end of a PEM block.
    [[nodiscard]] static bool isStorableHost(const std::string& host);
    // The file's content: for each host in map order, the host line, the PEM block and an empty
    // line; hosts whose certificate has no PEM text are left out. False, `text` untouched, when a
    // host is not storable.
    [[nodiscard]] static bool formatX509DomainCerts(const std::map<std::string, KXSSLCertificate>& certificates,
                                                    std::string& text);
    // Replaces the whole file atomically with formatX509DomainCerts, first removing the temporaries
    // that writers killed mid-write left beside it. False when a host is not storable or the file
    // could not be written, and the old file is then untouched.
    [[nodiscard]] static bool writeX509DomainCertFile(const std::string& path,
                                                      const std::map<std::string, KXSSLCertificate>& certificates);
    // Adds the entries of the file to the map (the last block of a host wins). False when the file
    // cannot be opened or read, or has a structure error; entries read before the error stay in the
    // map and the caller decides what to keep.
    [[nodiscard]] static bool readX509DomainCertFile(const std::string& path,
                                                     std::map<std::string, KXSSLCertificate>& certificates);
    // As readX509DomainCertFile, over the file's content.
    [[nodiscard]] static bool readX509DomainCertText(const std::string& text,
                                                     std::map<std::string, KXSSLCertificate>& certificates);
    // Appends every readable certificate of a PEM bundle, in file order, up to the first block that
    // does not read. False only when the file cannot be opened.
    [[nodiscard]] static bool readX509CertFile(const std::string& path, std::vector<KXSSLCertificate>& certificates);

    // Same DER: the other fields take no part.
    bool operator==(const KXSSLCertificate& other) const { return base64 == other.base64; }
    bool operator!=(const KXSSLCertificate& other) const { return !(*this == other); }
    // A value is empty when it holds no DER.
    bool empty() const { return base64.empty(); }

    // The host name neon reports the certificate was issued for; empty when it reports none.
    std::string identity;
    // Distinguished names in neon's readable form.
    std::string subject;
    std::string issuer;
    // Validity in UTC; all zero when unknown.
    std::tm notBefore{};
    std::tm notAfter{};
    // Base64 (with padding, no line breaks) of the DER encoding: every conversion starts from it.
    std::string base64;
};

// Lexicographic over identity, subject, issuer and DER text, byte-wise; dates take no part.
bool operator<(const KXSSLCertificate& a, const KXSSLCertificate& b);
