// Packed hash texts as journal rows and server tags carry them ("abc:12"). Invariants: a packed text
// either sets both parts as written or leaves the hash as it was; what a hash packs reads back to
// the same hash; a rewritten hash is never equal to what it was.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/src/common/KXHash.h"
#include "corelib/RVNumber.h"
#include "fuzz/FuzzCheck.h"

namespace {

using brindle::fuzz::printable;
using kx::KXHash;

void checkPacked(const std::string& packed) {
    const KXHash before("before", 41);
    KXHash hash(before);
    hash.setPackedHash(packed);
    const size_t colon = packed.find(':');
    int version = 0;
    const bool parses = colon != std::string::npos && packed.find(':', colon + 1) == std::string::npos &&
                        rv::RVNumber::tryParseInt(packed.substr(colon + 1), version);
    if (!parses) {
        FUZZ_CHECK(hash == before, printable(packed) + " changed the hash to " + printable(hash.toString()));
        FUZZ_CHECK(KXHash(packed) == KXHash(), printable(packed));
        return;
    }
    FUZZ_CHECK(hash.value == packed.substr(0, colon) && hash.version == version,
               printable(packed) + " reads as " + printable(hash.toString()));
    FUZZ_CHECK(KXHash(hash.toString()) == hash, printable(packed) + " packs as " + printable(hash.toString()));
}

void checkRevisions(const std::string& packed) {
    KXHash hash(packed);
    const KXHash before(hash);
    hash.updateHash(before.value);
    FUZZ_CHECK(hash != before, printable(packed) + ": the same text rewritten is no new revision");
    KXHash other;
    other.updateHash(hash);
    FUZZ_CHECK(other == hash, printable(packed) + ": a hash taken over is not the same hash");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string packed(reinterpret_cast<const char*>(data), size);
    checkPacked(packed);
    checkRevisions(packed);
    return 0;
}
