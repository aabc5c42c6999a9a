/*
 * Checks the conversions between numbers and text in RVNumber. One table drives both integer
 * widths through the same texts, so each row also shows where int and int64_t part ways. Plain
 * tests cover doubles, hexadecimal output and the reading of a decimal point under a locale that
 * uses a comma. That last test builds its own locale in a temporary directory, changes the
 * process-wide setting and puts it back.
 */
#include "corelib/RVNumber.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <clocale>
#include <cmath>
#include <limits>
#include <string>

namespace rv {
namespace {

auto caseName = [](const auto& info) { return std::string(info.param.name); };

// Placed in the output before a parse to show that a failed one writes nothing. No row may have -7
// as its value, or the check would prove nothing.
constexpr int kUntouched = -7;

struct IntCase {
    const char* name;
    std::string text;
    bool parses;
    long long value;
};

class RVNumberIntTest : public ::testing::TestWithParam<IntCase> {};

TEST_P(RVNumberIntTest, IntAndLongLong) {
    const IntCase& c = GetParam();
    int small = kUntouched;
    int64_t large = kUntouched;
    // One row serves both widths: 99999999999 is beyond int, so tryParseInt must fail and leave -7
    // behind while tryParseLongLong reads it.
    const bool fitsInt = c.value >= std::numeric_limits<int>::min() && c.value <= std::numeric_limits<int>::max();
    EXPECT_EQ(RVNumber::tryParseInt(c.text, small), c.parses && fitsInt);
    EXPECT_EQ(small, c.parses && fitsInt ? c.value : kUntouched);
    EXPECT_EQ(RVNumber::tryParseLongLong(c.text, large), c.parses);
    EXPECT_EQ(large, c.parses ? c.value : kUntouched);
}

// Leading blanks and a sign are accepted, and reading stops at the first character that is no
// digit. So "0x1F" succeeds with 0, and " 42abc" gives 42. At least one digit is needed, and a
// value past the range fails instead of being clamped.
INSTANTIATE_TEST_SUITE_P(
    Table, RVNumberIntTest,
    ::testing::Values(IntCase{"Plain", "42", true, 42},
                      IntCase{"LeadingBlankTrailingText", " 42abc", true, 42},
                      IntCase{"Negative", "-17", true, -17},
                      IntCase{"PlusSign", "+5", true, 5},
                      IntCase{"NotANumber", "abc", false, 0},
                      IntCase{"Empty", "", false, 0},
                      IntCase{"SignOnly", "-", false, 0},
                      IntCase{"HexIsNotRead", "0x1F", true, 0},
                      IntCase{"AboveInt", "99999999999", true, 99999999999LL},
                      IntCase{"IntMax", "2147483647", true, 2147483647LL},
                      IntCase{"IntMinMinusOne", "-2147483649", true, -2147483649LL},
                      IntCase{"AboveLongLong", "9223372036854775808", false, 0}),
    caseName);

TEST(RVNumberTest, TryParseDouble) {
    double value = kUntouched;
    EXPECT_TRUE(RVNumber::tryParseDouble(" 1.5e3x", value));
    EXPECT_EQ(value, 1500.0);
    EXPECT_TRUE(RVNumber::tryParseDouble("inf", value));
    EXPECT_TRUE(std::isinf(value));
    value = kUntouched;
    // Too large and too small for a double both count as failure, though strtod would return
    // infinity or a value near zero. "inf" as a text is accepted.
    EXPECT_FALSE(RVNumber::tryParseDouble("1e999", value));
    EXPECT_FALSE(RVNumber::tryParseDouble("1e-999", value));
    EXPECT_FALSE(RVNumber::tryParseDouble("x1", value));
    EXPECT_EQ(value, kUntouched);
}

extern "C" char** environ;

// Compiles the German locale into dir (no shell), so the test does not depend on installed locales.
bool buildGermanLocale(const std::string& dir) {
    // The name is appended without a separator, so dir has to end in one.
    std::string target = dir + "de_DE.UTF-8";
    const char* argv[] = {"localedef", "-i", "de_DE", "-f", "UTF-8", target.c_str(), nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, "localedef", nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
        return false;
    int status = 0;
    // True only when the child was waited for, ended normally and returned 0. A localedef that is
    // missing or lacks its source files thus leads to a skipped test, not a failed one.
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(RVNumberTest, TryParseDoubleReadsAPointUnderACommaLocale) {
    // The desktop application sets the user's locale; a German one reads "1.5" as 1 with strtod.
    brindle::test::TempDir dir;
    if (!buildGermanLocale(dir.str()))
        GTEST_SKIP() << "localedef cannot build de_DE.UTF-8 here";
    // Needed only while setlocale looks for the locale, so it is removed again right after that
    // call.
    setenv("LOCPATH", dir.path().c_str(), 1);
    const char* german = std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    unsetenv("LOCPATH");
    ASSERT_NE(german, nullptr);
    ASSERT_EQ(std::strtod("1.5", nullptr), 1.0);  // the locale is really in force
    double value = 0;
    const bool parsed = RVNumber::tryParseDouble("1.5", value);
    // The locale belongs to the whole process, so it is put back before the results are compared;
    // later tests then read numbers with a point again.
    std::setlocale(LC_NUMERIC, "C");
    EXPECT_TRUE(parsed);
    EXPECT_EQ(value, 1.5);
}

// The second argument of formatHex is a minimum number of digits: 10 is padded to "0a", while 4096
// keeps its four digits. Zero with a width of 0 still prints one digit. A negative number is
// written as sign, prefix and padded magnitude, so -10 becomes "-0x0a".
TEST(RVNumberTest, ToStringAndFormatHex) {
    EXPECT_EQ(RVNumber::to_string(-12), "-12");
    EXPECT_EQ(RVNumber::formatHex(10, 2, false), "0a");
    EXPECT_EQ(RVNumber::formatHex(10, 2, true), "0x0a");
    EXPECT_EQ(RVNumber::formatHex(4096, 2, false), "1000");
    EXPECT_EQ(RVNumber::formatHex(0, 0, false), "0");
    EXPECT_EQ(RVNumber::formatHex(255, 1, false), "ff");
    EXPECT_EQ(RVNumber::formatHex(-10, 2, true), "-0x0a");
}

}  // namespace
}  // namespace rv
