// The reader of PROPFIND answers on neon's XML parser, as the client drives it: values in the form
// neon's own reader gave them (stored resource types keep theirs), answers it refuses, and where
// hrefs point once resolved against the request.
#include "webdav/KXPropfindReader.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "corelib/RVException.h"
#include "corelib/xml/RVXmlNeon.h"
#include "webdav/internal/KXNeonHandles.h"

namespace {

using Name = KXPropfindReader::PropertyName;

// Parses `xml` in one go; the responses read, or the reader's refusal as an exception.
std::vector<KXPropfindResponse> read(const std::string& xml, std::set<Name> kept = {}) {
    // Runs the whole text through neon with the reader as its SAX handler and returns copies of
    // the responses the callback was given. An empty `kept` set filters nothing, so callers that
    // omit it get every property back.
    std::vector<KXPropfindResponse> responses;
    const kx::neon::XmlParserPtr parser(ne_xml_create());
    // The plain pointer stays behind for the finish() call below. Ownership goes to the shared
    // pointer in `sax` a few lines on, so `reader` is valid only while `sax` is alive and must not
    // be deleted here.
    auto* reader = new KXPropfindReader([&](KXPropfindResponse& response) { responses.push_back(response); },
                                        std::move(kept), parser.get());
    rv::xml::RVXmlSAX sax;
    sax.handler = rv::RVSharedPtr<rv::xml::RVXMLHandler>(reader);
    rv::xml::pushSAXHandler(parser.get(), sax);
    int result = ne_xml_parse(parser.get(), xml.data(), xml.size());
    // The second call, with a null buffer and length 0, is how neon is told that the input has
    // ended. Without it a document cut off in the middle could pass as complete.
    if (result == 0)
        result = ne_xml_parse(parser.get(), nullptr, 0);
    // Stands before the check of neon's result, so that an exception kept from a handler callback
    // reaches the test as it was thrown, and not as neon's general error text.
    sax.rethrowParseException();
    if (result != 0 || ne_xml_failed(parser.get()) != 0)
        throw rv::RVSyntaxException(ne_xml_get_error(parser.get()), 0);
    // Reached only once the input has been parsed to its end without an error, and while `sax`
    // still holds the reader.
    reader->finish();
    return responses;
}

// Declares the prefixes D and KX at the root, so the fragments in the tables can use both without
// declaring them. Any other prefix has to bring its own xmlns attribute.
std::string answer(const std::string& responses) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?><D:multistatus xmlns:D=\"DAV:\" "
           "xmlns:KX=\"http://kestrix.com/ns/\">" +
           responses + "</D:multistatus>";
}

// Writes exactly one status, after the prop element. Cases that need none or two of them spell out
// the propstat by hand.
std::string propstat(const std::string& props, const std::string& status = "HTTP/1.1 200 OK") {
    return "<D:propstat><D:prop>" + props + "</D:prop><D:status>" + status + "</D:status></D:propstat>";
}

// The href goes in unescaped, which lets a case put markup or surrounding white space into it.
std::string response(const std::string& inner, const std::string& href = "/webdav/alice/dir/") {
    return "<D:response><D:href>" + href + "</D:href>" + inner + "</D:response>";
}

// Each form was read back from neon 0.32's own reader with the same answer.
struct ValueCase {
    // Becomes the suffix of the generated test's name, so it must be unique within the table and
    // hold only letters, digits and underscores.
    const char* name;
    std::string property;  // one property element inside prop
    // Namespace first, local name second; the prefix used in the document plays no part in the
    // lookup.
    Name key;
    std::string value;
};

// In a value, an element name is its namespace directly followed by the local name, attributes
// stand in single quotes, and an empty element gets a separate end tag: <D:collection/> reads as
// <DAV:collection></DAV:collection>. Entities and CDATA come out as plain characters and white
// space stays, so a value such as b='x&y' is not well-formed XML any more and cannot be parsed
// again.
const ValueCase kValueCases[] = {
    {"Text", "<D:displayname>a &amp; b &lt;c&gt;</D:displayname>", {"DAV:", "displayname"}, "a & b <c>"},
    {"ChildElements", "<D:resourcetype> <D:collection/><KX:filecollection/> </D:resourcetype>",
     {"DAV:", "resourcetype"},
     " <DAV:collection></DAV:collection><http://kestrix.com/ns/filecollection></http://kestrix.com/ns/filecollection> "},
    {"AttributesWithAndWithoutPrefix", "<D:resourcetype><KX:x a=\"1\" KX:b=\"x&amp;y\"/></D:resourcetype>",
     {"DAV:", "resourcetype"},
     "<http://kestrix.com/ns/x a='1' http://kestrix.com/ns/b='x&y'></http://kestrix.com/ns/x>"},
    {"DeclarationsAndXmlAttributesAsWritten",
     "<D:resourcetype><X:foo xmlns:X=\"urn:x\" xml:lang=\"en\"><![CDATA[a<b]]></X:foo></D:resourcetype>",
     {"DAV:", "resourcetype"}, "<urn:xfoo xmlns:X='urn:x' xml:lang='en'>a<b</urn:xfoo>"},
    {"HrefWithItsOwnNamespace", "<KX:default-files-URL>\n<href xmlns=\"DAV:\">/webdav/alice/Documents/</href>\n"
                                "</KX:default-files-URL>",
     {"http://kestrix.com/ns/", "default-files-URL"}, "\n<DAV:href xmlns='DAV:'>/webdav/alice/Documents/</DAV:href>\n"},
    {"WithoutNamespace", "<none xmlns=\"\">x<y>z</y></none>", {"", "none"}, "x<y>z</y>"},
    {"PrettyPrintedTagAsSent", "<D:getetag>\n \"1:1\"\n</D:getetag>", {"DAV:", "getetag"}, "\n \"1:1\"\n"},
};

class KXPropfindReaderValueTest : public ::testing::TestWithParam<ValueCase> {};

TEST_P(KXPropfindReaderValueTest, ReadsTheValueAsNeonGaveIt) {
    const ValueCase& c = GetParam();
    const std::vector<KXPropfindResponse> responses = read(answer(response(propstat(c.property))));
    ASSERT_EQ(responses.size(), 1u);
    // The pointer is null for a property that is absent or was not found, hence the assertion
    // before it is dereferenced.
    const std::string* value = responses[0].value(c.key.first, c.key.second);
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(*value, c.value);
}

INSTANTIATE_TEST_SUITE_P(Values, KXPropfindReaderValueTest, ::testing::ValuesIn(kValueCases),
                         [](const ::testing::TestParamInfo<ValueCase>& info) { return std::string(info.param.name); });

// Four propstats carry the statuses 200, 404, none and 403. All four properties stay in the list
// in document order, but value() returns a pointer only for the first and third: a missing status
// counts as success, and a failed one hides the text it came with.
TEST(KXPropfindReaderTest, ValuesOfAPropstatNotFoundAreNoneAndOneWithoutStatusStands) {
    const std::vector<KXPropfindResponse> responses = read(answer(
        response(propstat("<D:getetag>\"t\"</D:getetag>") +
                 propstat("<D:getcontentlength>5</D:getcontentlength>", "HTTP/1.1 404 Not Found") +
                 "<D:propstat><D:prop><D:displayname>kept</D:displayname></D:prop></D:propstat>" +
                 propstat("<X:y xmlns:X=\"urn:y\">a</X:y>", "HTTP/1.0 403 Forbidden"))));
    ASSERT_EQ(responses.size(), 1u);
    const KXPropfindResponse& r = responses[0];
    EXPECT_EQ(r.href, "/webdav/alice/dir/");
    ASSERT_EQ(r.properties.size(), 4u) << "every reported property is listed";
    EXPECT_EQ(*r.value("DAV:", "getetag"), "\"t\"");
    EXPECT_EQ(r.value("DAV:", "getcontentlength"), nullptr);
    // Index 1 is getcontentlength, the second propstat. The entry exists with its flag cleared,
    // which tells "reported as missing" apart from "not mentioned at all".
    EXPECT_FALSE(r.properties[1].found);
    EXPECT_EQ(*r.value("DAV:", "displayname"), "kept");
    EXPECT_EQ(r.value("urn:y", "y"), nullptr);
}

// The display name is 2u << 20, that is 2,097,152 bytes, and does not make the answer fail,
// because it is not among the names asked for. The description beside the response and the error
// element inside it are passed over as well.
TEST(KXPropfindReaderTest, KeepsOnlyTheAskedPropertiesAndSkipsWhatItDoesNotRead) {
    const std::vector<KXPropfindResponse> responses =
        read(answer("<D:responsedescription>x</D:responsedescription>" +
                    response(propstat("<D:getetag>t</D:getetag><D:displayname>" + std::string(2u << 20, 'x') +
                                      "</D:displayname>") +
                             "<D:error><D:x/></D:error>",
                             "  /webdav/alice/a%20b.txt\n")),
             {{"DAV:", "getetag"}});
    ASSERT_EQ(responses.size(), 1u);
    // White space around the href is trimmed, but %20 stays encoded; decoding is left to
    // resolveHref.
    EXPECT_EQ(responses[0].href, "/webdav/alice/a%20b.txt");
    ASSERT_EQ(responses[0].properties.size(), 1u) << "a value not asked for is never kept, whatever its size";
    EXPECT_EQ(*responses[0].value("DAV:", "getetag"), "t");
}

struct RefusedCase {
    const char* name;
    std::string xml;
};

// Each row is a full document with one thing wrong. The two size rows go one byte over: a slash
// plus kMaxHrefBytes letters for the href, and kMaxValueBytes + 1 letters for the value.
const RefusedCase kRefusedCases[] = {
    {"NoMultistatus", "<?xml version=\"1.0\"?><D:prop xmlns:D=\"DAV:\"/>"},
    {"SecondStatusInAPropstat",
     answer(response("<D:propstat><D:prop/><D:status>HTTP/1.1 200 OK</D:status><D:status>x</D:status></D:propstat>"))},
    {"SecondStatusInAResponse",
     answer("<D:response><D:href>/a</D:href><D:status>HTTP/1.1 200 OK</D:status><D:status>x</D:status></D:response>")},
    {"StatusThatIsNoStatusLine", answer(response(propstat("<D:getetag>t</D:getetag>", "200 OK")))},
    // Read by neon's status-line parser, which knows no "HTTP/2": refused, never taken as 404.
    {"StatusLineOfHttp2", answer(response(propstat("<D:getetag>t</D:getetag>", "HTTP/2 404 Not Found")))},
    {"ResponseWithoutHref", answer("<D:response>" + propstat("") + "</D:response>")},
    {"ResponseWithTwoHrefs", answer("<D:response><D:href>/a</D:href><D:href>/b</D:href>" + propstat("") +
                                    "</D:response>")},
    {"ResponseWithoutPropstat",
     answer("<D:response><D:href>/a</D:href><D:status>HTTP/1.1 404 Not Found</D:status></D:response>")},
    {"MarkupInsideAnHref", answer(response(propstat(""), "/a<D:x/>b"))},
    {"HrefBeyondTheLimit", answer(response(propstat(""), "/" + std::string(KXPropfindReader::kMaxHrefBytes, 'a')))},
    {"ValueBeyondTheLimit",
     answer(response(propstat("<D:getetag>" + std::string(KXPropfindReader::kMaxValueBytes + 1, 'a') +
                              "</D:getetag>")))},
    {"NestedBeyondTheDepthLimit",
     answer(response(propstat("<D:getetag>" + [] {
                                  std::string deep;
                                  // At three bytes per tag this makes 300,000 bytes of ever deeper
                                  // elements inside a single property.
                                  for (size_t i = 0; i < 100000; ++i)
                                      deep += "<a>";
                                  return deep;
                              }())))},
};

class KXPropfindReaderRefusalTest : public ::testing::TestWithParam<RefusedCase> {};

// The type is part of the contract: read() throws the same exception for errors neon reports
// itself, so a caller has one type to catch. Responses collected before the refusal are lost with
// the local vector in read().
TEST_P(KXPropfindReaderRefusalTest, RefusesTheWholeAnswer) {
    EXPECT_THROW(read(GetParam().xml), rv::RVSyntaxException);
}

INSTANTIATE_TEST_SUITE_P(Refused, KXPropfindReaderRefusalTest, ::testing::ValuesIn(kRefusedCases),
                         [](const ::testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

TEST(KXPropfindReaderTest, AnHrefAtTheLimitIsKeptWhole) {
    // The slash counts towards the limit: 1 + (kMaxHrefBytes - 1) is exactly kMaxHrefBytes, one
    // byte less than the row that is refused above.
    const std::string href = "/" + std::string(KXPropfindReader::kMaxHrefBytes - 1, 'a');
    const std::vector<KXPropfindResponse> responses = read(answer(response(propstat(""), href)));
    ASSERT_EQ(responses.size(), 1u);
    EXPECT_EQ(responses[0].href, href);
}

struct HrefCase {
    const char* name;
    const char* href;
    KXHrefPlace place;
    const char* host;
    // Decoded path; not compared for Foreign rows, which leave it empty.
    const char* path;
};

// The host is compared without regard to case but returned as written, and port 443 equals no port
// for https. Dots and slashes are judged in two stages: a plain ".." is resolved first and gives
// the usable /webdav/bob/x, while %2E%2E survives that step, turns into ".." only on decoding and
// makes the path Unsafe. %2F is Unsafe for the same reason, since decoding it would add a path
// separator.
const HrefCase kHrefCases[] = {
    {"AbsolutePath", "/webdav/alice/a%20b.txt", KXHrefPlace::Usable, "files.example", "/webdav/alice/a b.txt"},
    {"Relative", "sub/a.txt", KXHrefPlace::Usable, "files.example", "/webdav/alice/dir/sub/a.txt"},
    {"ThisServerByAddress", "https://FILES.example/webdav/alice/x", KXHrefPlace::Usable, "FILES.example",
     "/webdav/alice/x"},
    {"ThisServerWithItsPort", "https://files.example:443/webdav/alice/x", KXHrefPlace::Usable, "files.example",
     "/webdav/alice/x"},
    {"OtherHost", "https://evil.example/webdav/alice/x", KXHrefPlace::Foreign, "evil.example", ""},
    {"OtherHostByNetworkPath", "//evil.example/webdav/alice/x", KXHrefPlace::Foreign, "evil.example", ""},
    {"OtherPort", "https://files.example:8443/webdav/alice/x", KXHrefPlace::Foreign, "files.example", ""},
    {"OtherScheme", "http://files.example/webdav/alice/x", KXHrefPlace::Foreign, "files.example", ""},
    {"RawSpaceAndNonAscii", "/webdav/alice/a b/\xc3\xa4", KXHrefPlace::Usable, "files.example",
     "/webdav/alice/a b/\xc3\xa4"},
    // Dot segments are resolved as in any URI; the listing then drops what lies outside its path.
    {"DotDotResolved", "/webdav/alice/../bob/x", KXHrefPlace::Usable, "files.example", "/webdav/bob/x"},
    {"EncodedDotDot", "/webdav/alice/%2E%2E/x", KXHrefPlace::Unsafe, "files.example", "/webdav/alice/../x"},
    {"EncodedSlash", "/webdav/alice/a%2Fb", KXHrefPlace::Unsafe, "files.example", "/webdav/alice/a/b"},
};

class KXPropfindHrefTest : public ::testing::TestWithParam<HrefCase> {};

TEST_P(KXPropfindHrefTest, ResolvesAgainstTheRequest) {
    const HrefCase& c = GetParam();
    kx::neon::Uri base;
    // The trailing slash matters: a relative href replaces whatever follows the last slash of the
    // base. Without it, sub/a.txt would resolve to /webdav/alice/sub/a.txt, one folder too high.
    ASSERT_EQ(ne_uri_parse("https://files.example/webdav/alice/dir/", &base.uri), 0);
    std::string host;
    std::string path;
    EXPECT_EQ(resolveHref(base.uri, c.href, host, path), c.place);
    EXPECT_EQ(host, c.host);
    if (c.place != KXHrefPlace::Foreign) {
        EXPECT_EQ(path, c.path);
    }
}

INSTANTIATE_TEST_SUITE_P(Hrefs, KXPropfindHrefTest, ::testing::ValuesIn(kHrefCases),
                         [](const ::testing::TestParamInfo<HrefCase>& info) { return std::string(info.param.name); });

// In a URI an unencoded # starts the fragment and an unencoded ? the query, so a.txt style names
// holding them would be shortened to what stands before and could point at another resource.
TEST(KXPropfindHrefTest, AQueryOrFragmentWouldCutTheNameAndIsRefused) {
    kx::neon::Uri base;
    ASSERT_EQ(ne_uri_parse("https://files.example/webdav/alice/dir/", &base.uri), 0);
    std::string host;
    std::string path;
    EXPECT_THROW(resolveHref(base.uri, "/webdav/alice/dir/a#b.txt", host, path), rv::RVSyntaxException);
    EXPECT_THROW(resolveHref(base.uri, "/webdav/alice/dir/what?.txt", host, path), rv::RVSyntaxException);
    // The explicit length carries the NUL into the string: the folder takes 18 bytes, then the
    // letter a and the NUL make 20. Built from the pointer alone, the string would end at the a.
    EXPECT_THROW(resolveHref(base.uri, std::string("/webdav/alice/dir/a\0b", 20), host, path), rv::RVSyntaxException);
}

// The scan gives what the expressions the href values were once read with give, on short texts
// (on long ones those expressions overflowed the stack).
TEST(KXPropfindHrefValueTest, UnwrapsAsTheExpressionsDid) {
    // Both wildcards before the captured text are greedy, so the last > that still leaves some
    // text wins. For /a>b/ this expression therefore captures only b/, while the stricter one
    // below captures /a>b/. The dot matches no line break, which is why a carriage return in the
    // href or a second newline at the end rules out a match.
    const std::regex anyHref("\n.*<DAV:href.*>(.+)</DAV:href>\n.*", std::regex::ECMAScript);
    const std::regex xmlnsHref("\n.*<DAV:href xmlns='DAV:'>(.+)</DAV:href>\n.*", std::regex::ECMAScript);
    const std::vector<std::string> values = {
        "\n<DAV:href xmlns='DAV:'>/webdav/alice/Documents/</DAV:href>\n",
        "\n<DAV:href>/webdav/users/alice/</DAV:href>\n",
        "\n  <DAV:href xmlns='DAV:'>/a>b/</DAV:href>\n  ",
        "\n<DAV:href xmlns='DAV:'><DAV:href xmlns='DAV:'>/x</DAV:href>\ntail",
        "\n<DAV:href a='>'>/x</DAV:href>\n",
        "\n<DAV:href xmlns='DAV:'></DAV:href>\n",
        "\n<DAV:href>></DAV:href>\n",
        "\n<DAV:href>x</DAV:href>",
        "<DAV:href>/x</DAV:href>\n",
        "\n<DAV:href>/x</DAV:href>\n\n",
        "\n<DAV:href>/x\r</DAV:href>\n",
        "\n<DAV:hrefx>/x</DAV:href>\n",
        "\nplain\n",
        "",
        "plain",
    };
    for (const std::string& value : values) {
        SCOPED_TRACE(value);
        for (const bool xmlnsOnly : {false, true}) {
            std::smatch match;
            const bool matched = std::regex_match(value, match, xmlnsOnly ? xmlnsHref : anyHref);
            // No row yields this text, so a scan that reports success without writing its result
            // fails the comparison below.
            std::string out = "untouched";
            // Agreement is required on refusals too, for every value in both modes.
            EXPECT_EQ(unwrapHrefValue(value, xmlnsOnly, out), matched);
            if (matched) {
                EXPECT_EQ(out, match[1].str());
            }
        }
    }
}

}  // namespace
