/*
 * Turns 16 bytes from OpenSSL's random generator into UUID text: it forces the version and variant
 * bits, then prints the fields through a printf pattern.
 */
#include "corelib/crypto/RVUUID.h"

#include <openssl/rand.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace rv::crypto {

namespace {

constexpr int32_t kTextCapacity = 38;  // bytes, terminating zero included
constexpr int kRandomBytes = 16;

uint32_t littleEndian(const unsigned char* bytes, int count) {
    uint32_t value = 0;
    for (int i = count - 1; i >= 0; --i)
        value = (value << 8) | bytes[i];
    return value;
}

}  // namespace

bool uuidfmt(RVHash& out, const std::string& pattern) {
    out.allocate(kTextCapacity);
    unsigned char random[kRandomBytes] = {};
    const bool generated = RAND_bytes(random, kRandomBytes) == 1;

    const uint32_t first = littleEndian(random, 4);
    const uint32_t second = littleEndian(random + 4, 2);
    // Keeps the low 12 bits and makes the top hex digit 4, so 0xABCD becomes 0x4BCD; the variant
    // byte keeps six bits below binary 10, so 0xFF becomes 0xBF.
    const uint32_t version = (littleEndian(random + 6, 2) & 0x0FFFu) | 0x4000u;
    const unsigned variant = (random[8] & 0x3Fu) | 0x80u;

    char* text = reinterpret_cast<char*>(out.data);
    const int length = std::snprintf(text, kTextCapacity, pattern.c_str(), first, second, version, variant,
                                     unsigned{random[9]}, unsigned{random[10]}, unsigned{random[11]},
                                     unsigned{random[12]}, unsigned{random[13]}, unsigned{random[14]},
                                     unsigned{random[15]});
    if (length < 0) {
        out.size = 0;
        return false;
    }
    // snprintf returns the untruncated length, so a longer text counts as the 37 characters that
    // fit; the terminating zero is never part of size.
    out.size = std::min(length, kTextCapacity - 1);
    return generated;
}

bool uuid(RVHash& out) { return uuidfmt(out, kUUIDPattern); }

}  // namespace rv::crypto
