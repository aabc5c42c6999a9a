/*
 * Checks architecture names, version parsing, version ordering and the numeric and text forms of a
 * version. Parsing takes a text and a pattern whose first three groups become major, minor and
 * patch; a text that does not match leaves the fields as they were. Two patterns are compared with
 * std::regex over many texts, and overlong text has to be refused with an exception before it
 * changes anything. The comparison table runs every row through compare() and all six operators,
 * so they cannot drift apart.
 */
#include "corelib/RVArch.h"
#include "corelib/RVException.h"
#include "corelib/RVVersion.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

namespace rv {
namespace {

auto caseName = [](const auto& info) { return std::string(info.param.name); };

// The dots are not escaped, so each matches any character but a line break, even a digit:
// "12345678" reads as 12, 45 and 78.
const std::string kSettingsPattern = "([0-9]{1,2}).([0-9]{1,2}).([0-9]{1,2})";

TEST(RVArchTest, NamesAndValues) {
    EXPECT_EQ(RVArch("x64").type(), RVArch::X64);
    // The plain numbers here and below pin the enumerator values, so reordering the enumeration
    // fails the test.
    EXPECT_EQ(RVArch("x64").type(), 2);
    EXPECT_EQ(RVArch("X64").type(), RVArch::UNKNOWN);
    EXPECT_EQ(RVArch("X64").toString(), "UNKNOWN");
    EXPECT_EQ(RVArch("ARMV7A").toString(), "ARMV7A");
    EXPECT_EQ(RVArch(RVArch::MIPS).type(), 6);
    EXPECT_EQ(static_cast<std::string>(RVArch(RVArch::X86)), "x86");
    // No name belongs to the value 5, so it prints as UNKNOWN and not as a neighbouring entry.
    EXPECT_EQ(RVArch(static_cast<RVArch::RVArchType>(5)).toString(), "UNKNOWN");
    EXPECT_EQ(RVArch().type(), RVArch::UNKNOWN);
    EXPECT_TRUE(RVArch("MIPS") == RVArch(RVArch::MIPS));
    EXPECT_EQ(RVArch::CompiledArch, RVArch(RVArch::X64));  // our builds are x86-64
}

struct ParseCase {
    const char* name;
    std::string text;
    std::string pattern;
    RVVersion version;
};

class RVVersionParseTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(RVVersionParseTest, Parse) {
    const RVVersion v(GetParam().text, GetParam().pattern);
    // Fields are compared one at a time so that a failure names the field, and the result does not
    // depend on operator==.
    EXPECT_EQ(v.major, GetParam().version.major);
    EXPECT_EQ(v.minor, GetParam().version.minor);
    EXPECT_EQ(v.patch, GetParam().version.patch);
}

// Rows expecting RVVersion() are those where the text does not match as a whole. In
// OptionalGroupMissing the text "7" fills only group 1; groups 2 and 3 take no part in the match
// and must read as 0.
INSTANTIATE_TEST_SUITE_P(
    Table, RVVersionParseTest,
    ::testing::Values(ParseCase{"Settings", "13.0.1", kSettingsPattern, RVVersion(13, 0, 1)},
                      ParseCase{"SuffixNeedsFullMatch", "13.0.1-beta", kSettingsPattern, RVVersion()},
                      ParseCase{"SuffixWithArchPattern", "13.0.1-beta", RVVersion::FormatVersionArch, RVVersion(13, 0, 1)},
                      ParseCase{"AnySeparator", "13-0-1", kSettingsPattern, RVVersion(13, 0, 1)},
                      ParseCase{"ThreeDigitsDoNotMatch", "130.0.1", kSettingsPattern, RVVersion()},
                      ParseCase{"Empty", "", kSettingsPattern, RVVersion()},
                      ParseCase{"OptionalGroupMissing", "7", "([0-9]+)(\\.([0-9]+))?", RVVersion(7, 0, 0)}),
    caseName);

TEST(RVVersionTest, AssignKeepsFieldsWhenTheTextDoesNotMatch) {
    RVVersion v(1, 2, 3);
    v.assign("garbage", kSettingsPattern);
    EXPECT_EQ(v, RVVersion(1, 2, 3));
    v.assign("4.5.6", kSettingsPattern);
    EXPECT_EQ(v, RVVersion(4, 5, 6));
}

// The callers' two patterns are read by a scan of our own; the regular-expression library, which
// recurses once per byte, stays the reference for what they accept and which groups they take.
TEST(RVVersionTest, CallersPatternsAcceptWhatTheRegexAccepts) {
    using namespace std::string_literals;
    // Texts with zero bytes need the s suffix, or they would end at the first zero. "\0" stands
    // apart from "1.2.3" because an octal escape would otherwise take in the digit 1.
    const std::vector<std::string> texts = {
        "13.0.1", "1.2.3", "01.02.03", "13.0.1-beta", "13-0-1", "1x2y3", "1.2.3.", "1.2.3\n", "1.2.3.\n",
        "1\n2.3", "1\r2.3", "1.2.3 (build 7)", "1234.5", "123.4.5", "12.34.56", "1.23.456", "99.99.99",
        "100.1.1", "1.2", "1.2.", "1..2.3", "1.2.3.4.5", ".1.2.3", "a.b.c", "", "1", "12", "123", "1.", "1.2.x",
        "\0" "1.2.3"s, "1\0" "2\0" "3"s, "1.2.3\0"s, "\xC3\xA9" "1.2.3", "1\xC3\xA9" "2.3", "13.0.1-beta\r",
        "0.0.0", "00.00.00", "000.0.0", "1.2.34", "1.2.345", "12.3.4x\ny", "12345678"};
    const std::vector<std::string> patterns = {"([0-9]{1,2}).([0-9]{1,2}).([0-9]{1,2})", RVVersion::FormatVersionArch};
    for (const std::string& pattern : patterns) {
        const std::regex expression(pattern, std::regex::ECMAScript);
        for (const std::string& text : texts) {
            SCOPED_TRACE("pattern " + pattern + ", text \"" + text + "\"");
            // Negative start values tell untouched fields from parsed zeros: "0.0.0" gives three
            // zeros, while the empty text must leave -1, -2 and -3.
            RVVersion expected(-1, -2, -3);
            std::smatch match;
            if (std::regex_match(text, match, expression))
                expected = RVVersion(std::stoi(match[1].str()), std::stoi(match[2].str()), std::stoi(match[3].str()));
            RVVersion version(-1, -2, -3);
            version.assign(text, pattern);
            EXPECT_EQ(version.major, expected.major);
            EXPECT_EQ(version.minor, expected.minor);
            EXPECT_EQ(version.patch, expected.patch);
        }
    }
}

// A server's version element can be any length: parsing it must neither overflow the stack nor
// accept it.
TEST(RVVersionTest, LongTextIsRefusedWithoutCrashing) {
    // The third pattern is neither of the two in the table above, so the length limit has to hold
    // for other patterns as well.
    for (const size_t length : {size_t{30} * 1024, size_t{1024} * 1024, size_t{4} * 1024 * 1024}) {
        SCOPED_TRACE(length);
        const std::string text = "13.0.1" + std::string(length, 'x');
        for (const std::string& pattern : {std::string(RVVersion::FormatVersionArch), kSettingsPattern,
                                          std::string("([0-9]+).([0-9]+).([0-9]+).*")}) {
            RVVersion version(1, 2, 3);
            EXPECT_THROW(version.assign(text, pattern), RVSyntaxException);
            // The exception must come before any field is written; the old version stays whole.
            EXPECT_EQ(version, RVVersion(1, 2, 3));
        }
    }
    RVVersion longest;
    // "13.0.1" is 6 characters, so the text is exactly kMaxTextLength long: the limit itself is
    // still accepted.
    longest.assign("13.0.1" + std::string(RVVersion::kMaxTextLength - 6, 'x'), RVVersion::FormatVersionArch);
    EXPECT_EQ(longest, RVVersion(13, 0, 1));
}

TEST(RVVersionTest, InvalidPatternThrowsTheRegexError) {
    // The pattern opens a group and a bracket and closes neither. The library's own error type
    // passes through the constructor.
    EXPECT_THROW(RVVersion("1.2.3", "(["), std::regex_error);
}

// The result is compared exactly, so compare() must return -1, 0 or 1 and not just a value of the
// right sign.
struct CompareCase {
    const char* name;
    RVVersion left;
    RVVersion right;
    int result;
};

class RVVersionCompareTest : public ::testing::TestWithParam<CompareCase> {};

TEST_P(RVVersionCompareTest, CompareAndOperators) {
    const RVVersion& l = GetParam().left;
    const RVVersion& r = GetParam().right;
    const int expected = GetParam().result;
    EXPECT_EQ(l.compare(r), expected);
    // Swapping the sides must flip the sign, so each row also covers the opposite order.
    EXPECT_EQ(r.compare(l), -expected);
    EXPECT_EQ(l < r, expected < 0);
    EXPECT_EQ(l > r, expected > 0);
    EXPECT_EQ(l <= r, expected <= 0);
    EXPECT_EQ(l >= r, expected >= 0);
    EXPECT_EQ(l == r, expected == 0);
    EXPECT_EQ(l != r, expected != 0);
}

// In the deciding rows the later fields often point the other way: 13.0.1 beats 12.9.9 although 0
// is below 9. The last row needs the fields compared as signed numbers.
INSTANTIATE_TEST_SUITE_P(
    Table, RVVersionCompareTest,
    ::testing::Values(CompareCase{"Equal", RVVersion(13, 0, 1), RVVersion(13, 0, 1), 0},
                      CompareCase{"MajorDecides", RVVersion(13, 0, 1), RVVersion(12, 9, 9), 1},
                      CompareCase{"MinorDecides", RVVersion(1, 2, 9), RVVersion(1, 3, 0), -1},
                      CompareCase{"PatchDecides", RVVersion(1, 2, 3), RVVersion(1, 2, 4), -1},
                      CompareCase{"NegativeIsSmaller", RVVersion(-1, 0, 0), RVVersion(0, 0, 0), -1}),
    caseName);

TEST(RVVersionTest, ToNumberAndToString) {
    EXPECT_EQ(RVVersion(13, 0, 1).toNumber(), 13u * 65536u + 1u);
    // Only the low 8 bits of major are kept: 300 becomes 44, so 300.1.2 and 44.1.2 give the same
    // number. Order versions with compare(), not by this value.
    EXPECT_EQ(RVVersion(300, 1, 2).toNumber(), (300u & 0xFF) << 16 | 1u << 8 | 2u);
    EXPECT_EQ(RVVersion(13, 0, 1).toString("{0}.{1}.{2}"), "13.0.1");
    // Placeholders are chosen by index, so they may come in another order and one may be left out.
    EXPECT_EQ(RVVersion(13, 0, 1).toString("v{2}-{0}"), "v1-13");
    EXPECT_EQ(RVVersion(13, 0, 1).arch(), RVArch());
}

}  // namespace
}  // namespace rv
