#include "webdav/KXServerAddress.h"

#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>

namespace {

struct HostNameCase {
    const char* name;
    std::string text;
    bool hostName;
};

void PrintTo(const HostNameCase& c, std::ostream* out) { *out << c.name; }

std::string lowerCase(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

class KXServerAddressHostNameTest : public ::testing::TestWithParam<HostNameCase> {};

// Whatever passes is exactly the host an address built around it connects to.
TEST_P(KXServerAddressHostNameTest, OnlyLettersDigitsAndHyphensPerLabel) {
    const HostNameCase& c = GetParam();
    EXPECT_EQ(KXServerAddress::isHostName(c.text), c.hostName);
    if (!c.hostName)
        return;
    KXServerAddress parsed;
    ASSERT_TRUE(KXServerAddress::parse("https://" + c.text + ":8443/", parsed));
    // Host names know no case; a final dot may stay or go.
    std::string bare = c.text;
    if (bare.back() == '.')
        bare.pop_back();
    std::string host = parsed.host;
    if (host.back() == '.')
        host.pop_back();
    EXPECT_EQ(lowerCase(host), lowerCase(bare));
    EXPECT_EQ(parsed.port, 8443);
}

const std::string kLabel63(63, 'a');


INSTANTIATE_TEST_SUITE_P(
    Names, KXServerAddressHostNameTest,
    ::testing::Values(HostNameCase{"Plain", "dav.example.org", true}, HostNameCase{"TrailingDot", "dav.example.org.", true},
                      HostNameCase{"OneLabel", "localhost", true}, HostNameCase{"Hyphens", "a-1.b--2.example", true},
                      HostNameCase{"UpperCase", "DAV.Example.ORG", true},
                      HostNameCase{"LongestLabel", kLabel63 + ".example.org", true},
                      HostNameCase{"LabelTooLong", kLabel63 + "a.example.org", false},
                      HostNameCase{"NameTooLong", kLabel63 + "." + kLabel63 + "." + kLabel63 + "." + kLabel63, false},
                      HostNameCase{"Empty", "", false}, HostNameCase{"OnlyADot", ".", false},
                      HostNameCase{"EmptyLabel", "dav..example.org", false},
                      HostNameCase{"LeadingDot", ".example.org", false},
                      HostNameCase{"TwoTrailingDots", "example.org..", false},
                      HostNameCase{"Slash", "evil.org/x.example.org", false},
                      HostNameCase{"Hash", "evil.org#.example.org", false},
                      HostNameCase{"QuestionMark", "evil.org?.example.org", false},
                      HostNameCase{"UserPart", "example.org@evil.org", false},
                      HostNameCase{"Port", "evil.org:443.example.org", false},
                      HostNameCase{"Backslash", "evil.org\\.example.org", false},
                      HostNameCase{"Space", "evil.org .example.org", false},
                      HostNameCase{"Underscore", "_dav.example.org", false},
                      HostNameCase{"Percent", "evil%2eorg.example.org", false},
                      HostNameCase{"NonAscii", "\xc3\xa9.example.org", false},
                      HostNameCase{"Nul", std::string("evil.org\0.example.org", 21), false}),
    [](const ::testing::TestParamInfo<HostNameCase>& info) { return std::string(info.param.name); });

}  // namespace
