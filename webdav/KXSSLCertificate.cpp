/*
 * Converts X.509 certificates between DER, base64, PEM, neon and OpenSSL forms, and reads and
 * writes text files of certificates. The filling functions form one chain: PEM text becomes an
 * X509, that becomes DER bytes, those become base64, neon imports the base64, and
 * fromNeSslCertificate takes the fields from the imported object. The way back starts from the
 * stored base64 and builds a new neon or OpenSSL object for each call. Objects needed only inside
 * a function sit in the small owners below, so early returns free them. Where an OpenSSL or neon
 * call fails on bad data, the thread's OpenSSL error queue is emptied, because a later TLS call on
 * that thread could take a leftover entry for its own failure.
 */
#include "webdav/KXSSLCertificate.h"

#include <ne_string.h>
#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

#include "corelib/RVLog.h"
#include "corelib/fs/RVAtomicFileWriter.h"

namespace {

// What neon allocates with malloc is freed with free.
struct FreeMalloced {
    void operator()(void* p) const noexcept { std::free(p); }
};
using MallocedText = std::unique_ptr<char, FreeMalloced>;
using MallocedBytes = std::unique_ptr<unsigned char, FreeMalloced>;

struct FreeBio {
    void operator()(BIO* bio) const noexcept { BIO_free(bio); }
};
using Bio = std::unique_ptr<BIO, FreeBio>;

struct FreeX509 {
    void operator()(X509* certificate) const noexcept { X509_free(certificate); }
};
using X509Holder = std::unique_ptr<X509, FreeX509>;

struct FreeNeonCertificate {
    void operator()(ne_ssl_certificate* certificate) const noexcept { ne_ssl_cert_free(certificate); }
};
using NeonCertificate = std::unique_ptr<ne_ssl_certificate, FreeNeonCertificate>;

struct CloseFile {
    void operator()(FILE* file) const noexcept { std::fclose(file); }
};

// getline's buffer, which it grows with realloc.
struct LineBuffer {
    // Declaring the deleted copy constructor suppresses the implicit default one, so it is asked
    // for here. Copying is forbidden because two owners of one pointer would free it twice.
    LineBuffer() = default;
    LineBuffer(const LineBuffer&) = delete;
    LineBuffer& operator=(const LineBuffer&) = delete;
    ~LineBuffer() { std::free(data); }
    char* data = nullptr;
    size_t capacity = 0;
};

// Prefixes only, without the label that follows, so a block of another PEM type also opens and
// closes a block for the reader.
constexpr const char* kBeginMarker = "-----BEGIN";
constexpr const char* kEndMarker = "-----END";

// Gives "" both for a missing name and for one neon cannot put into text, so callers need no null
// check.
std::string readableName(const ne_ssl_dname* name) {
    if (name == nullptr)
        return std::string();
    const MallocedText text(ne_ssl_readable_dname(name));
    return text ? std::string(text.get()) : std::string();
}

// Starting rfind at position 0 allows a match there and nowhere else, so a long line is not
// searched to its end.
bool startsWith(const std::string& line, const char* prefix) { return line.rfind(prefix, 0) == 0; }

}  // namespace

// The constructors drop the result of the filling function; a caller who must know whether the
// certificate was read completely calls that function directly.
KXSSLCertificate::KXSSLCertificate(const ne_ssl_certificate* certificate) {
    static_cast<void>(fromNeSslCertificate(certificate, this));
}

KXSSLCertificate::KXSSLCertificate(const std::string& base64Der) { static_cast<void>(fromBase64(base64Der, this)); }

KXSSLCertificate::KXSSLCertificate(const unsigned char* der, size_t count) {
    static_cast<void>(fromBinaryData(der, count, this));
}

KXSSLCertificate::KXSSLCertificate(const X509* certificate) { static_cast<void>(fromX509(certificate, this)); }

bool KXSSLCertificate::fromNeSslCertificate(const ne_ssl_certificate* certificate, KXSSLCertificate* value) {
    if (certificate == nullptr || value == nullptr)
        return false;
    // Assigned only when neon reports a name, since a std::string must not be built from a null
    // pointer.
    if (const char* identity = ne_ssl_cert_identity(certificate))
        value->identity = identity;
    value->subject = readableName(ne_ssl_cert_subject(certificate));
    value->issuer = readableName(ne_ssl_cert_issuer(certificate));
    const MallocedText exported(ne_ssl_cert_export(certificate));
    if (!exported)
        return false;
    // The names and the base64 are already in the value when the dates are read, so a false result
    // from here on still leaves them filled.
    value->base64 = exported.get();

    // The validity dates are taken from an OpenSSL object decoded from the exported text, which
    // gives them as broken-down times instead of formatted strings.
    const X509Holder decoded(base642X509(value->base64));
    if (!decoded)
        return false;
    // Both dates go into locals first, so the value gets the pair or neither. The fields follow
    // struct tm: an end on 31 January 2030 is stored with tm_year 130, tm_mon 0 and tm_mday 31.
    std::tm notBefore{};
    std::tm notAfter{};
    if (ASN1_TIME_to_tm(X509_get0_notBefore(decoded.get()), &notBefore) != 1 ||
        ASN1_TIME_to_tm(X509_get0_notAfter(decoded.get()), &notAfter) != 1) {
        ERR_clear_error();
        return false;
    }
    value->notBefore = notBefore;
    value->notAfter = notAfter;
    return true;
}

bool KXSSLCertificate::fromBase64(const std::string& base64Der, KXSSLCertificate* value) {
    if (value == nullptr || base64Der.empty())
        return false;
    // The imported object lives until this function returns, which is long enough because
    // fromNeSslCertificate copies the texts it takes from it.
    const NeonCertificate imported(ne_ssl_cert_import(base64Der.c_str()));
    if (!imported) {
        ERR_clear_error();
        return false;
    }
    return fromNeSslCertificate(imported.get(), value);
}

bool KXSSLCertificate::fromBinaryData(const unsigned char* der, size_t count, KXSSLCertificate* value) {
    if (der == nullptr || value == nullptr || count == 0)
        return false;
    const MallocedText encoded(ne_base64(der, count));
    if (!encoded)
        return false;
    // Stored before neon has parsed it, so bytes that are no certificate give false but leave
    // their text in the value. Base64 turns each started group of 3 bytes into 4 characters: 1,000
    // bytes make 334 groups and 1,336 characters.
    value->base64 = encoded.get();
    // The source text is kept apart from the field, which fromNeSslCertificate overwrites with
    // neon's export.
    const std::string copy = value->base64;
    return fromBase64(copy, value);
}

bool KXSSLCertificate::fromX509(const X509* certificate, KXSSLCertificate* value) {
    if (certificate == nullptr || value == nullptr)
        return false;
    // With a null output pointer i2d_X509 only reports the size of the encoding; the second call
    // writes into a buffer of that size.
    const int length = i2d_X509(certificate, nullptr);
    if (length <= 0) {
        ERR_clear_error();
        return false;
    }
    std::vector<unsigned char> der(static_cast<size_t>(length));
    // i2d_X509 moves this pointer past the bytes it wrote, so a separate variable is passed and
    // der.data() still marks the start.
    unsigned char* cursor = der.data();
    const int written = i2d_X509(certificate, &cursor);
    if (written <= 0 || written > length) {
        ERR_clear_error();
        return false;
    }
    return fromBinaryData(der.data(), static_cast<size_t>(written), value);
}

bool KXSSLCertificate::fromX509String(const std::string& pem, KXSSLCertificate* value) {
    if (value == nullptr || pem.empty())
        return false;
    // The BIO reads the caller's text in place without copying it, so `pem` has to outlive it, as
    // it does within this call.
    const Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    if (!bio)
        return false;
    const X509Holder certificate(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    if (!certificate) {
        ERR_clear_error();
        return false;
    }
    return fromX509(certificate.get(), value);
}

std::string KXSSLCertificate::neSSLCertificate2Base64(const ne_ssl_certificate* certificate) {
    if (certificate == nullptr)
        return std::string();
    const MallocedText exported(ne_ssl_cert_export(certificate));
    return exported ? std::string(exported.get()) : std::string();
}

X509* KXSSLCertificate::base642X509(const std::string& base64Der) {
    if (base64Der.empty())
        return nullptr;
    // Starts as null so that the owner below has nothing to free when the decoder allocates
    // nothing.
    unsigned char* raw = nullptr;
    const size_t length = ne_unbase64(base64Der.c_str(), &raw);
    const MallocedBytes der(raw);
    // d2i_X509 takes its length as a signed long, so a larger size is refused before the cast
    // could change it.
    if (length == 0 || !der || length > static_cast<size_t>(std::numeric_limits<long>::max()))
        return nullptr;
    // d2i_X509 advances this pointer; the owner keeps the original address, the only one that may
    // be freed.
    const unsigned char* cursor = der.get();
    X509* certificate = d2i_X509(nullptr, &cursor, static_cast<long>(length));
    if (certificate == nullptr)
        ERR_clear_error();
    return certificate;
}

X509* KXSSLCertificate::neSSLCertificate2X509(const ne_ssl_certificate* certificate) {
    // A failure in the first step arrives as "", which base642X509 answers with null, so one check
    // by the caller covers both steps.
    return base642X509(neSSLCertificate2Base64(certificate));
}

std::string KXSSLCertificate::x5092Base64(const X509* certificate) {
    if (certificate == nullptr)
        return std::string();
    const int length = i2d_X509(certificate, nullptr);
    if (length <= 0) {
        ERR_clear_error();
        return std::string();
    }
    std::vector<unsigned char> der(static_cast<size_t>(length));
    unsigned char* cursor = der.data();
    const int written = i2d_X509(certificate, &cursor);
    if (written <= 0 || written > length) {
        ERR_clear_error();
        return std::string();
    }
    const MallocedText encoded(ne_base64(der.data(), static_cast<size_t>(written)));
    return encoded ? std::string(encoded.get()) : std::string();
}

ne_ssl_certificate* KXSSLCertificate::base642NeSSLCertificate(const std::string& base64Der) {
    if (base64Der.empty())
        return nullptr;
    ne_ssl_certificate* certificate = ne_ssl_cert_import(base64Der.c_str());
    if (certificate == nullptr)
        ERR_clear_error();
    return certificate;
}

ne_ssl_certificate* KXSSLCertificate::x5092NeSSLCertificate(const X509* certificate) {
    return base642NeSSLCertificate(x5092Base64(certificate));
}

ne_ssl_certificate* KXSSLCertificate::getNeSSLCertificate() const { return base642NeSSLCertificate(base64); }

X509* KXSSLCertificate::getX509() const { return base642X509(base64); }

std::string KXSSLCertificate::toX509String() const {
    const X509Holder certificate(getX509());
    if (!certificate)
        return std::string();
    const Bio bio(BIO_new(BIO_s_mem()));
    if (!bio)
        return std::string();
    if (PEM_write_bio_X509(bio.get(), certificate.get()) != 1) {
        ERR_clear_error();
        return std::string();
    }
    char* data = nullptr;
    // The pointer leads into memory that the BIO owns and that has no terminating zero, so the
    // text is copied by its length before the BIO is freed.
    const long length = BIO_get_mem_data(bio.get(), &data);
    if (length <= 0 || data == nullptr)
        return std::string();
    return std::string(data, static_cast<size_t>(length));
}

void KXSSLCertificate::freeNeSSLCertificate(ne_ssl_certificate* certificate) {
    if (certificate != nullptr)
        ne_ssl_cert_free(certificate);
}

void KXSSLCertificate::freeX509(X509* certificate) {
    if (certificate != nullptr)
        X509_free(certificate);
}

bool KXSSLCertificate::isStorableHost(const std::string& host) {
    // The cast matters where char is signed: byte 0xC3 of a UTF-8 name would be -61, below 0x20,
    // and the host would be refused. As unsigned it is 195 and passes.
    return !host.empty() &&
           std::none_of(host.begin(), host.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; }) &&
           !startsWith(host, kBeginMarker) && !startsWith(host, kEndMarker);
}

bool KXSSLCertificate::formatX509DomainCerts(const std::map<std::string, KXSSLCertificate>& certificates,
                                             std::string& text) {
    // Built apart from `text`, which is replaced only after every entry has been accepted.
    std::string content;
    for (const auto& [host, certificate] : certificates) {
        // Tested before the host, so an entry without PEM text is passed over even when its host
        // could not be stored.
        const std::string pem = certificate.toX509String();
        if (pem.empty())
            continue;
        // Stored, such a host would end the file's readable part at the next start, and with it
        // every trust the user gave.
        if (!isStorableHost(host)) {
            RV_LOG_ERROR("A trusted certificate's host cannot be stored: {0}\n", host);
            return false;
        }
        content += host;
        content += '\n';
        content += pem;
        // The PEM text already ends its last line, so this adds the empty line between entries.
        content += '\n';
    }
    text = std::move(content);
    return true;
}

bool KXSSLCertificate::writeX509DomainCertFile(const std::string& path,
                                               const std::map<std::string, KXSSLCertificate>& certificates) {
    std::string content;
    // Done before anything on disk is touched, so a host that cannot be stored leaves the
    // directory as it was.
    if (!formatX509DomainCerts(certificates, content))
        return false;
    static_cast<void>(rv::fs::removeStaleTemporaries(rv::fs::RVPath(path)));  // what failed is logged
    if (!rv::fs::writeFileAtomically(rv::fs::RVPath(path), content)) {
        RV_LOG_ERROR("Cannot write trusted certificates to {0}\n", path);
        return false;
    }
    return true;
}

namespace {

// The reader of the trusted-certificate file over an open stream; `source` names it in log lines.
bool readDomainCerts(FILE* file, const std::string& source, std::map<std::string, KXSSLCertificate>& certificates) {
    // The last line seen outside a block, which names the next block. For the lines "a.example",
    // BEGIN, data, END and "", it is set by the first, used and cleared at END, then set to "" by
    // the empty line until the next host line replaces it.
    std::string host;
    std::string block;
    bool inBlock = false;
    LineBuffer buffer;
    bool result = true;
    for (;;) {
        // getline returns -1 at the end of the file as well as on an error, hence the ferror test
        // below. The count includes the line break: "a.example\r\n" gives 11, and 9 characters
        // remain once both end characters are removed.
        const ssize_t got = getline(&buffer.data, &buffer.capacity, file);
        if (got < 0) {
            // A read error is not the end of the file: the rest of it would be missing unseen.
            if (std::ferror(file) != 0) {
                RV_LOG_ERROR("Cannot read trusted certificates from {0}: {1}\n", source, std::strerror(errno));
                result = false;
            }
            break;
        }
        std::string line(buffer.data, static_cast<size_t>(got));
        if (!line.empty() && line.back() == '\n')
            line.pop_back();
        // A file edited by hand on another system may end its lines with "\r\n".
        if (!line.empty() && line.back() == '\r')
            line.pop_back();

        if (startsWith(line, kBeginMarker)) {
            // A second start inside an open block is a structure error. Reading stops there, and
            // the entries already in the map stay.
            if (inBlock) {
                result = false;
                break;
            }
            block = line + "\n";
            inBlock = true;
        } else if (startsWith(line, kEndMarker)) {
            if (!inBlock) {
                result = false;
                break;
            }
            // No line break is needed after the end marker, as the PEM reader accepts it as the
            // last text of its input.
            block += line;
            KXSSLCertificate certificate;
            // A block without a host line, or one that holds no readable certificate, is skipped
            // without making the result false, so the entries after it are still read. Assigning
            // through the index lets a later block replace an earlier one for the same host.
            if (!host.empty() && KXSSLCertificate::fromX509String(block, &certificate))
                certificates[host] = certificate;
            host.clear();
            block.clear();
            inBlock = false;
        } else if (inBlock) {
            block += line;
            block += '\n';
        } else {
            host = line;
        }
    }
    return result;
}

}  // namespace

bool KXSSLCertificate::readX509DomainCertFile(const std::string& path,
                                              std::map<std::string, KXSSLCertificate>& certificates) {
    // The "e" opens the file close-on-exec, so a program started by this process does not inherit
    // the descriptor.
    const std::unique_ptr<FILE, CloseFile> file(std::fopen(path.c_str(), "re"));
    if (!file)
        return false;
    return readDomainCerts(file.get(), path, certificates);
}

bool KXSSLCertificate::readX509DomainCertText(const std::string& text,
                                              std::map<std::string, KXSSLCertificate>& certificates) {
    // An empty text means no entries, which is a success. It is answered here because fmemopen may
    // refuse a size of zero.
    if (text.empty())
        return true;
    // fmemopen only reads the buffer in "r" mode, whatever its pointer type says.
    const std::unique_ptr<FILE, CloseFile> file(fmemopen(const_cast<char*>(text.data()), text.size(), "r"));
    if (!file) {
        RV_LOG_ERROR("Cannot read trusted certificates from memory: {0}\n", std::strerror(errno));
        return false;
    }
    return readDomainCerts(file.get(), "memory", certificates);
}

bool KXSSLCertificate::readX509CertFile(const std::string& path, std::vector<KXSSLCertificate>& certificates) {
    const Bio bio(BIO_new_file(path.c_str(), "r"));
    if (!bio) {
        ERR_clear_error();
        return false;
    }
    for (;;) {
        // Text between PEM blocks is passed over by OpenSSL. Null comes both at the end of the
        // bundle and at a block that does not read, and either one ends the loop with what was
        // collected so far.
        const X509Holder certificate(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
        if (!certificate)
            break;
        KXSSLCertificate value;
        // A certificate OpenSSL could read but from which no complete value can be made is left
        // out, and the loop goes on with the next one.
        if (fromX509(certificate.get(), &value))
            certificates.push_back(value);
    }
    // The read that ends the loop leaves "no start line" (or the damaged block's error) queued.
    ERR_clear_error();
    return true;
}

// Each field decides only when all earlier ones are equal, which gives the strict weak ordering
// that sorted containers need. The base64 comes last and separates certificates that carry the
// same names, such as a renewed one and its predecessor.
bool operator<(const KXSSLCertificate& a, const KXSSLCertificate& b) {
    if (a.identity != b.identity)
        return a.identity < b.identity;
    if (a.subject != b.subject)
        return a.subject < b.subject;
    if (a.issuer != b.issuer)
        return a.issuer < b.issuer;
    return a.base64 < b.base64;
}
