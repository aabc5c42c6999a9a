/*
 * Table-driven checks of the static RVString helpers: splitting, trimming, escaping, URL and
 * base64 coding, case mapping and excerpts. Each table row becomes one test, in which a fixture
 * takes the row from GetParam(), calls the helper and compares the result with the row's expected
 * fields. Plain TEST blocks cover what does not fit a row, such as exceptions from callbacks,
 * round trips over every byte value and independence from ICU's default locale. Texts are treated
 * as raw bytes, so many rows hold NUL, high or malformed UTF-8 bytes. The tests share no objects,
 * but the two locale tests change a process-wide setting and put it back.
 */
#include "corelib/RVString.h"

#include "corelib/RVBase64.h"
#include "corelib/RVException.h"

#include <gtest/gtest.h>
#include <unicode/locid.h>

#include <cctype>
#include <functional>
#include <string>
#include <vector>

namespace rv {
namespace {

// The generic parameter lets one lambda name the rows of every table here, whatever the row type,
// as long as it has a name field. GoogleTest makes the text part of the test's name, so it must be
// unique within its table and hold only letters, digits and underscores.
auto caseName = [](const auto& info) { return std::string(info.param.name); };

// --- split ---

struct SplitCase {
    const char* name;
    std::string text;
    std::string separator;
    // Expected pieces in the order of the callback's calls. The size doubles as the expected
    // return value, so even an empty text expects one piece.
    std::vector<std::string> pieces;
};

class RVStringSplitTest : public ::testing::TestWithParam<SplitCase> {};

// This overload hands out pieces through a callback and returns how many there were. N separators
// always make N+1 pieces in this table, because empty ones count too.
TEST_P(RVStringSplitTest, HandsEveryPieceIncludingEmptyOnes) {
    std::vector<std::string> pieces;
    const size_t count =
        RVString::split(GetParam().text, GetParam().separator, [&](const std::string& p) { pieces.push_back(p); });
    EXPECT_EQ(pieces, GetParam().pieces);
    EXPECT_EQ(count, GetParam().pieces.size());
}

// "a<>b<><>" holds three two-byte separators and so gives four pieces: "a", "b", an empty one
// between the adjacent separators and an empty one after the last.
INSTANTIATE_TEST_SUITE_P(
    Table, RVStringSplitTest,
    ::testing::Values(SplitCase{"Empty", "", ":", {""}},
                      SplitCase{"NoSeparator", "abc", ":", {"abc"}},
                      SplitCase{"TrailingSeparator", "a:b:", ":", {"a", "b", ""}},
                      SplitCase{"SeparatorAlone", ":", ":", {"", ""}},
                      SplitCase{"DoubleSeparator", "a::b", ":", {"a", "", "b"}},
                      SplitCase{"MultiByteSeparator", "a<>b<><>", "<>", {"a", "b", "", ""}},
                      SplitCase{"MailAddress", "user@example.org", "@", {"user", "example.org"}},
                      SplitCase{"TwoAts", "a@b@c", "@", {"a", "b", "c"}}),
    caseName);

// An empty separator matches at every position without moving forward. The call count shows that
// the argument is refused before any piece is handed out.
TEST(RVStringTest, SplitWithEmptySeparatorThrowsInsteadOfLoopingForever) {
    int calls = 0;
    EXPECT_THROW(RVString::split("abc", "", [&](const std::string&) { ++calls; }), RVInvalidArgumentException);
    EXPECT_EQ(calls, 0);
}

// An empty std::function throws when it is called. Even a text without the separator has one
// piece, so the call is reached, and the exception must pass through split unchanged.
TEST(RVStringTest, SplitWithEmptyCallbackThrowsBadFunctionCall) {
    EXPECT_THROW(RVString::split("a", ":", RVString::PieceCallback()), std::bad_function_call);
}

// The wide overload follows another rule than the callback one: L"a::b" gives two pieces here, not
// three. Joining keeps empty parts, so splitting a joined text need not give back the same list.
TEST(RVStringTest, WideSplitDropsEmptyPiecesAndJoinPutsSeparatorsBetween) {
    EXPECT_EQ(RVString::split(std::wstring_view(L"a::b"), L':'), (std::vector<std::wstring>{L"a", L"b"}));
    EXPECT_EQ(RVString::split(std::wstring_view(L":a:"), L':'), (std::vector<std::wstring>{L"a"}));
    EXPECT_TRUE(RVString::split(std::wstring_view(L""), L':').empty());
    EXPECT_EQ(RVString::join({L"a", L"", L"b"}, L'/'), L"a//b");
    EXPECT_EQ(RVString::join({}, L'/'), L"");
}

// --- trim ---

struct TrimCase {
    const char* name;
    std::string text;
    // The parameter is unsigned char because std::isspace is defined only for EOF and values that
    // fit unsigned char. A plain char may be negative for bytes from 0x80 up.
    std::function<bool(unsigned char)> predicate;
    std::string trimmed;
    std::string left;
    std::string right;
};

const auto isSpace = [](unsigned char c) { return std::isspace(c) != 0; };
const auto isQuote = [](unsigned char c) { return c == '"'; };

class RVStringTrimTest : public ::testing::TestWithParam<TrimCase> {};

// The helpers change their argument in place, so each one gets its own copy of the text. The
// address comparison checks that trim returns the string it was given, which lets calls be
// chained, and not a copy.
TEST_P(RVStringTrimTest, TrimsTheRightEnds) {
    std::string both = GetParam().text, left = GetParam().text, right = GetParam().text;
    EXPECT_EQ(&RVString::trim(both, GetParam().predicate), &both);
    RVString::ltrim(left, GetParam().predicate);
    RVString::rtrim(right, GetParam().predicate);
    EXPECT_EQ(both, GetParam().trimmed);
    EXPECT_EQ(left, GetParam().left);
    EXPECT_EQ(right, GetParam().right);
}

// Only the ends are trimmed, so the blank inside "a b" stays. In the high-byte row 0xFF must reach
// the predicate as 255; passed on as a signed -1 it would not equal 0xFF. That literal is written
// in two parts because "\xFFa" would be read as one longer hex escape.
INSTANTIATE_TEST_SUITE_P(
    Table, RVStringTrimTest,
    ::testing::Values(TrimCase{"Blanks", " \t a b \n", isSpace, "a b", "a b \n", " \t a b"},
                      TrimCase{"OnlyBlanks", "   ", isSpace, "", "", ""},
                      TrimCase{"Empty", "", isSpace, "", "", ""},
                      TrimCase{"EntityTagQuotes", "\"abc\"", isQuote, "abc", "abc\"", "\"abc"},
                      TrimCase{"HighBytesAreUnsigned", "\xFF" "a\xFF", [](unsigned char c) { return c == 0xFF; },
                               "a", "a\xFF", "\xFF" "a"}),
    caseName);

// --- prefix, escape ---

TEST(RVStringTest, StartsWith) {
    EXPECT_TRUE(RVString::startsWith("abc", "ab"));
    // The empty prefix matches any text, and a prefix longer than the text is a plain false, not
    // an error.
    EXPECT_TRUE(RVString::startsWith("abc", ""));
    EXPECT_FALSE(RVString::startsWith("abc", "abcd"));
    EXPECT_FALSE(RVString::startsWith("abc", "b"));
}

TEST(RVStringTest, EscapeReplacesOnlyMappedBytes) {
    EXPECT_EQ(RVString::escape("it's", {}), "it's");
    // The replacement contains the mapped byte itself. Output must therefore not be scanned again:
    // each single quote becomes exactly two, giving "it''s" and not an ever-growing text.
    EXPECT_EQ(RVString::escape("it's 'x'", {{'\'', "''"}}), "it''s ''x''");
}

// --- url encoding ---

TEST(RVStringTest, UrlencodeKeepsOnlyUnreservedBytes) {
    // Encoding works byte by byte, so the two UTF-8 bytes of one character become two escapes. Hex
    // digits are written in upper case, and a blank becomes "%20", not "+".
    EXPECT_EQ(RVString::urlencode("a b/\xC3\xBC"), "a%20b%2F%C3%BC");
    EXPECT_EQ(RVString::urlencode("Az09-_.~+%"), "Az09-_.~%2B%25");
}

struct DecodeCase {
    const char* name;
    std::string text;
    // The two decoders differ only in a bare "+": the form decoder turns it into a blank, the path
    // decoder keeps it.
    std::string form;  // urldecode
    std::string path;  // urldecodePath
};

class RVStringUrldecodeTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(RVStringUrldecodeTest, FormAndPathDecoding) {
    EXPECT_EQ(RVString::urldecode(GetParam().text), GetParam().form);
    EXPECT_EQ(RVString::urldecodePath(GetParam().text), GetParam().path);
}

// A malformed escape is copied as it stands and does not raise an error. In "a+b%41%zz%4" the
// "%41" becomes "A", while "%zz" has no hex digits and "%4" has only one, so both survive. The NUL
// row gives the length 3 explicitly, since a string built from the bare literal would end at the
// NUL.
INSTANTIATE_TEST_SUITE_P(
    Table, RVStringUrldecodeTest,
    ::testing::Values(DecodeCase{"PlusAndBadEscapes", "a+b%41%zz%4", "a bA%zz%4", "a+bA%zz%4"},
                      DecodeCase{"MailAddressUser", "a+b%40x.org", "a b@x.org", "a+b@x.org"},
                      DecodeCase{"EncodedPlusStaysPlus", "a%2Bb", "a+b", "a+b"},
                      DecodeCase{"LowerCaseHex", "%c3%bc", "\xC3\xBC", "\xC3\xBC"},
                      DecodeCase{"PercentAtEnd", "50%", "50%", "50%"},
                      DecodeCase{"PercentAndOneDigit", "%4", "%4", "%4"},
                      DecodeCase{"NulByte", "a%00b", std::string("a\0b", 3), std::string("a\0b", 3)},
                      DecodeCase{"Empty", "", "", ""}),
    caseName);

// The encoder writes a blank as "%20" and a plus as "%2B". Its output never holds a bare "+",
// which is why both decoders give back the same 256 bytes, NUL included.
TEST(RVStringTest, UrlencodeThenPathDecodeGivesBackEveryByte) {
    std::string all;
    for (int b = 0; b < 256; ++b)
        all.push_back(static_cast<char>(b));
    EXPECT_EQ(RVString::urldecodePath(RVString::urlencode(all)), all);
    EXPECT_EQ(RVString::urldecode(RVString::urlencode(all)), all);
}

// --- base64 ---

struct Base64Case {
    const char* name;
    std::string text;
    bool valid;
    // Read only when valid is true; refused rows leave it empty.
    std::string bytes;
};

class RVStringBase64DecodeTest : public ::testing::TestWithParam<Base64Case> {};

// A refused text must raise the exception with code 0 and nothing but the type's name as its
// message, so the input does not show up in the error text.
TEST_P(RVStringBase64DecodeTest, StrictDecoding) {
    if (GetParam().valid) {
        EXPECT_EQ(RVString::base64decode(GetParam().text), GetParam().bytes);
        return;
    }
    try {
        (void)RVString::base64decode(GetParam().text);
        ADD_FAILURE() << "no exception";
    } catch (const RVInvalidArgumentException& e) {
        EXPECT_EQ(e.getCode(), 0);
        EXPECT_STREQ(e.what(), "RVInvalidArgumentException");
    }
}

// "TQ==" decodes to "M" because "Q" is 16, binary 010000: its top two bits finish the byte and the
// other four are zero. "R" is 17, binary 010001, so "TR==" has an unused bit set and is refused.
// With one pad two bits are unused: "E" (000100) passes in "TWE=", "F" (000101) does not. Line
// breaks, blanks and the URL-safe alphabet are refused as well, not skipped.
INSTANTIATE_TEST_SUITE_P(
    Table, RVStringBase64DecodeTest,
    ::testing::Values(Base64Case{"Empty", "", true, ""},
                      Base64Case{"FullGroup", "TWFu", true, "Man"},
                      Base64Case{"OnePad", "TWE=", true, "Ma"},
                      Base64Case{"TwoPads", "TQ==", true, "M"},
                      // Only one spelling of each byte string: nothing after the padding, and no
                      // set bits in the last character that the bytes do not use.
                      Base64Case{"DataAfterPadding", "TQ=x", false, ""},
                      Base64Case{"DataAfterPaddingAB", "AB=x", false, ""},
                      Base64Case{"DataAfterPaddingYY", "yy=y", false, ""},
                      Base64Case{"UnusedBitsBeforeTwoPads", "yy==", false, ""},
                      Base64Case{"UnusedBitsBeforeTwoPadsTR", "TR==", false, ""},
                      Base64Case{"UnusedBitsBeforeOnePad", "TWF=", false, ""},
                      Base64Case{"UnusedBitsInLastGroup", "TWFuTWF=", false, ""},
                      Base64Case{"CanonicalTwoPads", "yw==", true, "\xCB"},
                      Base64Case{"HighBytes", "/+8=", true, "\xFF\xEF"},
                      Base64Case{"TwoGroups", "TWFuTWE=", true, "ManMa"},
                      Base64Case{"ThreeChars", "TWF", false, ""},
                      Base64Case{"SecondIsPad", "T===", false, ""},
                      Base64Case{"FirstIsPad", "====", false, ""},
                      Base64Case{"PadInFirstGroup", "TQ==TWFu", false, ""},
                      Base64Case{"LineBreak", "TWFu\nTWFu", false, ""},
                      Base64Case{"LineBreakInGroup", "TW\nu", false, ""},
                      Base64Case{"Blank", "TW u", false, ""},
                      Base64Case{"UrlSafeMinus", "-_-_", false, ""},
                      Base64Case{"HighByte", "TWF\xC3", false, ""}),
    caseName);

TEST(RVStringTest, Base64EncodePadsAndRoundTrips) {
    EXPECT_EQ(RVString::base64encode(""), "");
    EXPECT_EQ(RVString::base64encode("M"), "TQ==");
    EXPECT_EQ(RVString::base64encode("Ma"), "TWE=");
    EXPECT_EQ(RVString::base64encode("Man"), "TWFu");
    std::string all;
    for (int b = 0; b < 256; ++b)
        all.push_back(static_cast<char>(255 - b));
    // The lengths run 0, 37, 74 and so on to 222. As 37 leaves 1 when divided by 3, they pass
    // through all three remainders and so through no, two and one padding characters. The bytes
    // count down from 255, so high values occur even in the short texts.
    for (size_t n = 0; n <= all.size(); n += 37)
        EXPECT_EQ(RVString::base64decode(RVString::base64encode(all.substr(0, n))), all.substr(0, n)) << n;
}

// --- toUpper ---

struct UpperCase {
    const char* name;
    std::string text;
    std::string upper;
};

class RVStringToUpperTest : public ::testing::TestWithParam<UpperCase> {};

// Mapping works on whole characters, not bytes, and one character may become several: the sharp s
// turns into "SS".
TEST_P(RVStringToUpperTest, FullCaseMapping) { EXPECT_EQ(RVString::toUpper(GetParam().text), GetParam().upper); }

// Malformed UTF-8 passes through byte for byte while the letters around it are still mapped:
// "a\xFF" "b" becomes "A\xFF" "B". That covers a lone byte, a sequence cut short, an overlong form
// and an encoded surrogate.
INSTANTIATE_TEST_SUITE_P(
    Table, RVStringToUpperTest,
    ::testing::Values(UpperCase{"Empty", "", ""},
                      UpperCase{"Ascii", "report-2024_v1.txt", "REPORT-2024_V1.TXT"},
                      UpperCase{"SharpS", "stra\xC3\x9F" "e", "STRASSE"},
                      UpperCase{"Accented", "\xC3\xA9t\xC3\xA9", "\xC3\x89T\xC3\x89"},
                      UpperCase{"OutsideBmp", "\xF0\x90\x90\xA8", "\xF0\x90\x90\x80"},  // Deseret
                      UpperCase{"InvalidByteKept", "a\xFF" "b", "A\xFF" "B"},
                      UpperCase{"TruncatedKept", "\xC3\xA9\xE2\x82", "\xC3\x89\xE2\x82"},
                      UpperCase{"OverlongKept", "\xC0\xAF" "x", "\xC0\xAF" "X"},
                      UpperCase{"SurrogateKept", "\xED\xA0\x80" "a", "\xED\xA0\x80" "A"}),
    caseName);

// Replacing each bad byte by one substitute character would make both sides equal and turn two
// files into one.
TEST(RVStringTest, ToUpperKeepsDifferentInvalidNamesDifferent) {
    // Case-only renames are found by comparing upper-cased names; these are two different files.
    EXPECT_NE(RVString::toUpper("a\xFF"), RVString::toUpper("a\xFE"));
    EXPECT_NE(RVString::toUpper("\xE9t\xE9"), RVString::toUpper("\xE8t\xE8"));  // Latin-1 names
}

// In Turkish the capital of "i" is a dotted I, two bytes in UTF-8. The default locale is
// process-wide, so it is saved first and put back before the result is checked, to keep later
// tests unaffected.
TEST(RVStringTest, ToUpperIgnoresTheDefaultLocale) {
    const icu::Locale previous = icu::Locale::getDefault();
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(icu::Locale("tr", "TR"), status);
    ASSERT_TRUE(U_SUCCESS(status));
    const std::string upper = RVString::toUpper("file.ini");
    // ICU functions do nothing when the status passed in already holds a failure. The ASSERT above
    // therefore also makes sure that this restoring call takes effect.
    icu::Locale::setDefault(previous, status);
    EXPECT_EQ(upper, "FILE.INI");  // not "F\u0130LE.\u0130N\u0130"
}

// --- foldCase ---

// Two names a server that folds case as Python's str.casefold takes for one, or for two.
struct FoldCase {
    const char* name;
    std::string first;
    std::string second;
    bool alike;
};

class RVStringFoldCaseTest : public ::testing::TestWithParam<FoldCase> {};

// Only the equality of the two folded texts is compared, not their spelling. The folded forms are
// printed on failure, since the names alone would not show where they part.
TEST_P(RVStringFoldCaseTest, AlikeExactlyWhenTheServerTakesThemForOne) {
    const FoldCase& c = GetParam();
    EXPECT_EQ(RVString::foldCase(c.first) == RVString::foldCase(c.second), c.alike)
        << RVString::foldCase(c.first) << " / " << RVString::foldCase(c.second);
}

INSTANTIATE_TEST_SUITE_P(
    Table, RVStringFoldCaseTest,
    ::testing::Values(FoldCase{"Ascii", "Report.TXT", "report.txt", true},
                      FoldCase{"SharpS", "stra\xC3\x9F" "e", "STRASSE", true},
                      FoldCase{"CapitalSharpS", "\xE1\xBA\x9E", "ss", true},
                      FoldCase{"Accented", "\xC3\x89" "cole", "\xC3\xA9" "cole", true},
                      FoldCase{"Ligature", "\xEF\xAC\x81le", "FILE", true},
                      FoldCase{"FinalSigma", "\xCE\xA3\xCE\xB1\xCF\x82", "\xCF\x83\xCE\xB1\xCF\x83", true},
                      FoldCase{"MicroSign", "\xC2\xB5m", "\xCE\xBCm", true},
                      FoldCase{"KelvinSign", "kelvin-\xE2\x84\xAA.txt", "kelvin-k.txt", true},
                      FoldCase{"CapitalIWithDot", "\xC4\xB0stanbul.txt", "i\xCC\x87stanbul.txt", true},
                      FoldCase{"DotlessIIsNotI", "\xC4\xB1x", "ix", false},
                      FoldCase{"CapitalIWithDotIsNotI", "\xC4\xB0x", "ix", false},
                      FoldCase{"OutsideBmp", "\xF0\x90\x90\x80", "\xF0\x90\x90\xA8", true},  // Deseret
                      FoldCase{"InvalidBytesKept", "A\xFF", "a\xFF", true},
                      FoldCase{"DifferentInvalidBytesDiffer", "a\xFF", "a\xFE", false}),
    caseName);

// Under Turkish rules a capital "I" folds to the dotless i, and "FILE.INI" would no longer match
// "file.ini". The fold must therefore not depend on the process-wide locale.
TEST(RVStringTest, FoldCaseIgnoresTheDefaultLocale) {
    const icu::Locale previous = icu::Locale::getDefault();
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(icu::Locale("tr", "TR"), status);
    ASSERT_TRUE(U_SUCCESS(status));
    const std::string folded = RVString::foldCase("FILE.INI");
    icu::Locale::setDefault(previous, status);
    EXPECT_EQ(folded, "file.ini");  // not the dotless i
}

// --- excerpt ---

struct ExcerptCase {
    const char* name;
    std::string text;
    // Limits only the bytes kept from the text. The dots and the size note are added on top, so a
    // cut result can be longer than this.
    size_t maxBytes;
    std::string excerpt;
};

class RVStringExcerptTest : public ::testing::TestWithParam<ExcerptCase> {};

// A text of exactly maxBytes comes back unchanged. A longer one is cut, and the note gives the
// byte length of the whole text, not of the part kept.
TEST_P(RVStringExcerptTest, KeepsShortTextsAndCutsLongOnesOnACharacter) {
    EXPECT_EQ(RVString::excerpt(GetParam().text, GetParam().maxBytes), GetParam().excerpt);
}

// In "abc\xC3\xA9z" byte 4 lies inside a two-byte character, so the cut moves back to 3 and gives
// "abc... (6 bytes)". In the last row the first character takes three bytes and the limit is 2, so
// nothing is kept but the note.
INSTANTIATE_TEST_SUITE_P(
    Texts, RVStringExcerptTest,
    ::testing::Values(ExcerptCase{"Empty", "", 4, ""}, ExcerptCase{"AtTheLimit", "abcd", 4, "abcd"},
                      ExcerptCase{"OneOver", "abcde", 4, "abcd... (5 bytes)"},
                      // "é" is two bytes: cutting after its first would leave half a character.
                      ExcerptCase{"InsideATwoByteCharacter", "abc\xC3\xA9z", 4, "abc... (6 bytes)"},
                      ExcerptCase{"AfterATwoByteCharacter", "ab\xC3\xA9z", 4, "ab\xC3\xA9... (5 bytes)"},
                      ExcerptCase{"NothingBeforeTheCut", "\xE2\x82\xACx", 2, "... (4 bytes)"}),
    caseName);

// Called without a limit, the excerpt keeps kExcerptBytes bytes. 50 << 20 is 52428800, the number
// in the note.
TEST(RVStringTest, ExcerptOfMegabytesIsShort) {
    const std::string huge(size_t{50} << 20, 'x');
    const std::string cut = RVString::excerpt(huge);
    EXPECT_EQ(cut, std::string(RVString::kExcerptBytes, 'x') + "... (52428800 bytes)");
}

}  // namespace
}  // namespace rv
