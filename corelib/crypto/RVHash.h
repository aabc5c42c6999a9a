// A raw digest or identifier buffer and the policies that turn one into text. An RVHash owns its
// buffer: the destructor frees it, it moves but never copies, and no caller ever deletes `data`.
// A filling function replaces whatever buffer the hash held. Plain value, one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "corelib/RVException.h"

namespace rv::crypto {

class RVHash {
public:
    RVHash() = default;
    ~RVHash() { delete[] data; }
    RVHash(RVHash&& other) noexcept;
    RVHash& operator=(RVHash&& other) noexcept;
    RVHash(const RVHash&) = delete;
    RVHash& operator=(const RVHash&) = delete;

    // A new zeroed buffer of `bytes` bytes in place of the old one; `size` becomes `bytes`.
    void allocate(int32_t bytes);

    unsigned char* data = nullptr;
    int32_t size = 0;
};

// Each byte as two lower-case hex digits.
struct RVHexLowerCase {
    static std::string toText(const unsigned char* bytes, size_t count);
};

// Each byte as the character it is, unchanged: for fill functions that already write text.
struct RVAsciiUpperCase {
    static std::string toText(const unsigned char* bytes, size_t count);
};

template <class Policy>
std::string toText(const RVHash& hash) {
    return Policy::toText(hash.data, hash.size > 0 ? static_cast<size_t>(hash.size) : 0);
}

// Runs `fill` on an empty hash and returns the result as text; a fill that reports failure throws
// RVInvalidHashException (code 0).
template <class Policy>
std::string format(bool (*fill)(RVHash&)) {
    RVHash hash;
    if (!fill(hash))
        throw RVInvalidHashException(0);
    return toText<Policy>(hash);
}

}  // namespace rv::crypto
