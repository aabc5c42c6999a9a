// Random version-4 UUID texts from OpenSSL's random generator. The result is written into an RVHash
// (which owns it) as text; a generator failure makes the functions return false, and
// format<RVAsciiUpperCase>(uuid) turns that into RVInvalidHashException. Safe from any thread.
#pragma once

#include <string>

#include "corelib/crypto/RVHash.h"

namespace rv::crypto {

// 36 characters, dashed, lower case.
constexpr char kUUIDPattern[] = "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x";
// 32 lower-case hex digits.
constexpr char kUUIDPatternUndashed[] = "%08x%04x%04x%02x%02x%02x%02x%02x%02x%02x%02x";

// `pattern` is a printf format that takes exactly eleven unsigned ints (a 32-bit, two 16-bit and
// eight byte values) and nothing else: the program's own constants only, never outside text.
[[nodiscard]] bool uuidfmt(RVHash& out, const std::string& pattern);
[[nodiscard]] bool uuid(RVHash& out);

}  // namespace rv::crypto
