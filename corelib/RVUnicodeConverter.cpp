/*
 * Converts text between UTF-8, little-endian UTF-16 and wide strings, one character at a time. The
 * two encodings keep no state: they answer with a code point or length, with -1 for bad bytes, or
 * with minus the number of bytes they need. The iterator and the converter work on that answer:
 * they offer one byte first and offer more when asked, until the character is settled or the text
 * ends. A malformed sequence takes up just its well-formed start, so reading picks up again at the
 * byte that broke it. The wide-string functions at the end are built on these two loops.
 */
#include "corelib/RVUnicodeConverter.h"

#include <algorithm>

namespace rv {

namespace {

// Shares the negative range with the "need n bytes" answers, which start at -2. That is why the
// loops below test for answer < -1 before asking for more bytes.
constexpr int32_t kInvalid = -1;
constexpr int32_t kMaxCodePoint = 0x10FFFF;
constexpr int32_t kSurrogateFirst = 0xD800;
constexpr int32_t kSurrogateLast = 0xDFFF;
constexpr int32_t kHighSurrogateLast = 0xDBFF;
constexpr int32_t kLowSurrogateFirst = 0xDC00;
constexpr int32_t kQuestionMark = 0x3F;
// Big enough for one character in any encoding we know.
constexpr int kCharBufferSize = 6;

// Continuation bytes have the bit form 10xxxxxx, so 0x80 to 0xBF.
constexpr bool isContinuation(uint8_t byte) { return (byte & 0xC0) == 0x80; }

// Leads that can never start a valid sequence: C0/C1 only make overlong forms, F5..F7 only values
// above U+10FFFF.
constexpr bool isUsableLead(uint8_t lead) { return !(lead == 0xC0 || lead == 0xC1 || lead > 0xF4); }

// The second byte decides overlong three- and four-byte forms, surrogates and the U+10FFFF limit.
constexpr bool isValidSecond(uint8_t lead, uint8_t byte) {
    // The limits sit right at the edges: E0 9F BF would be U+07FF, which fits in two bytes; ED A0
    // 80 would be the surrogate U+D800; F0 8F BF BF would be U+FFFF, which fits in three; F4 90 80
    // 80 would be U+110000.
    switch (lead) {
    case 0xE0: return byte >= 0xA0 && byte <= 0xBF;
    case 0xED: return byte >= 0x80 && byte <= 0x9F;
    case 0xF0: return byte >= 0x90 && byte <= 0xBF;
    case 0xF4: return byte >= 0x80 && byte <= 0x8F;
    default: return isContinuation(byte);
    }
}

// How many bytes of a multi-byte sequence of `need` bytes are well-formed, looking at no more than
// `length` bytes.
int validPrefix(const uint8_t* bytes, int length, int need) {
    const int available = std::min(length, need);
    // The lead counts as valid from the start, so callers must have checked it and must pass at
    // least one byte. The result is therefore never 0. For E2 82 41 with need 3 it is 2.
    int valid = 1;
    while (valid < available) {
        const bool ok = valid == 1 ? isValidSecond(bytes[0], bytes[1]) : isContinuation(bytes[valid]);
        if (!ok)
            break;
        ++valid;
    }
    return valid;
}

// Surrogates pass this range test. UTF-16 can write them as single units, while UTF-8 has to turn
// them away itself.
constexpr bool isEncodable(int32_t codePoint) {
    return codePoint >= 0 && codePoint <= kMaxCodePoint;
}

}  // namespace

// clang-format off
const int32_t RVUTF8Encoding::_charMap[256] = {
      0,   1,   2,   3,   4,   5,   6,   7,   8,   9,  10,  11,  12,  13,  14,  15,
     16,  17,  18,  19,  20,  21,  22,  23,  24,  25,  26,  27,  28,  29,  30,  31,
     32,  33,  34,  35,  36,  37,  38,  39,  40,  41,  42,  43,  44,  45,  46,  47,
     48,  49,  50,  51,  52,  53,  54,  55,  56,  57,  58,  59,  60,  61,  62,  63,
     64,  65,  66,  67,  68,  69,  70,  71,  72,  73,  74,  75,  76,  77,  78,  79,
     80,  81,  82,  83,  84,  85,  86,  87,  88,  89,  90,  91,  92,  93,  94,  95,
     96,  97,  98,  99, 100, 101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 111,
    112, 113, 114, 115, 116, 117, 118, 119, 120, 121, 122, 123, 124, 125, 126, 127,
     -1,  -1,  -1,  -1,  -1,  -1,  -1,  -1,  -1,  -1,  -1,  -1,  -1,  -1,  -1,  -1,
     -1,  -1,  -1,  -1,  -1,  -1,  -1,  -1,  -1,  -1,  -1,  -1,  -1,  -1,  -1,  -1,
     -1,  -1,  -1,  -1,  -1,  -1,  -1,  -1,  -1,  -1,  -1,  -1,  -1,  -1,  -1,  -1,
     -1,  -1,  -1,  -1,  -1,  -1,  -1,  -1,  -1,  -1,  -1,  -1,  -1,  -1,  -1,  -1,
     -2,  -2,  -2,  -2,  -2,  -2,  -2,  -2,  -2,  -2,  -2,  -2,  -2,  -2,  -2,  -2,
     -2,  -2,  -2,  -2,  -2,  -2,  -2,  -2,  -2,  -2,  -2,  -2,  -2,  -2,  -2,  -2,
     -3,  -3,  -3,  -3,  -3,  -3,  -3,  -3,  -3,  -3,  -3,  -3,  -3,  -3,  -3,  -3,
     -4,  -4,  -4,  -4,  -4,  -4,  -4,  -4,  -5,  -5,  -5,  -5,  -6,  -6,  -1,  -1,
};
// clang-format on

const int32_t RVUTF16Encoding::_charMap[256] = {
#define RV_TWO_BYTES_16 -2, -2, -2, -2, -2, -2, -2, -2, -2, -2, -2, -2, -2, -2, -2, -2
    RV_TWO_BYTES_16, RV_TWO_BYTES_16, RV_TWO_BYTES_16, RV_TWO_BYTES_16,
    RV_TWO_BYTES_16, RV_TWO_BYTES_16, RV_TWO_BYTES_16, RV_TWO_BYTES_16,
    RV_TWO_BYTES_16, RV_TWO_BYTES_16, RV_TWO_BYTES_16, RV_TWO_BYTES_16,
    RV_TWO_BYTES_16, RV_TWO_BYTES_16, RV_TWO_BYTES_16, RV_TWO_BYTES_16,
#undef RV_TWO_BYTES_16
};

// --- UTF-8 -------------------------------------------------------------------------------------

int RVUTF8Encoding::convert(int32_t codePoint, uint8_t* buffer, int length) const {
    // Surrogates have no UTF-8 form; writing them would produce text no decoder accepts.
    if (!isEncodable(codePoint) || (codePoint >= kSurrogateFirst && codePoint <= kSurrogateLast))
        return 0;
    const uint32_t cp = static_cast<uint32_t>(codePoint);
    // The size is settled before the buffer is looked at, so a null or short buffer still gets the
    // size as its answer and nothing is written. A caller has to compare the result with its
    // length to know whether bytes were stored.
    const int size = cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
    if (buffer == nullptr || length < size)
        return size;
    switch (size) {
    case 1:
        buffer[0] = static_cast<uint8_t>(cp);
        break;
    case 2:
        buffer[0] = static_cast<uint8_t>(0xC0 | (cp >> 6));
        buffer[1] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
        break;
    // U+20AC takes this branch: 0xE0 | 2, 0x80 | 0x02 and 0x80 | 0x2C give E2 82 AC.
    case 3:
        buffer[0] = static_cast<uint8_t>(0xE0 | (cp >> 12));
        buffer[1] = static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3F));
        buffer[2] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
        break;
    default:
        buffer[0] = static_cast<uint8_t>(0xF0 | (cp >> 18));
        buffer[1] = static_cast<uint8_t>(0x80 | ((cp >> 12) & 0x3F));
        buffer[2] = static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3F));
        buffer[3] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
        break;
    }
    return size;
}

int32_t RVUTF8Encoding::tryConvert(const uint8_t* bytes, int length) const {
    if (length <= 0)
        return -1;
    // The table gives the code point itself for ASCII and minus the sequence length for a lead
    // byte. Stray continuation bytes hold -1, so need becomes 1 and the range test below rejects
    // them, as it does the five- and six-byte leads.
    const int32_t entry = _charMap[bytes[0]];
    if (entry >= 0)
        return entry;
    const int need = -entry;
    if (need < 2 || need > 4 || !isUsableLead(bytes[0]))
        return kInvalid;
    // A bad byte among those we already have settles it, however many more were needed.
    if (validPrefix(bytes, length, need) < std::min(length, need))
        return kInvalid;
    // The bytes so far are good but too few. The entry is already the negative length, so E2 82
    // answers -3.
    if (length < need)
        return entry;
    // Indexed by sequence length; the first two slots are fillers, since need is at least 2 here.
    // E2 82 AC starts as 2, becomes 0x82 and ends as 0x20AC.
    static constexpr uint8_t kLeadMask[] = {0, 0, 0x1F, 0x0F, 0x07};
    int32_t codePoint = bytes[0] & kLeadMask[need];
    for (int i = 1; i < need; ++i)
        codePoint = (codePoint << 6) | (bytes[i] & 0x3F);
    return codePoint;
}

// Has to agree with tryConvert about what is malformed, because callers read the character with
// one and step over it with the other.
int RVUTF8Encoding::sequenceLength(const uint8_t* bytes, int length) const {
    if (length <= 0)
        return -1;
    const int32_t entry = _charMap[bytes[0]];
    const int need = -entry;
    // ASCII and unusable leads both take one byte, so a caller moves past a bad lead without
    // losing what follows.
    if (entry >= 0 || need < 2 || need > 4 || !isUsableLead(bytes[0]))
        return 1;
    const int valid = validPrefix(bytes, length, need);
    // The well-formed start is the length of a broken sequence: E2 82 41 gives 2, and the 41 is
    // then read as "A".
    if (valid < std::min(length, need))
        return valid;
    return length < need ? -need : need;
}

// --- UTF-16 ------------------------------------------------------------------------------------

namespace {

// Put together byte by byte, low byte first, so neither the alignment of the text nor the byte
// order of the machine matters: 3D D8 is 0xD83D.
int32_t unitAt(const uint8_t* bytes) { return bytes[0] | (bytes[1] << 8); }

bool isHighSurrogate(int32_t unit) { return unit >= kSurrogateFirst && unit <= kHighSurrogateLast; }

bool isLowSurrogate(int32_t unit) { return unit >= kLowSurrogateFirst && unit <= kSurrogateLast; }

void putUnit(uint8_t* buffer, int32_t unit) {
    buffer[0] = static_cast<uint8_t>(unit & 0xFF);
    buffer[1] = static_cast<uint8_t>((unit >> 8) & 0xFF);
}

}  // namespace

int RVUTF16Encoding::convert(int32_t codePoint, uint8_t* buffer, int length) const {
    if (!isEncodable(codePoint))
        return 0;
    // Code points above U+FFFF need a surrogate pair. As in UTF-8, the size is returned even when
    // the buffer is null or too short to be written.
    const int size = codePoint > 0xFFFF ? 4 : 2;
    if (buffer == nullptr || length < size)
        return size;
    if (size == 2) {
        putUnit(buffer, codePoint);
    } else {
        // The 20-bit offset is split into two halves of ten bits. U+1F600 has offset 0xF600, which
        // gives 0xD83D and 0xDE00.
        const int32_t offset = codePoint - 0x10000;
        putUnit(buffer, kSurrogateFirst | (offset >> 10));
        putUnit(buffer + 2, kLowSurrogateFirst | (offset & 0x3FF));
    }
    return size;
}

int32_t RVUTF16Encoding::tryConvert(const uint8_t* bytes, int length) const {
    if (length < 2)
        return -2;
    const int32_t first = unitAt(bytes);
    // An unpaired low surrogate is returned as it stands, not as invalid. What becomes of it
    // depends on the output: UTF-16 writes it back, UTF-8 refuses it.
    if (!isHighSurrogate(first))
        return first;
    if (length < 4)
        return -4;
    const int32_t second = unitAt(bytes + 2);
    if (!isLowSurrogate(second))
        return kInvalid;
    // Reverses the split in convert: 0xD83D and 0xDE00 give 0x10000 + 0xF400 + 0x200, which is
    // U+1F600.
    return 0x10000 + ((first & 0x3FF) << 10) + (second & 0x3FF);
}

int RVUTF16Encoding::sequenceLength(const uint8_t* bytes, int length) const {
    if (length < 2)
        return -2;
    if (!isHighSurrogate(unitAt(bytes)))
        return 2;
    if (length < 4)
        return -4;
    // An unpaired high surrogate is a sequence of its own: the unit after it is read on its own.
    return isLowSurrogate(unitAt(bytes + 2)) ? 4 : 2;
}

// --- RVTextIterator ----------------------------------------------------------------------------

RVTextIterator::RVTextIterator(std::string_view text, const RVIEncoding& encoding)
    : encoding(&encoding), position(text.data()), limit(text.data() + text.size()) {}

// An end position: without an encoding, reading it gives 0 and advancing it does nothing.
RVTextIterator::RVTextIterator(std::string_view text)
    : encoding(nullptr), position(text.data() + text.size()), limit(position) {}

RVTextIterator::RVTextIterator(const char* position) : encoding(nullptr), position(position), limit(position) {}

int32_t RVTextIterator::operator*() const {
    // A NUL character in the text also reads as 0, so the end has to be found by comparing with
    // end(), not by the value.
    if (encoding == nullptr || remaining() <= 0)
        return 0;
    const auto* bytes = reinterpret_cast<const uint8_t*>(position);
    int offered = 1;
    int32_t answer = encoding->tryConvert(bytes, offered);
    // Near the end the encoding still sees every byte left: a bad one among them ends the sequence
    // there instead of the whole rest of the text.
    while (answer < -1 && -answer > offered && offered < remaining()) {
        offered = std::min(-answer, remaining());
        answer = encoding->tryConvert(bytes, offered);
    }
    // A sequence cut off by the end of the text still has a "need more" answer here and is
    // reported as invalid too.
    return answer < 0 ? kInvalid : answer;
}

RVTextIterator& RVTextIterator::operator++() {
    if (encoding == nullptr || remaining() <= 0)
        return *this;
    const auto* bytes = reinterpret_cast<const uint8_t*>(position);
    int offered = 1;
    int length = encoding->sequenceLength(bytes, offered);
    // Grows the offer in the same way as operator*, so both judge the same bytes. If the last two
    // bytes are E2 41, the step is 1 and "A" is still read.
    while (length < 0 && -length > offered && offered < remaining()) {
        offered = std::min(-length, remaining());
        length = encoding->sequenceLength(bytes, offered);
    }
    // A truncated sequence at the end of the text takes the rest of it.
    const int step = length > 0 ? length : -length;
    // The step is at least 1, so a loop over the text makes progress, and at most what is left: E2
    // 82 at the end asks for 3 but moves 2.
    position += std::min(std::max(step, 1), remaining());
    return *this;
}

RVTextIterator RVTextIterator::operator++(int) {
    RVTextIterator previous(*this);
    ++*this;
    return previous;
}

RVTextIterator RVTextIterator::end() const { return RVTextIterator(limit); }

// --- RVTextConverter ---------------------------------------------------------------------------

RVTextConverter::RVTextConverter(const RVIEncoding& inEncoding, const RVIEncoding& outEncoding, int32_t replacement)
    : inEncoding(inEncoding), outEncoding(outEncoding), replacement(replacement) {}

// Appends to out without clearing it. The returned count covers malformed input; a character that
// the output encoding cannot write is replaced but not counted.
int RVTextConverter::convert(const void* bytes, size_t length, std::string& out,
                             const std::function<int32_t(int32_t)>& transform) const {
    const auto* in = static_cast<const uint8_t*>(bytes);
    size_t left = length;
    int replaced = 0;
    uint8_t buffer[kCharBufferSize];
    while (left > 0) {
        // The minimum is taken in size_t before the cast, so a length beyond the range of int does
        // no harm.
        const int available = static_cast<int>(std::min<size_t>(left, kCharBufferSize));
        int offered = 1;
        int32_t answer = inEncoding.tryConvert(in, offered);
        while (answer < -1 && -answer > offered && offered < available) {
            offered = std::min(-answer, available);
            answer = inEncoding.tryConvert(in, offered);
        }
        int32_t character = answer;
        size_t consumed = static_cast<size_t>(offered);
        // The loop stopped with the request unmet, so the text ends inside a character. The whole
        // rest becomes one replacement.
        if (answer < -1) {
            consumed = left;
            character = replacement;
            ++replaced;
        } else if (answer == kInvalid) {
            // Skip only the bad part, so the characters after it survive.
            const int skip = inEncoding.sequenceLength(in, offered);
            // Clamped so that the loop moves on by at least one byte and does not pass the bytes
            // the encoding was shown.
            consumed = static_cast<size_t>(std::clamp(skip, 1, offered));
            character = replacement;
            ++replaced;
        }
        in += consumed;
        left -= consumed;

        // The transform is also given the replacement that stands in for bad input. An empty
        // function object would throw here.
        character = transform(character);
        int written = outEncoding.convert(character, buffer, kCharBufferSize);
        // The transformed character may have no form in the output encoding, such as a surrogate
        // in UTF-8. If the replacement has none either, nothing is appended.
        if (written == 0)
            written = outEncoding.convert(replacement, buffer, kCharBufferSize);
        out.append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(std::max(written, 0)));
    }
    return replaced;
}

int RVTextConverter::convert(const void* bytes, size_t length, std::string& out) const {
    return convert(bytes, length, out, [](int32_t c) { return c; });
}

// --- RVUnicodeConverter ------------------------------------------------------------------------

void RVUnicodeConverter::convert(std::string_view utf8, std::wstring& out) {
    out.clear();
    static const RVUTF8Encoding kUtf8;
    // The iterator keeps pointers to the encoding and into the text, so both must outlive it.
    RVTextIterator it(utf8, kUtf8);
    const RVTextIterator end = it.end();
    for (; it != end; ++it) {
        const int32_t codePoint = *it;
        // Wide strings hold UTF-16 units here whatever the width of wchar_t, so a character above
        // U+FFFF becomes two elements.
        if (codePoint > 0xFFFF) {
            const int32_t offset = codePoint - 0x10000;
            out.push_back(static_cast<wchar_t>(kSurrogateFirst | (offset >> 10)));
            out.push_back(static_cast<wchar_t>(kLowSurrogateFirst | (offset & 0x3FF)));
        } else {
            out.push_back(static_cast<wchar_t>(codePoint));
        }
    }
}

// A null pointer counts as empty text. Unlike the view overload, this one stops at the first zero
// byte.
void RVUnicodeConverter::convert(const char* utf8, std::wstring& out) {
    convert(utf8 == nullptr ? std::string_view() : std::string_view(utf8), out);
}

void RVUnicodeConverter::convert(std::wstring_view wide, std::string& out) {
    out.clear();
    std::string units;
    units.reserve(wide.size() * 2);
    for (const wchar_t element : wide) {
        // One element is taken as one UTF-16 unit, matching the other direction; bits above the
        // low 16 are dropped.
        const auto unit = static_cast<uint32_t>(element) & 0xFFFF;
        // Low byte first, the order in which unitAt reads the units back.
        units.push_back(static_cast<char>(unit & 0xFF));
        units.push_back(static_cast<char>(unit >> 8));
    }
    static const RVUTF16Encoding kUtf16;
    static const RVUTF8Encoding kUtf8;
    const RVTextConverter converter(kUtf16, kUtf8, kQuestionMark);
    // Unpaired surrogates have become "?" in out; callers want the text, not the count.
    (void)converter.convert(units.data(), units.size(), out);
}

// Null gives an empty out, and the text ends at the first zero element.
void RVUnicodeConverter::convert(const wchar_t* wide, std::string& out) {
    convert(wide == nullptr ? std::wstring_view() : std::wstring_view(wide), out);
}

}  // namespace rv
