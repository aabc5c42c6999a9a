// The SHA-256 of a text as 64 lower-case hex digits: the content hash the journal and the test
// server store.
#pragma once

#include <string>

#include "corelib/crypto/RVDigest.h"

namespace brindle::test {

inline std::string sha256Hex(const std::string& text) {
    rv::crypto::RVHash digest;
    if (!rv::crypto::sha256(text, digest))
        throw rv::crypto::RVInvalidHashException(0);
    return rv::crypto::toText<rv::crypto::RVHexLowerCase>(digest);
}

}  // namespace brindle::test
