/*
 * These tests pin down how RVXMLExtractor turns stored texts into typed values. Each one builds
 * its own extractor, fills it with addValue under slash-separated keys and reads back through the
 * extract overload that the target's type selects. A missing key is reported by a false return and
 * leaves the target alone, while a text that the target type refuses throws RVSyntaxException. The
 * later tests cover the RVXMLNode tree built from all keys below a path, and the moving and
 * copying of RVErrorType.
 */
#include "corelib/RVErrorType.h"
#include "corelib/RVException.h"
#include "corelib/xml/RVXMLExtractor.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <ostream>
#include <sstream>
#include <string>

namespace rv::xml {
namespace {

// No row of the number table expects this value, so a target that still holds it was not written.
constexpr int kUntouched = -77;

struct NumberCase {
    const char* name;
    const char* text;
    int asInt;
    bool asBool;
};

// The bool column follows the number read and not the word: 42 and -3 are true, while "true" holds
// no digits, reads 0 and is therefore false. Reading stops at the first character that cannot
// continue the number, so "12abc" gives 12 and "1.000" gives 1.
const NumberCase kNumberCases[] = {
    {"Plain", "42", 42, true},       {"Zero", "0", 0, false},          {"One", "1", 1, true},
    {"Negative", "-3", -3, true},    {"LeadingNumber", "12abc", 12, true}, {"NoNumber", "abc", 0, false},
    {"WordTrue", "true", 0, false},  {"Empty", "", 0, false},          {"GroupedStopsAtTheDot", "1.000", 1, true},
};

class ExtractorNumbers : public ::testing::TestWithParam<NumberCase> {};

TEST_P(ExtractorNumbers, ReadAsTheStreamOperatorDoesWhenTheKeyExists) {
    RVXMLExtractor extractor;
    ASSERT_TRUE(extractor.addValue("/n", GetParam().text));
    int number = kUntouched;
    // Starts as the opposite of the expected flag, so an extract that returned true without
    // writing would fail the check below.
    bool flag = !GetParam().asBool;
    // The return value tells whether the key exists, not whether its text was a number: the rows
    // "abc" and "" also expect true, with 0 written.
    EXPECT_TRUE(extractor.extract("/n", number));
    EXPECT_EQ(number, GetParam().asInt);
    EXPECT_TRUE(extractor.extract("/n", flag));
    EXPECT_EQ(flag, GetParam().asBool);
}

INSTANTIATE_TEST_SUITE_P(Texts, ExtractorNumbers, ::testing::ValuesIn(kNumberCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct UnsignedCase {
    const char* name;
    const char* text;
    bool syntaxError;
    unsigned long value;
};

// A minus sign is refused for itself, even in "-0", and also behind leading white space. The
// overflow row has twenty nines, above the 64-bit maximum of 18446744073709551615. In rows with
// syntaxError set, the value column is not read.
const UnsignedCase kUnsignedCases[] = {
    {"Size", "1048576", false, 1048576},
    {"Large", "1099511627776", false, 1099511627776ul},
    {"NoNumber", "abc", false, 0},
    {"Plus", "+5", false, 5},
    {"MinusOne", "-1", true, 0},
    {"MinusAfterSpace", " \t-5", true, 0},
    {"MinusZero", "-0", true, 0},
    {"Overflow", "99999999999999999999", true, 0},
};

class ExtractorUnsigned : public ::testing::TestWithParam<UnsignedCase> {};

TEST_P(ExtractorUnsigned, NegativeOrOutOfRangeIsASyntaxErrorNotAHugeSize) {
    RVXMLExtractor extractor;
    ASSERT_TRUE(extractor.addValue("/size", GetParam().text));
    // No row expects 123, so it shows a missing write in the good rows and a partial write in the
    // refused ones.
    unsigned long size = 123;
    if (GetParam().syntaxError) {
        EXPECT_THROW(extractor.extract("/size", size), RVSyntaxException);
        EXPECT_EQ(size, 123u) << "the target keeps its value";
    } else {
        EXPECT_TRUE(extractor.extract("/size", size));
        EXPECT_EQ(size, GetParam().value);
    }
}

INSTANTIATE_TEST_SUITE_P(Texts, ExtractorUnsigned, ::testing::ValuesIn(kUnsignedCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RVXMLExtractorTest, MissingKeyReportsFalseAndLeavesEveryTarget) {
    RVXMLExtractor extractor;
    std::string text = "keep";
    bool flag = true;
    int number = kUntouched;
    unsigned long size = 9;
    RVURI uri("https://example.invalid/keep");
    bool present = true;
    EXPECT_FALSE(extractor.extract("/x", text));
    EXPECT_FALSE(extractor.extract("/x", flag));
    EXPECT_FALSE(extractor.extract("/x", number));
    EXPECT_FALSE(extractor.extract("/x", size));
    EXPECT_FALSE(extractor.extract("/x", uri));
    // Unlike extract, exists returns true for an absent key and gives its answer through the
    // second argument. That argument starts as true here so that the false has to be written.
    EXPECT_TRUE(extractor.exists("/x", present));
    EXPECT_FALSE(present);
    EXPECT_EQ(text, "keep");
    EXPECT_TRUE(flag);
    EXPECT_EQ(number, kUntouched);
    EXPECT_EQ(size, 9u);
    EXPECT_EQ(uri.toString(), "https://example.invalid/keep");
}

TEST(RVXMLExtractorTest, FirstValueStaysAndResetEmpties) {
    RVXMLExtractor extractor;
    ASSERT_TRUE(extractor.addValue("/a", "first"));
    // Adding a key twice is no failure: the call still returns true, although the second text is
    // dropped.
    ASSERT_TRUE(extractor.addValue("/a", "second"));
    std::string text;
    ASSERT_TRUE(extractor.extract("/a", text));
    EXPECT_EQ(text, "first");
    extractor.reset();
    bool present = true;
    ASSERT_TRUE(extractor.exists("/a", present));
    EXPECT_FALSE(present);
}

TEST(RVXMLExtractorTest, UriIsParsedAndAMalformedOneThrows) {
    RVXMLExtractor extractor;
    ASSERT_TRUE(extractor.addValue("/good", "https://dav.example.invalid:8443/files/a%20b"));
    // The bracket that opens the IPv6 host is never closed, which makes the URI malformed.
    ASSERT_TRUE(extractor.addValue("/bad", "https://[::1/x"));
    RVURI uri;
    ASSERT_TRUE(extractor.extract("/good", uri));
    EXPECT_EQ(uri.getHost(), "dav.example.invalid");
    EXPECT_EQ(uri.getPort(), 8443);
    // getPath returns the decoded path, so the stored "%20" comes back as a space.
    EXPECT_EQ(uri.getPath(), "/files/a b");
    EXPECT_THROW(extractor.extract("/bad", uri), RVSyntaxException);
}

// A server's text goes into the message of what a wrong one throws: a megabyte of it must not.
struct LongTextCase {
    const char* name;
    std::string text;
    // The function fixes the target's type, and with it the extract overload under test; the text
    // alone would not decide which parser runs.
    std::function<void(RVXMLExtractor&)> read;
};

// GoogleTest picks this up when it prints a parameter, and shows the case's name instead of the
// object's raw bytes.
void PrintTo(const LongTextCase& c, std::ostream* out) { *out << c.name; }

class ExtractorLongText : public ::testing::TestWithParam<LongTextCase> {};

TEST_P(ExtractorLongText, MessageQuotesAnExcerpt) {
    RVXMLExtractor extractor;
    ASSERT_TRUE(extractor.addValue("/v", GetParam().text));
    // A plain try block is used rather than EXPECT_THROW because the message itself is examined.
    // It has to stay within 1024 bytes and still name the key, so that the faulty element can be
    // found.
    try {
        GetParam().read(extractor);
        ADD_FAILURE() << "a malformed text was read";
    } catch (const RVSyntaxException& e) {
        const std::string message = e.what();
        EXPECT_LE(message.size(), size_t{1024}) << message.substr(0, 200);
        EXPECT_NE(message.find("/v"), std::string::npos) << message.substr(0, 200);
    }
}

constexpr size_t kLongTextBytes = size_t{1} << 20;

// Both texts are wrong because of their content, a negative number and a port of 1048576 digits,
// so the exception comes from the typed reading and not from addValue.
INSTANTIATE_TEST_SUITE_P(
    Texts, ExtractorLongText,
    ::testing::Values(LongTextCase{"NegativeNumber", "-" + std::string(kLongTextBytes, '9'),
                                   [](RVXMLExtractor& extractor) {
                                       unsigned long size = 0;
                                       static_cast<void>(extractor.extract("/v", size));
                                   }},
                      LongTextCase{"UriWithAHugePort",
                                   "https://files.example.invalid:" + std::string(kLongTextBytes, '9') + "/",
                                   [](RVXMLExtractor& extractor) {
                                       RVURI uri;
                                       static_cast<void>(extractor.extract("/v", uri));
                                   }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RVXMLExtractorTest, NodeTreeOfThePathsBelowAKey) {
    RVXMLExtractor extractor;
    // Each value repeats its own key, so a text that landed on the wrong node would show in the
    // checks below. "owner" is added before "id", yet the expected tags list "id" first: the
    // output does not follow the order of insertion.
    for (const char* key : {"/p/resourcetype", "/p/resourcetype/collection", "/p/resourcetype/share/owner",
                            "/p/resourcetype/share/id", "/p/resourcetypeX", "/p/other"})
        ASSERT_TRUE(extractor.addValue(key, std::string("v:") + key));
    RVXMLNode node;
    ASSERT_TRUE(extractor.extract("/p/resourcetype", node));
    std::stringstream tags;
    // toString prints the node behind the pointer. It gets a heap copy owned by that pointer,
    // since handing over the address of the local node would delete a stack object. Only the
    // children's tags appear, neither the node's own name nor any value.
    node.toString(RVSharedPtr<RVXMLNode>(new RVXMLNode(node)), tags);
    // Both keys below "share" keep their branch, and the sibling "resourcetypeX" is not a child.
    EXPECT_EQ(tags.str(), "<collection></collection><share><id></id><owner></owner></share>");
    EXPECT_EQ(node.children.at("collection")->value, "v:/p/resourcetype/collection");
    EXPECT_EQ(node.children.at("share")->children.at("owner")->value, "v:/p/resourcetype/share/owner");
}

TEST(RVXMLNodeTest, EmptyNodeThrowsNullPointer) {
    std::stringstream out;
    // The object the call is made on is valid; the empty pointer argument alone causes the
    // exception.
    EXPECT_THROW(RVXMLNode().toString(RVSharedPtr<RVXMLNode>(), out), RVNullPointerException);
}

TEST(RVErrorTypeTest, MoveLeavesTheSourceDefault) {
    RVErrorType source(404, "gone");
    RVErrorType moved(std::move(source));
    EXPECT_EQ(moved.status(), 404);
    EXPECT_EQ(moved.message(), "gone");
    // The source must read as default-built after the move. A moved-from std::string by itself
    // promises only a valid, unspecified content, so the empty message is a rule of RVErrorType.
    EXPECT_EQ(source.status(), 0);
    EXPECT_EQ(source.message(), "");
    RVErrorType copy;
    copy = moved;
    EXPECT_EQ(copy.status(), 404);
    EXPECT_EQ(copy.message(), "gone");
}

}  // namespace
}  // namespace rv::xml
