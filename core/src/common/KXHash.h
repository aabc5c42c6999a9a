// A hash or entity-tag text with a revision counter that travels with it; the journal stores it
// packed as the text, a colon and the counter in decimal ("abc:12"). A plain value: copy it freely;
// one thread per object. Nothing here throws: a packed text that does not parse leaves the hash as
// it was, so a damaged journal row or an odd server tag cannot break a listing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kx {

class KXHash {
public:
    KXHash() = default;
    KXHash(std::string value, int32_t version);
    // Starts empty at version 0, then reads the packed text.
    explicit KXHash(const std::string& packed);

    // Exactly one colon and a version that starts with a number ("abc:7x" gives 7): the hash takes
    // both. Anything else leaves it unchanged.
    void setPackedHash(std::string_view packed);
    // A new text counts as a new revision even when it equals the old one; after the largest revision
    // the counter wraps to the smallest.
    void updateHash(const std::string& newValue);
    void updateHash(const KXHash& other);

    bool isEmpty() const { return value.empty(); }
    std::string toString() const;

    bool operator==(const KXHash& other) const { return value == other.value && version == other.version; }
    bool operator!=(const KXHash& other) const { return !(*this == other); }

    std::string value;
    int32_t version = 0;
};

}  // namespace kx
