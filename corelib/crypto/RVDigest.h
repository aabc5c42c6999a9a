// MD5 and SHA-256 of texts and streams, through OpenSSL's EVP interface. Every OpenSSL result is
// checked: MD5 may be refused where FIPS rules apply, so the RVHash forms can report failure and
// the text forms then throw RVInvalidHashException (code 0). The stream digest never throws for a
// bad stream; it gives the empty text instead. Safe from any thread (no shared state).
#pragma once

#include <string>

#include "corelib/crypto/RVHash.h"
#include "corelib/fs/RVStream.h"

namespace rv::crypto {

constexpr int32_t kMD5Size = 16;     // bytes
constexpr int32_t kSHA256Size = 32;  // bytes

// `out` gets a new buffer with the digest of the text's bytes; false when OpenSSL refused.
[[nodiscard]] bool md5(const std::string& text, RVHash& out);
[[nodiscard]] bool sha256(const std::string& text, RVHash& out);

template <class Policy = RVHexLowerCase>
std::string md5(const std::string& text) {
    RVHash hash;
    if (!md5(text, hash))
        throw RVInvalidHashException(0);
    return toText<Policy>(hash);
}

// SHA-256 of all the stream's bytes as 64 lower-case hex digits, read from its beginning in chunks
// of `bufferSize` bytes. The function takes over one reference to the stream and releases it on
// every path. The empty text, never a hash, when the stream is invalid, a read failed, fewer bytes
// than its fixed size arrived, or a digest step failed: a hash of a cut-short file must never be
// stored as the file's content.
std::string sha256(RVIInputStreamBase<unsigned char>* stream, int bufferSize);

}  // namespace rv::crypto
