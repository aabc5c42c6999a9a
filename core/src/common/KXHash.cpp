#include "core/src/common/KXHash.h"

#include <utility>

#include "corelib/RVNumber.h"

namespace kx {

namespace {

constexpr char kSeparator[] = ":";

}  // namespace

KXHash::KXHash(std::string value, int32_t version) : value(std::move(value)), version(version) {}

KXHash::KXHash(const std::string& packed) { setPackedHash(packed); }

void KXHash::setPackedHash(std::string_view packed) {
    // Two pieces exactly: a value with a separator of its own is no packed hash. Every journal row
    // read holds two, so no piece is copied that is not kept.
    const size_t separator = packed.find(kSeparator);
    if (separator == std::string_view::npos || packed.find(kSeparator, separator + 1) != std::string_view::npos)
        return;
    int parsed = 0;
    if (!rv::RVNumber::tryParseInt(std::string(packed.substr(separator + 1)), parsed))
        return;
    value.assign(packed.data(), separator);
    version = parsed;
}

void KXHash::updateHash(const std::string& newValue) {
    value = newValue;
    // The counter only has to differ from the one before: past the largest value it wraps to the
    // smallest (a packed row may hold any 32-bit value, so the increment must not overflow).
    version = static_cast<int32_t>(static_cast<uint32_t>(version) + 1U);
}

void KXHash::updateHash(const KXHash& other) {
    value = other.value;
    version = other.version;
}

std::string KXHash::toString() const { return value + kSeparator + std::to_string(version); }

}  // namespace kx
