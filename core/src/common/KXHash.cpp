#include "core/src/common/KXHash.h"

#include <utility>
#include <vector>

#include "corelib/RVNumber.h"
#include "corelib/RVString.h"

namespace kx {

namespace {

constexpr char kSeparator[] = ":";
constexpr size_t kPackedPieces = 2;

}  // namespace

KXHash::KXHash(std::string value, int32_t version) : value(std::move(value)), version(version) {}

KXHash::KXHash(const std::string& packed) { setPackedHash(packed); }

void KXHash::setPackedHash(const std::string& packed) {
    std::vector<std::string> pieces;
    rv::RVString::split(packed, kSeparator, [&pieces](const std::string& piece) { pieces.push_back(piece); });
    if (pieces.size() != kPackedPieces)
        return;
    int parsed = 0;
    if (!rv::RVNumber::tryParseInt(pieces[1], parsed))
        return;
    value = std::move(pieces[0]);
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
