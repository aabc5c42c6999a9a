/*
 * Checks the random UUID text in its dashed and undashed forms, and how format() turns the filling
 * functions' results into a string or an exception.
 */
#include "corelib/crypto/RVUUID.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

namespace rv::crypto {
namespace {

constexpr int kSamples = 1000;

TEST(RVUUIDTest, DashedFormCarriesVersionAndVariant) {
    const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    std::set<std::string> seen;
    for (int i = 0; i < kSamples; ++i) {
        RVHash hash;
        ASSERT_TRUE(uuid(hash));
        // Despite the converter's name the letters stay lower case, as the pattern demands: the
        // hash already holds text, which is passed through unchanged.
        const std::string text = toText<RVAsciiUpperCase>(hash);
        ASSERT_EQ(hash.size, 36);
        ASSERT_TRUE(std::regex_match(text, form)) << text;
        seen.insert(text);
    }
    // The set drops duplicates, so one repeated UUID would leave fewer than 1000 entries.
    EXPECT_EQ(seen.size(), static_cast<size_t>(kSamples));
}

TEST(RVUUIDTest, UndashedFormHasTheVersionDigitThirteenth) {
    // The parts add up to 12 + 1 + 3 + 1 + 15 = 32 characters.
    const std::regex form("[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}");
    for (int i = 0; i < kSamples; ++i) {
        RVHash hash;
        ASSERT_TRUE(uuidfmt(hash, kUUIDPatternUndashed));
        const std::string text = toText<RVAsciiUpperCase>(hash);
        ASSERT_EQ(text.size(), 32u);
        ASSERT_TRUE(std::regex_match(text, form)) << text;
    }
}

TEST(RVUUIDTest, FormatReturnsTheTextUnchanged) {
    const std::string text = format<RVAsciiUpperCase>(uuid);
    EXPECT_TRUE(std::regex_match(text, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
        << text;
}

TEST(RVUUIDTest, FailingFillThrowsAndFreesWhatItAllocated) {
    // Allocates before it fails, so that a leak checker can see whether format() frees the buffer.
    // The unary plus below makes the lambda a plain function pointer, as uuid is.
    auto failing = [](RVHash& out) {
        out.allocate(38);
        return false;
    };
    try {
        static_cast<void>(format<RVAsciiUpperCase>(+failing));
        FAIL() << "no exception";
    } catch (const RVInvalidHashException& e) {
        EXPECT_EQ(e.getCode(), 0);
    }
}

}  // namespace
}  // namespace rv::crypto
