/*
 * Checks how a stored server text is judged and taken apart by KXServerAddress. The first table
 * tests which texts count as a bare host name, and for those that pass it also parses an address
 * built around them to see that the host comes out unchanged. The second table runs one text
 * through parse and probeTarget and compares the WebSocket URL, the plain HTTP flag and the
 * probe's host and port. A text that does not parse must yield no probe target either.
 */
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

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// type. Without it a failing case would be printed as raw bytes.
void PrintTo(const HostNameCase& c, std::ostream* out) { *out << c.name; }

// std::tolower is undefined for negative values other than EOF, and a char above 127 may be
// negative, hence the cast to unsigned char.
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
    // back() needs a text that is not empty. That holds here because the empty text is expected to
    // be refused and has returned above.
    if (bare.back() == '.')
        bare.pop_back();
    std::string host = parsed.host;
    if (host.back() == '.')
        host.pop_back();
    EXPECT_EQ(lowerCase(host), lowerCase(bare));
    EXPECT_EQ(parsed.port, 8443);
}

// Must stay above the table below, which uses it while it is initialised; within one source file
// that happens in order of definition.
const std::string kLabel63(63, 'a');


// The length cases sit at the edge: a label of 63 characters passes and one of 64 fails. Four
// labels of 63 with three dots make 255 characters, so there the total length is at fault and not
// a label. The last case passes its length, 8 + 1 + 12 = 21, because a string built from the
// literal alone would end at the zero byte and hold just the eight characters before it.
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

// ---- one stored text, every connection made from it ----

struct ConnectionCase {
    const char* name;
    std::string text;
    bool parses;
    std::string websocketUrl;
    bool plainHttp;
    std::string probeHost;
    std::string probePort;
};

void PrintTo(const ConnectionCase& c, std::ostream* out) { *out << c.name; }

class KXServerAddressConnectionTest : public ::testing::TestWithParam<ConnectionCase> {};

// The WebDAV session, the WebSocket connections and the reachability probe all go where the one
// parser says, and only a typed "http://" is plain.
TEST_P(KXServerAddressConnectionTest, WebsocketUrlPlainHttpAndProbeTarget) {
    const ConnectionCase& c = GetParam();
    KXServerAddress parsed;
    ASSERT_EQ(KXServerAddress::parse(c.text, parsed), c.parses);
    // Filled beforehand so that a refused text must clear both: the expected values are then
    // empty, and leftovers would show.
    std::string host = "stale";
    std::string port = "stale";
    KXServerAddress::probeTarget(c.text, host, port);
    EXPECT_EQ(host, c.probeHost);
    EXPECT_EQ(port, c.probePort);
    if (!c.parses)
        return;
    EXPECT_EQ(parsed.websocketUrl(), c.websocketUrl);
    EXPECT_EQ(parsed.isPlainHttp(), c.plainHttp);
}

INSTANTIATE_TEST_SUITE_P(
    StoredTexts, KXServerAddressConnectionTest,
    ::testing::Values(
        ConnectionCase{"BareHost", "dav.example.org", true, "https://dav.example.org:443/", false, "dav.example.org", "443"},
        ConnectionCase{"BareHostAndPort", "dav.example.org:8443", true, "https://dav.example.org:8443/", false,
                       "dav.example.org", "8443"},
        ConnectionCase{"HttpsWithPath", "https://dav.example.org/x", true, "https://dav.example.org:443/", false,
                       "dav.example.org", "443"},
        ConnectionCase{"PlainHttp", "http://dav.example.org", true, "http://dav.example.org:80/", true,
                       "dav.example.org", "80"},
        ConnectionCase{"PlainHttpWithPort", "http://127.0.0.1:8080/", true, "http://127.0.0.1:8080/", true, "127.0.0.1",
                       "8080"},
        // The WebDAV session refuses it, so nothing else may connect there either.
        ConnectionCase{"WebsocketScheme", "wss://dav.example.org", false, "", false, "", ""},
        // The WebSocket library would read these hosts as the path of a Unix socket.
        ConnectionCase{"UnixSocketHost", "+x", false, "", false, "", ""},
        ConnectionCase{"UnixSocketHostWithScheme", "https://+x/", false, "", false, "", ""},
        ConnectionCase{"Nothing", "", false, "", false, "", ""}),
    [](const ::testing::TestParamInfo<ConnectionCase>& info) { return std::string(info.param.name); });

}  // namespace
