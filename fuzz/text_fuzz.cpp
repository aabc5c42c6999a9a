// Byte texts through the string helpers, the UTF-8 / wide converters and base64. Invariants: the
// converters keep every valid character and emit valid UTF-8; valid UTF-8 survives the trip to
// wide and back unchanged; base64 decodes what it encodes and accepts only the text it would have
// written itself; URL encoding, splitting and joining give back what they were given.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "corelib/RVBase64.h"
#include "corelib/RVException.h"
#include "corelib/RVString.h"
#include "corelib/RVUnicodeConverter.h"
#include "fuzz/FuzzCheck.h"

namespace {

using brindle::fuzz::printable;

constexpr int32_t kInvalid = -1;
constexpr char32_t kReplacement = 0xFFFD;
constexpr char32_t kNonCharacter = 0xFFFF;
constexpr char32_t kLastCodePoint = 0x10FFFF;

bool isContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }
bool isSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

// The strictly valid UTF-8 character at `at`, or kInvalid; `length` receives its byte length.
int32_t decodeAt(const std::string& text, size_t at, size_t& length) {
    const auto lead = static_cast<unsigned char>(text[at]);
    char32_t c = 0;
    char32_t minimum = 0;
    if (lead < 0x80) {
        length = 1;
        return lead;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, c = lead & 0x1F, minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, c = lead & 0x0F, minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, c = lead & 0x07, minimum = 0x10000;
    } else {
        return kInvalid;
    }
    if (at + length > text.size())
        return kInvalid;
    for (size_t i = 1; i < length; ++i) {
        const auto byte = static_cast<unsigned char>(text[at + i]);
        if (!isContinuation(byte))
            return kInvalid;
        c = (c << 6) | (byte & 0x3F);
    }
    if (c < minimum || c > kLastCodePoint || isSurrogate(c))
        return kInvalid;
    return static_cast<int32_t>(c);
}

bool isValidUtf8(const std::string& text) {
    for (size_t at = 0, length = 0; at < text.size(); at += length)
        if (decodeAt(text, at, length) == kInvalid)
            return false;
    return true;
}

// Every valid character of a byte text, skipping single bytes that start none: no decoder may lose
// one of these, whatever it does with the invalid bytes between them.
std::u32string validCharacters(const std::string& text) {
    std::u32string out;
    for (size_t at = 0, length = 0; at < text.size(); at += length) {
        const int32_t c = decodeAt(text, at, length);
        if (c == kInvalid)
            length = 1;
        else
            out.push_back(static_cast<char32_t>(c));
    }
    return out;
}

std::u32string fromUtf16(const std::wstring& units, bool dropReplacements) {
    std::u32string out;
    for (size_t i = 0; i < units.size(); ++i) {
        const auto unit = static_cast<uint32_t>(units[i]);
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units.size()) {
            const auto low = static_cast<uint32_t>(units[i + 1]);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                out.push_back(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
                ++i;
                continue;
            }
        }
        if (dropReplacements && (unit == 0xFFFFFFFF || unit == kReplacement || unit == kNonCharacter))
            continue;
        out.push_back(unit);
    }
    return out;
}

std::u32string withoutReplacements(std::u32string text) {
    std::u32string out;
    for (const char32_t c : text)
        if (c != kReplacement && c != kNonCharacter)
            out.push_back(c);
    return out;
}

void checkUtf8ToWide(const std::string& text) {
    std::wstring wide;
    rv::RVUnicodeConverter::convert(text, wide);
    for (const wchar_t unit : wide)
        FUZZ_CHECK(static_cast<uint32_t>(unit) <= 0xFFFF || static_cast<uint32_t>(unit) == 0xFFFFFFFF,
                   printable(text) + " gives a wide element that is no UTF-16 unit");
    FUZZ_CHECK(fromUtf16(wide, true) == withoutReplacements(validCharacters(text)),
               printable(text) + " loses or invents a character on its way to wide text");
    if (isValidUtf8(text)) {
        std::string back;
        rv::RVUnicodeConverter::convert(wide, back);
        FUZZ_CHECK(back == text, printable(text) + " comes back from wide text as " + printable(back));
    }
}

// The input read as little-endian UTF-16 units.
void checkWideToUtf8(const std::string& bytes) {
    std::wstring wide;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2)
        wide.push_back(static_cast<wchar_t>(static_cast<unsigned char>(bytes[i]) |
                                            (static_cast<unsigned char>(bytes[i + 1]) << 8)));
    std::string utf8;
    rv::RVUnicodeConverter::convert(wide, utf8);
    FUZZ_CHECK(isValidUtf8(utf8), printable(bytes) + " as UTF-16 gives invalid UTF-8 " + printable(utf8));
    // Expected: each pair and each other non-surrogate unit as it is, an unpaired surrogate as one
    // replacement ("?" or U+FFFD), the next unit read on its own.
    std::u32string expected = fromUtf16(wide, false);
    std::u32string got = validCharacters(utf8);
    auto normalise = [](std::u32string& text) {
        for (char32_t& c : text)
            if (isSurrogate(c) || c == kReplacement)
                c = U'?';
    };
    normalise(expected);
    normalise(got);
    FUZZ_CHECK(got == expected, printable(bytes) + " as UTF-16 gives " + printable(utf8));
}

void checkBase64(const std::string& bytes) {
    const std::string encoded = rv::rv_base64_encode(bytes);
    std::string decoded;
    FUZZ_CHECK(rv::rv_base64_decode(encoded, decoded) && decoded == bytes,
               printable(bytes) + " does not survive base64 " + printable(encoded));
    FUZZ_CHECK(rv::RVString::base64encode(bytes) == encoded, printable(bytes));

    std::string fromText;
    if (rv::rv_base64_decode(bytes, fromText))
        FUZZ_CHECK(rv::rv_base64_encode(fromText) == bytes,
                   printable(bytes) + " is accepted by base64 but is not the text that encodes " + printable(fromText));
    bool thrown = false;
    std::string viaString;
    try {
        viaString = rv::RVString::base64decode(bytes);
    } catch (const rv::RVInvalidArgumentException&) {
        thrown = true;
    }
    std::string again;
    FUZZ_CHECK(thrown != rv::rv_base64_decode(bytes, again), printable(bytes) + ": the two base64 decoders disagree");
}

void checkUrlEncoding(const std::string& bytes) {
    const std::string encoded = rv::RVString::urlencode(bytes);
    for (const char c : encoded) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                           c == '-' || c == '_' || c == '.' || c == '~' || c == '%';
        FUZZ_CHECK(plain, printable(encoded) + " holds a byte that needs encoding");
    }
    FUZZ_CHECK(rv::RVString::urldecode(encoded) == bytes, printable(bytes) + " via " + printable(encoded));
    FUZZ_CHECK(rv::RVString::urldecodePath(encoded) == bytes, printable(bytes) + " via " + printable(encoded));
    // Decoding never lengthens a text.
    FUZZ_CHECK(rv::RVString::urldecode(bytes).size() <= bytes.size(), printable(bytes));
    FUZZ_CHECK(rv::RVString::urldecodePath(bytes).size() <= bytes.size(), printable(bytes));
}

void checkSplit(const std::string& bytes) {
    for (const std::string& separator : {std::string("/"), std::string("\r\n"), std::string(1, '\0')}) {
        std::string joined;
        size_t pieces = 0;
        const size_t count = rv::RVString::split(bytes, separator, [&](const std::string& piece) {
            if (pieces++ > 0)
                joined += separator;
            joined += piece;
        });
        FUZZ_CHECK(count == pieces, printable(bytes));
        FUZZ_CHECK(joined == bytes, printable(bytes) + " split at " + printable(separator) + " joins to " +
                                        printable(joined));
    }
}

// The wide split drops empty pieces: joining gives the text with runs of separators made single
// and none at either end.
void checkWideSplit(const std::string& bytes) {
    constexpr wchar_t kSeparator = L'/';
    std::wstring wide;
    rv::RVUnicodeConverter::convert(bytes, wide);
    const std::vector<std::wstring> pieces = rv::RVString::split(wide, kSeparator);
    std::wstring expected;
    bool pendingSeparator = false;
    for (const wchar_t c : wide) {
        if (c == kSeparator) {
            pendingSeparator = !expected.empty();
            continue;
        }
        if (pendingSeparator)
            expected.push_back(kSeparator);
        pendingSeparator = false;
        expected.push_back(c);
    }
    for (const std::wstring& piece : pieces)
        FUZZ_CHECK(!piece.empty() && piece.find(kSeparator) == std::wstring::npos, printable(bytes));
    FUZZ_CHECK(rv::RVString::join(pieces, kSeparator) == expected, printable(bytes) + ": split and join differ");
}

// ASCII text with the letters from `first` to `first` + 25 moved to the other case; empty for any
// text that is not ASCII, where the case rules are the library's to check.
std::optional<std::string> asciiRecased(const std::string& bytes, char first) {
    std::string expected = bytes;
    for (char& c : expected) {
        if (static_cast<unsigned char>(c) >= 0x80)
            return std::nullopt;
        if (c >= first && c <= first + 25)
            c = static_cast<char>(c ^ 0x20);
    }
    return expected;
}

void checkUpper(const std::string& bytes) {
    const std::string upper = rv::RVString::toUpper(bytes);
    if (isValidUtf8(bytes))
        FUZZ_CHECK(isValidUtf8(upper), printable(bytes) + " upper-cased is no valid UTF-8: " + printable(upper));
    if (const auto expected = asciiRecased(bytes, 'a'))
        FUZZ_CHECK(upper == *expected, printable(bytes) + " upper-cased is " + printable(upper));
}

// Case twins are found by comparing folded names, so folding must neither break a name's encoding
// nor make two names alike that differ in a byte that is not valid UTF-8.
void checkFold(const std::string& bytes) {
    const std::string folded = rv::RVString::foldCase(bytes);
    if (isValidUtf8(bytes))
        FUZZ_CHECK(isValidUtf8(folded), printable(bytes) + " folded is no valid UTF-8: " + printable(folded));
    if (const auto expected = asciiRecased(bytes, 'A'))
        FUZZ_CHECK(folded == *expected, printable(bytes) + " folded is " + printable(folded));
    const std::string invalid = bytes + "\xFF";
    FUZZ_CHECK(rv::RVString::foldCase(invalid) == folded + "\xFF",
               printable(invalid) + " folded loses or changes its invalid byte");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    checkUtf8ToWide(bytes);
    checkWideToUtf8(bytes);
    checkBase64(bytes);
    checkUrlEncoding(bytes);
    checkSplit(bytes);
    checkWideSplit(bytes);
    checkUpper(bytes);
    checkFold(bytes);
    return 0;
}
