/*
 * Byte-string helpers that keep no state between calls: trimming, splitting, percent and base64
 * coding, excerpts and case mapping. Both URL decoders run through percentDecode and differ in how
 * they read "+". Both case functions run through mapCase, which cuts the text into runs of valid
 * UTF-8 and other bytes: a valid run travels through a wide and a UTF-16 string into ICU and back,
 * while the other bytes bypass it. Trimming and encoding convert each byte to unsigned char, so
 * values above 0x7F never turn negative.
 */
#include "corelib/RVString.h"
#include "corelib/internal/RVHexDigit.h"

#include "corelib/RVBase64.h"
#include "corelib/RVException.h"
#include "corelib/RVUnicodeConverter.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <cstdint>

namespace rv {

namespace {

constexpr char kHexUpper[] = "0123456789ABCDEF";

using internal::hexValue;

bool isUnreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '.' || c == '~';
}

// One pass that never reads its own output, so "%2541" gives "%41" and not "A". Malformed escapes
// are copied rather than rejected: in "100%" the test i + 2 < size fails and the "%" stays.
std::string percentDecode(std::string_view text, bool plusAsSpace) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+' && plusAsSpace) {
            out.push_back(' ');
        } else if (c == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
            // For "%2F" this is 2 * 16 + 15 = 47, a "/". The loop's own ++i passes the "%" and i
            // += 2 passes the digits.
            out.push_back(static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2])));
            i += 2;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

using CaseMapping = void (*)(icu::UnicodeString& text);

void upperInRoot(icu::UnicodeString& text) { text.toUpper(icu::Locale::getRoot()); }
void foldDefault(icu::UnicodeString& text) { text.foldCase(U_FOLD_CASE_DEFAULT); }

// Maps text that is known to be valid UTF-8.
std::string mapValidUtf8(std::string_view text, CaseMapping mapping) {
    std::wstring wide;
    RVUnicodeConverter::convert(text, wide);
    std::u16string units(wide.begin(), wide.end());
    // The false tells ICU that the aliased buffer need not end in a zero. units must outlive
    // unicode, which takes a buffer of its own only when the mapping writes to it.
    icu::UnicodeString unicode(false, units.data(), static_cast<int32_t>(units.size()));
    mapping(unicode);
    // The length is taken after the mapping because it can change: upper-casing one sharp s yields
    // two units.
    const std::wstring mapped(unicode.getBuffer(), unicode.getBuffer() + unicode.length());
    std::string out;
    RVUnicodeConverter::convert(mapped, out);
    return out;
}

// The length of the run of valid UTF-8 at the start of text.
size_t validUtf8Prefix(std::string_view text, const RVUTF8Encoding& utf8) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    size_t at = 0;
    while (at < text.size()) {
        // A UTF-8 sequence has at most 4 bytes; near the end of the text fewer are left to look
        // at.
        const int left = static_cast<int>(std::min<size_t>(text.size() - at, 4));
        const int length = utf8.sequenceLength(bytes + at, left);
        if (length <= 0 || utf8.tryConvert(bytes + at, length) < 0)
            break;
        at += static_cast<size_t>(length);
    }
    return at;
}

// The valid UTF-8 runs mapped, every other byte sequence copied as it is.
std::string mapCase(std::string_view text, CaseMapping mapping) {
    static const RVUTF8Encoding kUtf8;
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const size_t valid = validUtf8Prefix(text, kUtf8);
        if (valid > 0) {
            out += mapValidUtf8(text.substr(0, valid), mapping);
            text.remove_prefix(valid);
            continue;
        }
        const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
        const int length = kUtf8.sequenceLength(bytes, static_cast<int>(std::min<size_t>(text.size(), 4)));
        // validUtf8Prefix stopped at this sequence. When no length can be told, the whole rest is
        // copied unmapped, which also makes sure the loop ends.
        const size_t invalid = length > 0 ? static_cast<size_t>(length) : text.size();
        out.append(text.substr(0, invalid));
        text.remove_prefix(invalid);
    }
    return out;
}

}  // namespace

std::string& RVString::rtrim(std::string& text, const BytePredicate& predicate) {
    size_t end = text.size();
    while (end > 0 && predicate(static_cast<unsigned char>(text[end - 1])))
        --end;
    text.erase(end);
    return text;
}

std::string& RVString::ltrim(std::string& text, const BytePredicate& predicate) {
    size_t begin = 0;
    while (begin < text.size() && predicate(static_cast<unsigned char>(text[begin])))
        ++begin;
    text.erase(0, begin);
    return text;
}

// The end is trimmed first, so that the erase at the start has fewer bytes to move.
std::string& RVString::trim(std::string& text, const BytePredicate& predicate) {
    return ltrim(rtrim(text, predicate), predicate);
}

size_t RVString::split(std::string_view text, std::string_view separator, const PieceCallback& callback) {
    // An empty separator would match at the same place forever.
    if (separator.empty())
        throw RVInvalidArgumentException("RVString::split: the separator is empty", 0);
    size_t count = 0;
    size_t from = 0;
    for (size_t found = text.find(separator); found != std::string_view::npos;
         found = text.find(separator, from)) {
        callback(std::string(text.substr(from, found - from)));
        ++count;
        from = found + separator.size();
    }
    // What follows the last separator is a piece too, even when empty: "a,,b" split at "," hands
    // over "a", "" and "b" and returns 3, and an empty text hands over one empty piece.
    callback(std::string(text.substr(from)));
    return count + 1;
}

std::vector<std::wstring> RVString::split(std::wstring_view text, wchar_t separator) {
    std::vector<std::wstring> pieces;
    size_t from = 0;
    // Without a further separator found becomes the size, so from ends at size + 1 and stops the
    // loop. L"a,,b," gives just L"a" and L"b".
    while (from <= text.size()) {
        size_t found = text.find(separator, from);
        if (found == std::wstring_view::npos)
            found = text.size();
        if (found > from)
            pieces.emplace_back(text.substr(from, found - from));
        from = found + 1;
    }
    return pieces;
}

std::wstring RVString::join(const std::vector<std::wstring>& pieces, wchar_t separator) {
    std::wstring out;
    for (size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0)
            out.push_back(separator);
        out += pieces[i];
    }
    return out;
}

bool RVString::startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

std::string RVString::urlencode(std::string_view text) {
    std::string out;
    // Three output bytes for one input byte is the worst case, so the loop never reallocates.
    out.reserve(text.size() * 3);
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (isUnreserved(byte)) {
            out.push_back(c);
        } else {
            out.push_back('%');
            out.push_back(kHexUpper[byte >> 4]);
            out.push_back(kHexUpper[byte & 0x0F]);
        }
    }
    return out;
}

std::string RVString::urldecode(std::string_view text) { return percentDecode(text, true); }

std::string RVString::urldecodePath(std::string_view text) { return percentDecode(text, false); }

std::string RVString::excerpt(std::string_view text, size_t maxBytes) {
    if (text.size() <= maxBytes)
        return std::string(text);
    // The text is longer than maxBytes here, so text[cut] exists. With the bytes "abc", C3, A9,
    // "d" and maxBytes 4, the cut lands on A9, steps back to C3 at index 3 and gives "abc... (6
    // bytes)".
    size_t cut = maxBytes;
    // A continuation byte at the cut belongs to a sequence that began before it.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;
    return format("{0}... ({1} bytes)", text.substr(0, cut), text.size());
}

std::string RVString::escape(std::string_view text, const std::map<char, std::string>& replacements) {
    std::string out;
    out.reserve(text.size());
    // Replacement text is not scanned again, so a map that turns "%" into "%25" is applied once
    // per input byte.
    for (const char c : text) {
        const auto found = replacements.find(c);
        if (found == replacements.end())
            out.push_back(c);
        else
            out += found->second;
    }
    return out;
}

std::string RVString::base64encode(std::string_view bytes) { return rv_base64_encode(bytes); }

std::string RVString::base64decode(std::string_view text) {
    std::string bytes;
    if (!rv_base64_decode(text, bytes))
        throw RVInvalidArgumentException(0);
    return bytes;
}

std::string RVString::toUpper(std::string_view text) { return mapCase(text, upperInRoot); }

std::string RVString::foldCase(std::string_view text) { return mapCase(text, foldDefault); }

}  // namespace rv
