/*
 * Checks how a value whose type can change at run time is printed, read back and copied. A table
 * feeds the text form through one parameterized test, while plain tests cover the empty value, the
 * exact-type rule of RVRefAnyCast and the independence of copies. The tests share no state, so
 * their order does not matter.
 */
#include "corelib/RVAny.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace rv {
namespace {

struct TextCase {
    const char* name;
    RVAny value;
    const char* text;
};

class RVAnyTextTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(RVAnyTextTest, PrintsItsValue) { EXPECT_EQ(GetParam().value.toString(), GetParam().text); }

// Bools print as digits, so true and an int64_t 1 would give the same text although a cast tells
// them apart. INT64_MIN has no positive counterpart in int64_t, so printing it by negating first
// would overflow.
INSTANTIATE_TEST_SUITE_P(Values, RVAnyTextTest,
                         ::testing::Values(TextCase{"Empty", RVAny(), ""},
                                           TextCase{"Negative", RVAny(int64_t{-42}), "-42"},
                                           TextCase{"Zero", RVAny(int64_t{0}), "0"},
                                           TextCase{"Large", RVAny(INT64_MIN), "-9223372036854775808"},
                                           TextCase{"True", RVAny(true), "1"},
                                           TextCase{"False", RVAny(false), "0"},
                                           TextCase{"Text", RVAny(std::string("/home/a b")), "/home/a b"},
                                           TextCase{"Literal", RVAny("literal"), "literal"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RVAnyTest, EmptyValueIsVoidAndCannotBeRead) {
    RVAny empty;
    EXPECT_TRUE(empty.empty());
    EXPECT_EQ(empty.type(), typeid(void));
    EXPECT_THROW(RVRefAnyCast<int64_t>(empty), RVBadCastException);
}

TEST(RVAnyTest, CastChecksTheExactType) {
    RVAny value(true);
    EXPECT_TRUE(RVRefAnyCast<bool>(value));
    value = std::string("text");
    EXPECT_EQ(value.toString(), "text");
    EXPECT_EQ(RVRefAnyCast<std::string>(value), "text");
    try {
        RVRefAnyCast<int64_t>(value);
        FAIL() << "no exception";
    } catch (const RVBadCastException& e) {
        EXPECT_STREQ(e.what(), "RVRefAnyCast: Failed to convert between const RVAny types");
        EXPECT_EQ(e.getCode(), 0);
    }
    // No conversions between the held types.
    EXPECT_THROW(RVRefAnyCast<bool>(RVAny(int64_t{1})), RVBadCastException);
    // Fitting in the target is not enough: 1 is held as int64_t, so asking for int32_t throws
    // instead of narrowing.
    EXPECT_THROW(RVRefAnyCast<int32_t>(RVAny(int64_t{1})), RVBadCastException);
}

// Copy construction makes second and copy assignment makes third; the later writes to second and
// first must leave third at 5.
TEST(RVAnyTest, CopiesShareNothing) {
    RVAny first(int64_t{5});
    RVAny second(first);
    second = int64_t{6};
    RVAny third;
    third = first;
    first = std::string("changed");
    EXPECT_EQ(RVRefAnyCast<int64_t>(second), 6);
    EXPECT_EQ(RVRefAnyCast<int64_t>(third), 5);
    EXPECT_EQ(first.toString(), "changed");
}

}  // namespace
}  // namespace rv
