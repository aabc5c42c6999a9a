/*
 * Checks text conversion at three levels: whole strings through RVUnicodeConverter, caller-chosen
 * encodings and replacement through RVTextConverter, and single characters through RVTextIterator
 * and the encoding classes. Malformed UTF-8 shows up in wide text as an invalid element, in the
 * iterator as -1, and in RVTextConverter output as the replacement character. The tables fix how
 * many errors a damaged sequence yields and which later characters must survive. Wide strings hold
 * UTF-16 units, so a character above U+FFFF takes two elements.
 */
#include "corelib/RVUnicodeConverter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace rv {
namespace {

constexpr wchar_t kInvalidElement = static_cast<wchar_t>(-1);

// The output starts as "stale" in both helpers, so a conversion that appends to it or leaves it
// untouched on empty input fails the comparison.
std::wstring toWide(const std::string& utf8) {
    std::wstring out = L"stale";
    RVUnicodeConverter::convert(utf8, out);
    return out;
}

std::string toUtf8(const std::wstring& wide) {
    std::string out = "stale";
    RVUnicodeConverter::convert(std::wstring_view(wide), out);
    return out;
}

TEST(RVUnicodeConverterTest, RoundTripThroughSurrogatePairs) {
    const std::string utf8 = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";  // a é € 😀
    const std::wstring wide = toWide(utf8);
    // U+1F600 minus 0x10000 is 0xF600. Its upper bits, 0x3D, give D83D and its low ten bits,
    // 0x200, give DE00.
    EXPECT_EQ(wide, (std::wstring{0x61, 0xE9, 0x20AC, 0xD83D, 0xDE00}));
    EXPECT_EQ(toUtf8(wide), utf8);
}

TEST(RVUnicodeConverterTest, EmptyAndNullTextsGiveEmptyResults) {
    EXPECT_EQ(toWide(""), L"");
    EXPECT_EQ(toUtf8(L""), "");
    // The outputs are filled beforehand because a null source has to clear them, not just return
    // early.
    std::wstring wide = L"x";
    RVUnicodeConverter::convert(static_cast<const char*>(nullptr), wide);
    EXPECT_TRUE(wide.empty());
    std::string utf8 = "x";
    RVUnicodeConverter::convert(static_cast<const wchar_t*>(nullptr), utf8);
    EXPECT_TRUE(utf8.empty());
}

// The name becomes part of the generated test name, so it must be unique in the table and hold
// only letters, digits and underscores.
struct InvalidUtf8Case {
    const char* name;
    std::string bytes;
    std::wstring wide;  // kInvalidElement for each invalid sequence
};

class RVInvalidUtf8Test : public ::testing::TestWithParam<InvalidUtf8Case> {};

TEST_P(RVInvalidUtf8Test, EachBadSequenceIsOneInvalidElementAndTheRestSurvives) {
    EXPECT_EQ(toWide(GetParam().bytes), GetParam().wide);
}

const wchar_t X = kInvalidElement;

// A prefix that is valid as far as it goes counts as one error: E2 82 before "a" gives one invalid
// element. A byte that cannot continue its lead starts anew: E0 needs A0-BF next, so E0 80 AF
// gives three. ED A0 would begin a surrogate and F4 90 a value above 10FFFF, so these fail at the
// second byte as well. Literals are split, as in "\xFE" "b", because a hex escape would take the
// following hex digit as its own.
INSTANTIATE_TEST_SUITE_P(
    Table, RVInvalidUtf8Test,
    ::testing::Values(
        InvalidUtf8Case{"LoneContinuation", "\x80", {X}},
        InvalidUtf8Case{"InvalidLeadFE", "a\xFE" "b", {L'a', X, L'b'}},
        InvalidUtf8Case{"InvalidLeadFF", "a\xFF", {L'a', X}},
        // The obsolete long forms no longer swallow the characters after them.
        InvalidUtf8Case{"FiveByteLead", "\xF8" "abcd", {X, L'a', L'b', L'c', L'd'}},
        InvalidUtf8Case{"FiveByteLeadWithContinuations", "\xF8\x88\x80\x80\x80", {X, X, X, X, X}},
        InvalidUtf8Case{"TruncatedAtEnd", "a\xE2", {L'a', X}},
        InvalidUtf8Case{"TruncatedTwoOfThreeAtEnd", "a\xE2\x82", {L'a', X}},
        InvalidUtf8Case{"BadContinuation", "\xE2" "ab", {X, L'a', L'b'}},
        InvalidUtf8Case{"BadThirdByte", "\xE2\x82" "a", {X, L'a'}},
        InvalidUtf8Case{"OverlongSlash", "\xC0\xAF", {X, X}},
        InvalidUtf8Case{"OverlongThreeByte", "\xE0\x80\xAF", {X, X, X}},
        InvalidUtf8Case{"OverlongFourByte", "\xF0\x80\x80\xAF", {X, X, X, X}},
        InvalidUtf8Case{"Surrogate", "\xED\xA0\x80", {X, X, X}},
        InvalidUtf8Case{"AboveMaximum", "\xF4\x90\x80\x80", {X, X, X, X}},
        InvalidUtf8Case{"LeadAboveF4", "\xF5\x80\x80\x80", {X, X, X, X}},
        InvalidUtf8Case{"LargestValid", "\xF4\x8F\xBF\xBF", {0xDBFF, 0xDFFF}},
        InvalidUtf8Case{"SmallestThreeByte", "\xE0\xA0\x80", {0x800}},
        InvalidUtf8Case{"LastBeforeSurrogates", "\xED\x9F\xBF", {0xD7FF}},
        // A lead byte near the end of the text: the bytes that follow it are still read.
        InvalidUtf8Case{"ThreeByteLeadBeforeLastByte", "\xE0" "A", {X, L'A'}},
        InvalidUtf8Case{"FourByteLeadBeforeTwoLastBytes", "\xF0" "AB", {X, L'A', L'B'}},
        InvalidUtf8Case{"FourByteLeadAndSecondBeforeLastByte", "\xF0\x90" "A", {X, L'A'}},
        InvalidUtf8Case{"ThreeByteLeadBeforeTwoByteCharacter", "\xE2\xC3\xA9", {X, 0xE9}},
        InvalidUtf8Case{"FourByteLeadBeforeLead", "a\xF4\xE0", {L'a', X, X}},
        InvalidUtf8Case{"TwoByteLeadBeforeLastByte", "\xC3" "A", {X, L'A'}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RVTextIteratorTest, MovesPastWholeSequencesAndStopsAtTheEnd) {
    const RVUTF8Encoding utf8;
    // Five positions to visit: "a", the three-byte euro sign, a stray continuation byte, a lead
    // with nothing after it, and the end.
    const std::string text = "a\xE2\x82\xAC\x80\xE2";
    RVTextIterator it(text, utf8);
    EXPECT_EQ(*it, 'a');
    EXPECT_EQ(*++it, 0x20AC);
    // The postfix form must return a copy at the old position while the iterator itself moves
    // three bytes on.
    RVTextIterator previous = it++;
    EXPECT_EQ(*previous, 0x20AC);
    EXPECT_EQ(*it, -1);  // lone continuation
    ++it;
    EXPECT_EQ(*it, -1);  // truncated lead at the end
    ++it;
    EXPECT_FALSE(it != it.end());
    EXPECT_EQ(*it, 0);
    ++it;  // never past the end
    // An iterator made from the text alone, without an encoding, compares equal to one that has
    // run to the end.
    EXPECT_FALSE(it != RVTextIterator(std::string_view(text)));
}

TEST(RVUTF8EncodingTest, ConvertCountsBytesAndRefusesWhatHasNoUtf8Form) {
    const RVUTF8Encoding utf8;
    uint8_t buffer[4] = {};
    EXPECT_EQ(utf8.convert(0x7F, buffer, 4), 1);
    // The return value is the length needed, whatever the buffer holds, so a null buffer of size 0
    // can be used to measure first.
    EXPECT_EQ(utf8.convert(0x7FF, nullptr, 0), 2);
    EXPECT_EQ(utf8.convert(0xFFFF, buffer, 1), 3);  // too short: counted, not written
    // 0x7F is left over from the first call, which shows that the three-byte character was not
    // written in part.
    EXPECT_EQ(buffer[0], 0x7F);
    EXPECT_EQ(utf8.convert(0x10FFFF, buffer, 4), 4);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 4), "\xF4\x8F\xBF\xBF");
    EXPECT_EQ(utf8.convert(0x110000, buffer, 4), 0);
    EXPECT_EQ(utf8.convert(0xD800, buffer, 4), 0);
    EXPECT_EQ(utf8.convert(-1, buffer, 4), 0);
}

TEST(RVUTF8EncodingTest, TryConvertAsksForMissingBytes) {
    const RVUTF8Encoding utf8;
    const auto* euro = reinterpret_cast<const uint8_t*>("\xE2\x82\xAC");
    // A negative result is the total length wanted, not the number of bytes still missing: two of
    // three bytes present still gives -3.
    EXPECT_EQ(utf8.tryConvert(euro, 1), -3);
    EXPECT_EQ(utf8.tryConvert(euro, 2), -3);
    EXPECT_EQ(utf8.tryConvert(euro, 3), 0x20AC);
    // With no bytes to look at, the lead is unknown and the request is for one byte.
    EXPECT_EQ(utf8.sequenceLength(euro, 0), -1);
    EXPECT_EQ(utf8.sequenceLength(euro, 1), -3);
    EXPECT_EQ(utf8.sequenceLength(euro, 3), 3);
}

// The count covers input that could not be decoded. A character that decodes but cannot be encoded
// also becomes "?" without being counted, which is why LoneLow expects 0.
struct ConverterCase {
    const char* name;
    std::vector<uint16_t> units;
    std::string utf8;
    int replaced;
};

class RVTextConverterUtf16Test : public ::testing::TestWithParam<ConverterCase> {};

TEST_P(RVTextConverterUtf16Test, Utf16ToUtf8WithQuestionMark) {
    const RVUTF16Encoding utf16;
    const RVUTF8Encoding utf8;
    const RVTextConverter converter(utf16, utf8, '?');
    std::string bytes;
    // Units are laid out low byte first, whatever the host order: D83D becomes 3D D8.
    for (const uint16_t unit : GetParam().units) {
        bytes.push_back(static_cast<char>(unit & 0xFF));
        bytes.push_back(static_cast<char>(unit >> 8));
    }
    // This converter appends, so the text already in the output must stay in front.
    std::string out = ">";
    EXPECT_EQ(converter.convert(bytes.data(), bytes.size(), out), GetParam().replaced);
    EXPECT_EQ(out, ">" + GetParam().utf8);
}

// E000 lies just above the last low surrogate, DFFF, and catches a range check that is too wide.
// In HighThenHigh the first D800 is replaced, while the second still pairs with DC00 to give
// U+10000.
INSTANTIATE_TEST_SUITE_P(
    Table, RVTextConverterUtf16Test,
    ::testing::Values(
        ConverterCase{"Pair", {0xD83D, 0xDE00}, "\xF0\x9F\x98\x80", 0},
        // Only DC00-DFFF completes a pair; an unpaired high surrogate is one replacement and the unit
        // after it is read on its own.
        ConverterCase{"HighThenNonLow", {0xD83D, 0x0041}, "?A", 1},
        ConverterCase{"HighThenPrivateUse", {0xD800, 0xE000}, "?\xEE\x80\x80", 1},
        ConverterCase{"HighThenLastUnit", {0xD800, 0xFFFF}, "?\xEF\xBF\xBF", 1},
        ConverterCase{"HighThenHigh", {0xD800, 0xD800, 0xDC00}, "?\xF0\x90\x80\x80", 1},
        ConverterCase{"HighestPair", {0xDBFF, 0xDFFF}, "\xF4\x8F\xBF\xBF", 0},
        ConverterCase{"HighAtEnd", {0x0041, 0xD83D}, "A?", 1},
        // A lone low surrogate has no UTF-8 form; writing it would make undecodable text.
        ConverterCase{"LoneLow", {0xDE00, 0x0041}, "?A", 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RVTextConverterTest, OddByteAtTheEndIsReplacedAndTransformApplies) {
    const RVUTF16Encoding utf16;
    const RVUTF8Encoding utf8;
    const RVTextConverter converter(utf16, utf8, '?');
    std::string out;
    // The explicit length 3 keeps the embedded zero byte: 61 00 is "a" and 62 is half a unit. Both
    // end as "?", but only the half unit is counted.
    EXPECT_EQ(converter.convert("a\0b", 3, out, [](int32_t c) { return c == 'a' ? 0x110000 : c; }), 1);
    // The transform's unencodable answer falls back to the replacement too.
    EXPECT_EQ(out, "??");
}

TEST(RVTextConverterTest, Utf8ToUtf16KeepsCharactersAfterABadByte) {
    const RVUTF8Encoding utf8;
    const RVUTF16Encoding utf16;
    const RVTextConverter converter(utf8, utf16, '?');
    std::string out;
    EXPECT_EQ(converter.convert("\xE2" "ab", 3, out), 1);
    // The expected bytes contain zeros, so the length 6 is needed; without it the string would end
    // after the first "?".
    EXPECT_EQ(out, std::string("?\0a\0b\0", 6));
}

TEST(RVTextConverterTest, Utf8ToUtf16KeepsTheLastByteAfterALead) {
    const RVUTF8Encoding utf8;
    const RVUTF16Encoding utf16;
    const RVTextConverter converter(utf8, utf16, '?');
    std::string out;
    // E0 announces three bytes and only two are there. The shortage must not use up the "A".
    EXPECT_EQ(converter.convert("\xE0" "A", 2, out), 1);
    EXPECT_EQ(out, std::string("?\0A\0", 4));
}

TEST(RVUnicodeConverterTest, UnpairedSurrogatesGiveOneReplacementEachToUtf8) {
    EXPECT_EQ(toUtf8(std::wstring{0xD800, 0x0041}), "?A");
    EXPECT_EQ(toUtf8(std::wstring{0xD800, 0xE000}), "?\xEE\x80\x80");
    // The low surrogate DC00 has no high one before it and is replaced alone; the pair after it
    // still joins.
    EXPECT_EQ(toUtf8(std::wstring{0x0041, 0xDC00, 0xD83D, 0xDE00}), "A?\xF0\x9F\x98\x80");
}

TEST(RVUnicodeConverterTest, WideElementsAreReadAsTheirLow16Bits) {
    // 0x10041 cut to 16 bits is 0x41, the letter "A". The input is not taken as the code point
    // U+10041.
    EXPECT_EQ(toUtf8(std::wstring{static_cast<wchar_t>(0x10041)}), "A");
}

}  // namespace
}  // namespace rv
