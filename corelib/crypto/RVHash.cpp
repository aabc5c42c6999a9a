/*
 * Manages the single owned buffer of an RVHash and turns raw bytes into text. Moving hands the
 * buffer over and leaves the source null with size 0, so each buffer is freed once.
 */
#include "corelib/crypto/RVHash.h"

#include <utility>

namespace rv::crypto {

namespace {
constexpr char kHexDigits[] = "0123456789abcdef";
}

RVHash::RVHash(RVHash&& other) noexcept
    : data(std::exchange(other.data, nullptr)), size(std::exchange(other.size, 0)) {}

RVHash& RVHash::operator=(RVHash&& other) noexcept {
    // Without this test a self-move would free the buffer and then keep the dangling pointer.
    if (this != &other) {
        delete[] data;
        data = std::exchange(other.data, nullptr);
        size = std::exchange(other.size, 0);
    }
    return *this;
}

void RVHash::allocate(int32_t bytes) {
    if (bytes < 0)
        throw RVInvalidArgumentException("RVHash size must not be negative", 0);
    // Allocate before freeing, so a failed allocation leaves the old buffer intact.
    auto* fresh = new unsigned char[static_cast<size_t>(bytes)]();
    delete[] data;
    data = fresh;
    size = bytes;
}

std::string RVHexLowerCase::toText(const unsigned char* bytes, size_t count) {
    std::string text(count * 2, '0');
    for (size_t i = 0; i < count; ++i) {
        // High half first: 0xa7 gives 'a' from 0xa7 >> 4 = 10, then '7'.
        text[2 * i] = kHexDigits[bytes[i] >> 4];
        text[2 * i + 1] = kHexDigits[bytes[i] & 0x0F];
    }
    return text;
}

std::string RVAsciiUpperCase::toText(const unsigned char* bytes, size_t count) {
    return std::string(reinterpret_cast<const char*>(bytes), count);
}

}  // namespace rv::crypto
