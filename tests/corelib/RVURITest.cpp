/*
 * Checks how RVURI takes a text apart, writes it again with toString() and resolves references
 * against a base. Table rows run through three fixtures: one compares each part or the exact error
 * message, one requires composed text to read back as an equal value, and one resolves references
 * both in place and through a constructor. Plain tests cover the setters, query parameters,
 * encoding and the rule that a failed change leaves the value as it was. Two choices run through
 * the expectations: a scheme counts only when "://" follows it, and escapes are written in
 * lower-case hex.
 */
#include "corelib/RVURI.h"

#include "corelib/RVException.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace rv {
namespace {

// The unnamed namespace keeps this apart from lambdas of the same name in other test sources. The
// row names must be unique within each table.
auto caseName = [](const auto& info) { return std::string(info.param.name); };

// --- parsing ---

struct Parts {
    std::string scheme;
    std::string userInfo;
    std::string host;
    // The effective port: the scheme's well-known one when the text gives none, and 0 when the
    // scheme has none or is missing.
    uint16_t port;
    std::string path;
    std::string query;
    std::string fragment;
};

struct ParseCase {
    const char* name;
    std::string text;
    Parts parts;         // when error is empty
    // A row with an error leaves parts and composed unread, so an empty error is what marks a text
    // as valid.
    std::string error;   // the exact message otherwise
    std::string composed;  // toString, when error is empty
};

class RVURIParseTest : public ::testing::TestWithParam<ParseCase> {};

// The message is compared in full, including the offending text it quotes. A valid row is checked
// part by part first and as a whole afterwards, so a failure points to the part that is wrong.
TEST_P(RVURIParseTest, PartsOrExactError) {
    const ParseCase& c = GetParam();
    if (!c.error.empty()) {
        try {
            RVURI uri(c.text);
            ADD_FAILURE() << "parsed: " << uri.toString();
        } catch (const RVSyntaxException& e) {
            EXPECT_EQ(std::string(e.what()), c.error);
            EXPECT_EQ(e.getCode(), 0);
        }
        return;
    }
    const RVURI uri(c.text);
    EXPECT_EQ(uri.getScheme(), c.parts.scheme);
    EXPECT_EQ(uri.getUserInfo(), c.parts.userInfo);
    EXPECT_EQ(uri.getHost(), c.parts.host);
    EXPECT_EQ(uri.getPort(), c.parts.port);
    EXPECT_EQ(uri.getPath(), c.parts.path);
    EXPECT_EQ(uri.getRawQuery(), c.parts.query);
    EXPECT_EQ(uri.getFragment(), c.parts.fragment);
    EXPECT_EQ(uri.toString(), c.composed);
    // What we compose reads back to the same text.
    EXPECT_EQ(RVURI(uri.toString()).toString(), c.composed);
}

// 70000 must be refused before it is narrowed to uint16_t, where it would wrap to 4464. Brackets
// around an IPv6 address are not part of getHost(); toString() adds them again. The path is held
// decoded, while the query and user info keep their escapes: "%2f" stays as written in the query,
// but "%3C" in the path becomes "<" and is written back as "%3c".
INSTANTIATE_TEST_SUITE_P(
    Table, RVURIParseTest,
    ::testing::Values(
        ParseCase{"HostOnly", "http://Srv", {"http", "", "srv", 80, "", "", ""}, "", "http://srv"},
        ParseCase{"SchemeLowerCased", "HTTPS://h/", {"https", "", "h", 443, "/", "", ""}, "", "https://h/"},
        ParseCase{"PortAndBlank", "https://h:8443/a%20b", {"https", "", "h", 8443, "/a b", "", ""}, "",
                  "https://h:8443/a%20b"},
        ParseCase{"EmptyPortIsWellKnown", "http://h:/x", {"http", "", "h", 80, "/x", "", ""}, "", "http://h/x"},
        ParseCase{"WellKnownPortNotWritten", "https://h:443/", {"https", "", "h", 443, "/", "", ""}, "", "https://h/"},
        ParseCase{"PortZero", "http://h:0/", {}, "bad or invalid port number 0", ""},
        ParseCase{"PortTooLarge", "http://h:70000/", {}, "bad or invalid port number 70000", ""},
        ParseCase{"PortNotANumber", "http://h:x/", {}, "bad or invalid port number x", ""},
        ParseCase{"IPv6", "http://[::1]:8080/x", {"http", "", "::1", 8080, "/x", "", ""}, "", "http://[::1]:8080/x"},
        ParseCase{"IPv6Unterminated", "http://[::1/x", {}, "unterminated IPv6 address", ""},
        ParseCase{"LastAtSeparatesUser", "http://a@b@h/", {"http", "b", "h", 80, "/", "", ""}, "", "http://b@h/"},
        ParseCase{"UserInfoKeptRaw", "http://u%40x:p@h/", {"http", "u%40x:p", "h", 80, "/", "", ""}, "",
                  "http://u%40x:p@h/"},
        ParseCase{"QueryAndFragment", "http://h/p?a=1&b=%2f#frag%20x",
                  {"http", "", "h", 80, "/p", "a=1&b=%2f", "frag x"}, "", "http://h/p?a=1&b=%2f#frag%20x"},
        // The empty path is written empty: "/" would read back as another path.
        ParseCase{"QueryWithoutPath", "http://h?q", {"http", "", "h", 80, "", "q", ""}, "", "http://h?q"},
        ParseCase{"BadHexDigit", "/a/%zz", {}, "RVURI encoding: not a hex digit", ""},
        ParseCase{"OneHexDigit", "/a%4", {}, "RVURI encoding: two hex digits must follow percent sign /a%4", ""},
        ParseCase{"NoHexDigit", "/a%", {}, "RVURI encoding: no hex digit following percent sign /a%", ""},
        ParseCase{"SchemeWithNothing", "a:", {}, "RVURI scheme must be followed by authority or path a:", ""},
        // A candidate without "//" is no scheme: the whole text is the path, so the port survives.
        ParseCase{"HostWithPortIsAPath", "host:8443", {"", "", "", 0, "host:8443", "", ""}, "", "host:8443"},
        ParseCase{"MailAddressIsAPath", "mailto:a+b@x.org", {"", "", "", 0, "mailto:a+b@x.org", "", ""}, "",
                  "mailto:a+b@x.org"},
        ParseCase{"LeadingColonKept", ":x", {"", "", "", 0, ":x", "", ""}, "", ":x"},
        ParseCase{"BareHost", "example.org", {"", "", "", 0, "example.org", "", ""}, "", "example.org"},
        ParseCase{"DoubleSlashIsAPath", "//h/x", {"", "", "", 0, "//h/x", "", ""}, "", "//h/x"},
        ParseCase{"RelativeWithQuery", "a/b?x#y", {"", "", "", 0, "a/b", "x", "y"}, "", "a/b?x#y"},
        ParseCase{"FileScheme", "file:///tmp/a", {"file", "", "", 0, "/tmp/a", "", ""}, "", "file:///tmp/a"},
        ParseCase{"UnknownSchemeNoPort", "foo://h/", {"foo", "", "h", 0, "/", "", ""}, "", "foo://h/"},
        ParseCase{"IllegalBytesEncoded", "/a%3C%25%5E%C3%BC", {"", "", "", 0, "/a<%^\xC3\xBC", "", ""}, "",
                  "/a%3c%25%5e%c3%bc"},
        ParseCase{"Empty", "", {"", "", "", 0, "", "", ""}, "", ""}),
    caseName);

// What toString() writes reads back as the same URI, or the text is refused when it is first read.
struct RoundTripCase {
    const char* name;
    std::string text;
    // The expected text where the input is accepted; it may differ from the input, as with "a%3A",
    // which is written "a%3a".
    std::optional<std::string> composed;  // nullopt: the text is refused
};

class RVURIRoundTripTest : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(RVURIRoundTripTest, ComposedTextReadsBackEqual) {
    const RoundTripCase& c = GetParam();
    // An optional, because the value is built inside the try block and still needed after it.
    std::optional<RVURI> uri;
    try {
        uri.emplace(c.text);
    } catch (const RVSyntaxException& e) {
        // A refusal is right only for rows without a composed text; the ASSERT below catches the
        // opposite case, a text accepted though it should be refused.
        EXPECT_FALSE(c.composed.has_value()) << "refused: " << e.what();
        return;
    }
    ASSERT_TRUE(c.composed.has_value()) << "parsed: " << uri->toString();
    const std::string composed = uri->toString();
    EXPECT_EQ(composed, *c.composed);
    try {
        const RVURI again(composed);
        // The parts are compared one by one before the equality check, so that a failure names the
        // part that was lost and does not just report two unequal values.
        EXPECT_EQ(again.getScheme(), uri->getScheme());
        EXPECT_EQ(again.getUserInfo(), uri->getUserInfo());
        EXPECT_EQ(again.getHost(), uri->getHost());
        EXPECT_EQ(again.getPort(), uri->getPort());
        EXPECT_EQ(again.getPath(), uri->getPath());
        EXPECT_EQ(again.getRawQuery(), uri->getRawQuery());
        EXPECT_EQ(again.getFragment(), uri->getFragment());
        EXPECT_EQ(again, *uri);
        EXPECT_EQ(again.toString(), composed);
    } catch (const RVSyntaxException& e) {
        ADD_FAILURE() << "composed text refused: " << e.what();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, RVURIRoundTripTest,
    ::testing::Values(
        RoundTripCase{"Plain", "https://u@H:8443/a%20b?x=1#f", "https://u@h:8443/a%20b?x=1#f"},
        RoundTripCase{"EmptyAuthorityWithPath", "http:///a", "http:///a"},
        RoundTripCase{"EmptyAuthorityWithDoubleSlashPath", "http:////a", "http:////a"},
        RoundTripCase{"SchemeOnly", "http://", "http://"},
        RoundTripCase{"FileScheme", "file:///tmp/a", "file:///tmp/a"},
        RoundTripCase{"QueryWithoutPath", "http://h?q", "http://h?q"},
        RoundTripCase{"FragmentWithoutPath", "http://h#f", "http://h#f"},
        RoundTripCase{"EmptySchemeWithHost", "://example.org/x", std::nullopt},
        RoundTripCase{"EmptySchemeOnly", "://", std::nullopt},
        RoundTripCase{"LeadingColonPath", ":x", ":x"},
        RoundTripCase{"ColonInFirstSegmentBeforeSlashes", "a%3A//b/c", "a%3a//b/c"},
        RoundTripCase{"ColonAtTheEndOfTheFirstSegment", "a%3A", "a%3a"},
        RoundTripCase{"ColonBeforeEncodedSlashes", "a:%2F%2Fb", "a%3a//b"},
        RoundTripCase{"HostWithPortIsAPath", "host:8443", "host:8443"},
        RoundTripCase{"ColonLaterInThePath", "a/b://c", "a/b://c"},
        RoundTripCase{"DoubleSlashRelative", "//h/x", "//h/x"},
        RoundTripCase{"IPv6", "p://[::1]:8080/x", "p://[::1]:8080/x"},
        RoundTripCase{"IPv4InIPv6", "p://[::ffff:10.0.0.1]/", "p://[::ffff:10.0.0.1]/"},
        RoundTripCase{"BracketInBrackets", "p://[[]", std::nullopt},
        RoundTripCase{"EmptyBrackets", "p://[]/", std::nullopt},
        RoundTripCase{"BracketsWithoutColon", "p://[abc]/", std::nullopt},
        RoundTripCase{"BlankInBrackets", "p://[::1 ]/", std::nullopt},
        RoundTripCase{"TextAfterBrackets", "p://[::1]x/", std::nullopt},
        RoundTripCase{"EmptyPortAfterBrackets", "http://[::1]:/", "http://[::1]/"},
        RoundTripCase{"UnknownSchemeEmptyPort", "s://h:/", "s://h/"},
        RoundTripCase{"QueryAndFragmentOnly", "?q#f", "?q#f"},
        RoundTripCase{"HashInFragment", "#a#b", "#a#b"},
        RoundTripCase{"Empty", "", ""}),
    caseName);

// A reference with an empty scheme could otherwise carry its own host into the result. Both ways
// of resolving must refuse it, and the base keeps its host.
TEST(RVURITest, ReferenceWithAnEmptySchemeDoesNotSwitchHost) {
    RVURI server("https://server.example/dav/");
    EXPECT_THROW(server.resolve(std::string("://other.example/x")), RVSyntaxException);
    EXPECT_EQ(server.getHost(), "server.example");
    EXPECT_THROW(RVURI(server, "://other.example/x"), RVSyntaxException);
}

TEST(RVURITest, FailedParseLeavesTheValueUnchanged) {
    RVURI uri("https://h:8443/a?q#f");
    const RVURI before = uri;
    EXPECT_THROW(uri = "http://other:0/x", RVSyntaxException);
    EXPECT_EQ(uri, before);
    EXPECT_THROW(uri = std::string("/x%zz"), RVSyntaxException);
    EXPECT_EQ(uri, before);
    EXPECT_THROW(uri.setAuthority("other:99999"), RVSyntaxException);
    EXPECT_EQ(uri, before);
    // Equality compares the effective port; this checks the number itself after the refused 99999.
    EXPECT_EQ(uri.getPort(), 8443);
    EXPECT_THROW(uri.setPathEtc("/new?x#bad%"), RVSyntaxException);
    EXPECT_EQ(uri, before);
    EXPECT_THROW(uri.setUserInfo("bad%4"), RVSyntaxException);
    EXPECT_THROW(uri.setFragment("bad%"), RVSyntaxException);
    EXPECT_THROW(uri.resolve(std::string("../%zz")), RVSyntaxException);
    EXPECT_EQ(uri, before);
    EXPECT_EQ(uri.getUserInfo(), "");
    EXPECT_EQ(uri.getFragment(), "f");
}

// --- setters, getters ---

TEST(RVURITest, SetPathKeepsARawFileName) {
    // setPath takes a decoded path, so "/a%41" means a percent sign and two digits, not "/aA".
    RVURI uri("https://h/");
    for (const std::string name : {"/50%.txt", "/a%41", "/a+b", "/a b#c?d"}) {
        uri.setPath(name);
        EXPECT_EQ(uri.getPath(), name);
        // The percent sign, "#" and "?" must be escaped in the text. Otherwise "/a b#c?d" would
        // lose everything from the "#" on when read back.
        EXPECT_EQ(RVURI(uri.toString()).getPath(), name) << uri.toString();
    }
    uri.setPath("/50%.txt");
    EXPECT_EQ(uri.toString(), "https://h/50%25.txt");
}

TEST(RVURITest, BareHostWithPortMovedIntoTheHostKeepsThePortText) {
    // What the server-address handling does with a bare "host:port"; it must split the port itself.
    RVURI uri("myserver:8443");
    ASSERT_TRUE(uri.isRelative());
    // Setting the scheme does not parse the path again. "myserver:8443" remains a path, and the
    // host remains empty until the caller splits the text.
    uri.setScheme("https");
    EXPECT_EQ(uri.getHost(), "");
    EXPECT_EQ(uri.getPath(), "myserver:8443");
}

TEST(RVURITest, SchemeHostPortAndAuthority) {
    RVURI uri;
    EXPECT_TRUE(uri.empty());
    uri.setScheme("HTTPS");
    EXPECT_EQ(uri.getScheme(), "https");
    // No port was set; 443 follows from the scheme alone.
    EXPECT_EQ(uri.getPort(), 443);
    EXPECT_TRUE(uri.isWellKnownPort());
    // setHost keeps upper case, unlike parsing and setAuthority, which lower-case the host:
    // "FE80::1" below comes back as "fe80::1".
    uri.setHost("Srv.Example");  // stored as given
    EXPECT_EQ(uri.getHost(), "Srv.Example");
    uri.setPort(8443);
    EXPECT_FALSE(uri.isWellKnownPort());
    // The authority shows the port only when it differs from the scheme's well-known one.
    EXPECT_EQ(uri.getAuthority(), "Srv.Example:8443");
    // This setter decodes its argument, so "a%40b" is held as "a@b". Parsing a whole URI keeps the
    // escapes of the user info instead.
    uri.setUserInfo("a%40b");
    EXPECT_EQ(uri.getUserInfo(), "a@b");
    uri.setScheme("http");  // a set port stays
    EXPECT_EQ(uri.getPort(), 8443);

    uri.setAuthority("u@[FE80::1]:81");
    EXPECT_EQ(uri.getUserInfo(), "u");
    EXPECT_EQ(uri.getHost(), "fe80::1");
    EXPECT_EQ(uri.getAuthority(), "u@[fe80::1]:81");
    // setAuthority replaces all three parts. Without user and port in the text, the user is
    // cleared and the port falls back to the 80 of "http", although 81 was set before.
    uri.setAuthority("h");
    EXPECT_EQ(uri.getUserInfo(), "");
    EXPECT_EQ(uri.getPort(), 80);

    RVURI onlyUserAndPort;
    onlyUserAndPort.setUserInfo("u");
    onlyUserAndPort.setPort(81);
    // User info and port alone do not count: a value holding nothing else is still empty.
    EXPECT_TRUE(onlyUserAndPort.empty());
}

TEST(RVURITest, PathEtcQueryAndFragment) {
    RVURI uri("http://h/old?o#f");
    // Replaces path, query and fragment together; scheme and host stay. Path and fragment are
    // decoded on the way in, while the query is kept raw and decoded only by getQuery().
    uri.setPathEtc("/a%20b?x=%2f#y%20z");
    EXPECT_EQ(uri.getPath(), "/a b");
    EXPECT_EQ(uri.getRawQuery(), "x=%2f");
    EXPECT_EQ(uri.getQuery(), "x=/");
    EXPECT_EQ(uri.getFragment(), "y z");
    EXPECT_EQ(uri.getPathEtc(), "/a%20b?x=%2f#y%20z");
    EXPECT_EQ(uri.getPathAndQuery(), "/a%20b?x=%2f");
    // setQuery takes plain text and escapes it, so getQuery() returns exactly what was passed. It
    // also escapes "/" and "?", which a raw query may hold unescaped.
    uri.setQuery("a/b c?");
    EXPECT_EQ(uri.getRawQuery(), "a%2fb%20c%3f");
    EXPECT_EQ(uri.getQuery(), "a/b c?");
    // An empty fragment or query is written without its "#" or "?".
    uri.setFragment("");
    uri.setRawQuery("");
    EXPECT_EQ(uri.toString(), "http://h/a%20b");
}

TEST(RVURITest, Constructors) {
    // Without an authority the slashes are still written: "https:/p" would read back as a path.
    EXPECT_EQ(RVURI("HTTPS", "/p?q#f").toString(), "https:///p?q#f");
    // With three arguments the last text is parsed, so its "?" starts a query. With four, path and
    // query are separate and the path is taken literally: "/a%41" is not decoded.
    EXPECT_EQ(RVURI("https", "h:8443", "/p?q").toString(), "https://h:8443/p?q");
    EXPECT_EQ(RVURI("https", "h", "/a%41", "x=1").getPath(), "/a%41");  // stored as given
    const RVURI full("http", "h", "/p", "q", "f");
    EXPECT_EQ(full.getFragment(), "f");
    EXPECT_EQ(full.toString(), "http://h/p?q#f");
    // The second argument is resolved as a reference: "c" replaces the last segment of "/a/b".
    EXPECT_EQ(RVURI(RVURI("http://h/a/b"), "c").toString(), "http://h/a/c");
    EXPECT_EQ(RVURI("file", "", "/tmp/x").toString(), "file:///tmp/x");
}

// Segments are added behind what the vector already holds, so a caller who reuses it has to clear
// it first. The doubled and the trailing slash give no segments.
TEST(RVURITest, PathSegmentsDropEmptyOnes) {
    std::vector<std::string> segments{"kept"};
    RVURI("http://h//a/b/").getPathSegments(segments);
    EXPECT_EQ(segments, (std::vector<std::string>{"kept", "a", "b"}));
    segments.clear();
    RVURI::getPathSegments("x", segments);
    EXPECT_EQ(segments, (std::vector<std::string>{"x"}));
}

TEST(RVURITest, EqualityUsesTheEffectivePort) {
    EXPECT_EQ(RVURI("http://h/x"), RVURI("http://h:80/x"));
    // The two texts differ, so comparing with a text has to parse it: the missing port and the
    // written 80 are both port 80.
    EXPECT_TRUE(RVURI("http://h/x") == "http://h:80/x");
    EXPECT_TRUE(RVURI("http://h/x") != std::string("http://h:81/x"));
    // The hosts do not differ here, since parsing lower-cases "H"; only "/x" against "/X" makes
    // the values unequal.
    EXPECT_NE(RVURI("http://h/x"), RVURI("http://H/X"));  // the path keeps its case
}

// --- query parameters ---

TEST(RVURITest, QueryParametersInOrder) {
    // Each pair is split at its first "=", so "z=a=b" gives the value "a=b". The doubled "&"
    // yields a pair with empty name and value, but a trailing "&" adds nothing.
    RVURI uri("http://h/?x=1&y&&z=a=b&");
    const RVURI::QueryParameters expected{{"x", "1"}, {"y", ""}, {"", ""}, {"z", "a=b"}};
    EXPECT_EQ(uri.getQueryParameters(), expected);
    EXPECT_TRUE(RVURI("http://h/").getQueryParameters().empty());
    // In parameters a bare "+" means a blank and "%2B" a real plus, unlike in the path.
    EXPECT_EQ(RVURI("http://h/?a+b=c%2Bd").getQueryParameters(), (RVURI::QueryParameters{{"a b", "c+d"}}));
}

TEST(RVURITest, AddedParametersReadBackUnchanged) {
    RVURI uri("http://h/autodiscover/");
    uri.addQueryParameter("is_outlook", "1");
    EXPECT_EQ(uri.toString(), "http://h/autodiscover/?is_outlook=1");
    const RVURI::QueryParameters parameters{{"a&b", "c=d"}, {"user", "a+b@x.org"}, {"p/q", "x y#"}};
    uri.setQueryParameters(parameters);
    EXPECT_EQ(uri.getRawQuery(), "a%26b=c%3dd&user=a%2bb@x.org&p%2fq=x%20y%23");
    EXPECT_EQ(uri.getQueryParameters(), parameters);
}

// --- encode / decode ---

TEST(RVURITest, EncodeAndDecode) {
    // The leading ">" shows that encode and decode append to the output and do not overwrite it.
    std::string out = ">";
    RVURI::encode("a b/?#%\x7F\xC3\xBC!", RVURI::RESERVED_QUERY, out);
    EXPECT_EQ(out, ">a%20b%2f%3f%23%25%7f%c3%bc!");
    out = ">";
    RVURI::decode("a+b?c+d%41", out);
    EXPECT_EQ(out, ">a+b?c+dA");
    out = ">";
    // With the last argument set, a plus becomes a blank only behind the "?": the one in "a+b"
    // stays, the one in "c+d" changes.
    RVURI::decode("a+b?c+d", out, true);
    EXPECT_EQ(out, ">a+b?c d");
    out = ">";
    // "ok" decodes before the bad escape is met, yet none of it may reach the output when the call
    // throws.
    EXPECT_THROW(RVURI::decode("ok%z", out), RVSyntaxException);
    EXPECT_EQ(out, ">");
}

// --- resolution ---

struct ResolveCase {
    const char* name;
    std::string reference;
    std::string result;
};

class RVURIResolveTest : public ::testing::TestWithParam<ResolveCase> {};

// Resolving in place and building from base and reference must agree. The base path "/b/c/d;p"
// loses its last segment, leaving "/b/c/", before a relative path is added: "../g" then removes
// "c" and gives "/b/g". Steps above the root are dropped, so "../../../g" gives "/g". A reference
// with only a query or fragment keeps the whole base path, and one with its own scheme and "//"
// replaces the base.
TEST_P(RVURIResolveTest, AgainstTheStandardBase) {
    RVURI uri("http://a/b/c/d;p?q");
    uri.resolve(GetParam().reference);
    EXPECT_EQ(uri.toString(), GetParam().result);
    EXPECT_EQ(RVURI(RVURI("http://a/b/c/d;p?q"), GetParam().reference).toString(), GetParam().result);
}

// The normal and abnormal examples of RFC 3986 section 5.4. Where this URI value reads a text
// differently, the case says so.
INSTANTIATE_TEST_SUITE_P(
    Rfc3986, RVURIResolveTest,
    ::testing::Values(
        // "g:h" has no "//", so it is a relative path here, not the scheme "g".
        ResolveCase{"SchemeWithoutSlashesIsAPath", "g:h", "http://a/b/c/g:h"},
        ResolveCase{"g", "g", "http://a/b/c/g"},
        ResolveCase{"DotG", "./g", "http://a/b/c/g"},
        ResolveCase{"GSlash", "g/", "http://a/b/c/g/"},
        ResolveCase{"AbsolutePath", "/g", "http://a/g"},
        // "//g" is read as a path, never as another host.
        ResolveCase{"NetworkPathIsAPath", "//g", "http://a/g"},
        ResolveCase{"QueryOnly", "?y", "http://a/b/c/d;p?y"},
        ResolveCase{"GQuery", "g?y", "http://a/b/c/g?y"},
        ResolveCase{"FragmentOnly", "#s", "http://a/b/c/d;p?q#s"},
        ResolveCase{"GFragment", "g#s", "http://a/b/c/g#s"},
        ResolveCase{"GQueryFragment", "g?y#s", "http://a/b/c/g?y#s"},
        ResolveCase{"Semicolon", ";x", "http://a/b/c/;x"},
        ResolveCase{"GSemicolon", "g;x", "http://a/b/c/g;x"},
        ResolveCase{"GSemicolonQueryFragment", "g;x?y#s", "http://a/b/c/g;x?y#s"},
        ResolveCase{"Empty", "", "http://a/b/c/d;p?q"},
        ResolveCase{"Dot", ".", "http://a/b/c/"},
        ResolveCase{"DotSlash", "./", "http://a/b/c/"},
        ResolveCase{"DotDot", "..", "http://a/b/"},
        ResolveCase{"DotDotSlash", "../", "http://a/b/"},
        ResolveCase{"DotDotG", "../g", "http://a/b/g"},
        ResolveCase{"DotDotTwice", "../..", "http://a/"},
        ResolveCase{"DotDotTwiceSlash", "../../", "http://a/"},
        ResolveCase{"DotDotTwiceG", "../../g", "http://a/g"},
        ResolveCase{"AboveRootThrice", "../../../g", "http://a/g"},
        ResolveCase{"AboveRootFourTimes", "../../../../g", "http://a/g"},
        ResolveCase{"AbsoluteDot", "/./g", "http://a/g"},
        ResolveCase{"AbsoluteDotDot", "/../g", "http://a/g"},
        ResolveCase{"GDot", "g.", "http://a/b/c/g."},
        ResolveCase{"DotG2", ".g", "http://a/b/c/.g"},
        ResolveCase{"GDotDot", "g..", "http://a/b/c/g.."},
        ResolveCase{"DotDotG2", "..g", "http://a/b/c/..g"},
        ResolveCase{"DotThenDotDot", "./../g", "http://a/b/g"},
        ResolveCase{"TrailingDot", "./g/.", "http://a/b/c/g/"},
        ResolveCase{"InnerDot", "g/./h", "http://a/b/c/g/h"},
        ResolveCase{"InnerDotDot", "g/../h", "http://a/b/c/h"},
        ResolveCase{"ParamDot", "g;x=1/./y", "http://a/b/c/g;x=1/y"},
        ResolveCase{"ParamDotDot", "g;x=1/../y", "http://a/b/c/y"},
        ResolveCase{"DotsInQuery", "g?y/./x", "http://a/b/c/g?y/./x"},
        ResolveCase{"DotsInFragment", "g#s/./x", "http://a/b/c/g#s/./x"},
        ResolveCase{"OtherAbsolute", "https://other:8443/x/../y", "https://other:8443/y"},
        // "http:g" has no "//" either.
        ResolveCase{"SchemeColonPath", "http:g", "http://a/b/c/http:g"}),
    caseName);

// Each call works on the result of the one before. From "/a/b/" the reference "../c" leads to
// "/a/c", and an absolute path then replaces that completely, with its own dots removed:
// "/x/./y/../z" becomes "/x/z".
TEST(RVURITest, ResolveKeepsPathAndQueryForEmptyReferenceAndDropsFragment) {
    RVURI uri("http://h/a/b/?q#f");
    uri.resolve(std::string(""));
    EXPECT_EQ(uri.toString(), "http://h/a/b/?q");
    uri.resolve(std::string("../c"));
    EXPECT_EQ(uri.getPath(), "/a/c");
    uri.resolve(std::string("/x/./y/../z"));
    EXPECT_EQ(uri.getPath(), "/x/z");
}

TEST(RVURITest, NormalizeAndBuildPath) {
    // The first ".." cancels "a" and the second has nothing left to remove, so an absolute path
    // drops it. The trailing slash is kept.
    RVURI absolute("http://h/a/../../b/./c/");
    absolute.normalize();
    EXPECT_EQ(absolute.getPath(), "/b/c/");
    // A relative path cannot drop surplus steps, as they point above an unknown start. Two of the
    // later ".." cancel "b" and "a", and the third joins the leading one: "../../c".
    RVURI relative("../a/./b/../../../c");
    relative.normalize();
    EXPECT_EQ(relative.getPath(), "../../c");
    RVURI colon;
    // A colon in the first segment could be taken for the end of a scheme, so the built path is
    // given a "./" in front.
    colon.buildPath({"a:b", "c"}, false, false);
    EXPECT_EQ(colon.getPath(), "./a:b/c");
    // Without segments the two flags together yield one slash, not two.
    colon.buildPath({}, true, true);
    EXPECT_EQ(colon.getPath(), "/");
}

}  // namespace
}  // namespace rv
