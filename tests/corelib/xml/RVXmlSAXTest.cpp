/*
 * These tests drive RVXmlSAX through neon's real parser, from raw bytes to filled targets. A test
 * registers extractions under element paths in the handler, attaches the handler to a parser with
 * pushSAXHandler, feeds the document and then calls rethrowParseException. An exception raised
 * during parsing is kept until neon has returned, so the rethrow has to come after the last
 * ne_xml_parse call. The later tests check the limits on depth, key bytes and text length, and
 * replace the handler with one that records its events.
 */
#include "corelib/xml/RVXmlNeon.h"
#include "corelib/xml/RVXmlSAX.h"

#include <gtest/gtest.h>

#include <ne_xml.h>

#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// One resource of a WebDAV listing, the way the server-access layer will read it.
struct Resource {
    std::string href;
    std::string displayName;
    unsigned long size = 0;
    std::string etag;
    std::string type;  // the resourcetype element's children as tags
    int marker = 0;    // set by the extraction from "/propstat/prop/marker", to throw mid-parse
};

}  // namespace

namespace rv::xml {

// Builds one Resource from the texts collected below a single record element. The keys are
// relative to that element: "/href" here is "/multistatus/response/href" in the document.
template <>
struct RVXMLTypeMetadata<Resource> {
    static bool extract(const std::string&, Resource& out, const Resource& defaults,
                        const RVSharedPtr<RVXMLAbstractExtractor>& extractor) {
        // The defaults have to be copied first, because extract leaves its target alone when the
        // key is missing. Doing it later would overwrite what was read.
        out = defaults;
        static_cast<void>(extractor->extract("/href", out.href));
        static_cast<void>(extractor->extract("/propstat/prop/displayname", out.displayName));
        static_cast<void>(extractor->extract("/propstat/prop/getcontentlength", out.size));
        static_cast<void>(extractor->extract("/propstat/prop/getetag", out.etag));
        // The marker counts only if the element was present, so a default of 13 would not throw.
        // The exception stands for one thrown by a record type's own code in the middle of a
        // parse.
        if (extractor->extract("/propstat/prop/marker", out.marker) && out.marker == 13)
            throw std::runtime_error("unlucky record");
        RVXMLNode node;
        // The result is ignored because a response without a resourcetype is valid: the node then
        // has no children and the type becomes an empty string.
        static_cast<void>(extractor->extract("/propstat/prop/resourcetype", node));
        std::stringstream tags;
        node.toString(RVSharedPtr<RVXMLNode>(new RVXMLNode(node)), tags);
        out.type = tags.str();
        return true;
    }
};

namespace {

// Paths hold local names only. "d:response", "D:response" and the unprefixed "response" in the
// document below therefore all match this one path, and "k:getetag" is read as "getetag" although
// its namespace differs.
constexpr char kResponsePath[] = "/multistatus/response";

// Several responses, two propstat blocks, three spellings of the DAV: namespace, attributes, and
// text wrapped in white space and line breaks.
constexpr char kMultistatus[] = R"(<?xml version="1.0" encoding="utf-8"?>
<d:multistatus xmlns:d="DAV:" xmlns:k="urn:kestrix">
  <d:response>
    <d:href>
       /dav/files/docs/
    </d:href>
    <d:propstat>
      <d:prop>
        <d:displayname>docs</d:displayname>
        <d:resourcetype><d:collection/></d:resourcetype>
        <k:getetag k:weak="no">"dir-1"</k:getetag>
      </d:prop>
      <d:status>HTTP/1.1 200 OK</d:status>
    </d:propstat>
    <d:propstat>
      <d:prop><d:displayname>not this one</d:displayname><d:getcontentlength/></d:prop>
      <d:status>HTTP/1.1 404 Not Found</d:status>
    </d:propstat>
  </d:response>
  <D:response xmlns:D="DAV:">
    <D:href>/dav/files/docs/a+b%20c.txt</D:href>
    <D:propstat>
      <D:prop>
        <D:displayname>	a+b c.txt
        </D:displayname>
        <D:getcontentlength>1048576</D:getcontentlength>
        <D:resourcetype/>
        <D:getetag>"file-2"</D:getetag>
      </D:prop>
    </D:propstat>
  </D:response>
  <response xmlns="DAV:">
    <href id="x">/dav/files/docs/empty</href>
    <propstat><prop><displayname></displayname></prop></propstat>
  </response>
  <d:responsedescription>outside every record</d:responsedescription>
</d:multistatus>
)";

// Parses `xml` through neon's parser in pieces of `chunk` bytes, then rethrows what a callback threw.
// Returns neon's result.
int parse(RVXmlSAX& sax, const std::string& xml, size_t chunk = 4096) {
    // The unique_ptr destroys the parser on every way out, including the exception that
    // rethrowParseException may throw below.
    std::unique_ptr<ne_xml_parser, void (*)(ne_xml_parser*)> parser(ne_xml_create(), ne_xml_destroy);
    pushSAXHandler(parser.get(), sax);
    int result = 0;
    // Stops at the first nonzero result, since neon has then given up on the document. The last
    // piece is cut to what is left: 12 bytes in chunks of 5 are fed as 5, 5 and 2.
    for (size_t at = 0; result == 0 && at < xml.size(); at += chunk)
        result = ne_xml_parse(parser.get(), xml.data() + at, std::min(chunk, xml.size() - at));
    // A call with length zero tells neon that the document has ended. Without it, a document that
    // breaks off early would not be noticed.
    if (result == 0)
        result = ne_xml_parse(parser.get(), "", 0);
    // Runs whatever the result was, so a failure that began in a callback surfaces as its own
    // exception and not just as neon's error code.
    sax.rethrowParseException();
    return result;
}

// Wraps a new RVXMLExtraction for T in the pointer type that the handler's extractions hold. The
// first argument is the address of the caller's target, which must outlive the parse; a second
// one, where given, supplies the defaults.
template <class T, class... Args>
RVSharedPtr<RVXMLAbstractExtraction> extraction(Args&&... args) {
    return RVSharedPtr<RVXMLAbstractExtraction>(new RVXMLExtraction<T>(std::forward<Args>(args)...));
}

// The parameter is the number of bytes fed to neon at a time. The expected records are the same
// for each size, so no text may depend on where a piece ends.
class MultistatusTest : public ::testing::TestWithParam<size_t> {};

TEST_P(MultistatusTest, OneRecordPerResponseFromItsOwnTrimmedTexts) {
    std::vector<Resource> resources;
    Resource defaults;
    // Seven appears nowhere in the document, which keeps three cases apart: 1048576 was read, 0
    // came from an empty element, and 7 means that the element was missing.
    defaults.size = 7;
    RVXmlSAX sax;
    sax.handler->extractions.emplace(kResponsePath, extraction<std::vector<Resource>>(&resources, defaults));
    ASSERT_EQ(parse(sax, kMultistatus, GetParam()), 0);

    // Has to be an ASSERT, as the lines below index the vector.
    ASSERT_EQ(resources.size(), 3u);
    EXPECT_EQ(resources[0].href, "/dav/files/docs/");
    EXPECT_EQ(resources[0].displayName, "docs") << "the first propstat's text wins";
    EXPECT_EQ(resources[0].etag, "\"dir-1\"") << "prefix and attribute do not change the key";
    EXPECT_EQ(resources[0].type, "<collection></collection>");
    // The first response's only getcontentlength is the empty one in its second propstat block.
    // Both blocks share the same keys, so it fills a key the first block left open, while the
    // second displayname finds its key taken.
    EXPECT_EQ(resources[0].size, 0u) << "an empty element is stored, so the key exists and reads 0";

    EXPECT_EQ(resources[1].href, "/dav/files/docs/a+b%20c.txt") << "hrefs are decoded by their users";
    EXPECT_EQ(resources[1].displayName, "a+b c.txt");
    EXPECT_EQ(resources[1].size, 1048576u);
    EXPECT_EQ(resources[1].etag, "\"file-2\"");
    EXPECT_EQ(resources[1].type, "");

    EXPECT_EQ(resources[2].href, "/dav/files/docs/empty");
    EXPECT_EQ(resources[2].displayName, "");
    EXPECT_EQ(resources[2].size, 7u) << "a missing element takes the default";
    EXPECT_EQ(resources[2].etag, "") << "nothing carried over from the record before";
}

// Whole, in odd pieces that split texts and tags, and byte by byte.
INSTANTIATE_TEST_SUITE_P(Chunks, MultistatusTest, ::testing::Values(size_t{4096}, size_t{5}, size_t{1}),
                         [](const auto& info) { return "Chunk" + std::to_string(info.param); });

struct AbortCase {
    const char* name;
    const char* badProperty;  // inside the second of three responses
    bool syntaxError;         // RVSyntaxException rather than another exception
};

class AbortedParseTest : public ::testing::TestWithParam<AbortCase> {};

TEST_P(AbortedParseTest, ExceptionLeavesNeonAndIsRethrownAfterIt) {
    // Left open on purpose after the prop element, so that the bad property can be put into the
    // second response only. The first and third responses are well-formed and differ from it in
    // nothing else.
    const std::string response = "<d:response><d:href>/x</d:href><d:propstat><d:prop>";
    const std::string xml = "<d:multistatus xmlns:d=\"DAV:\">" + response + "</d:prop></d:propstat></d:response>" +
                            response + GetParam().badProperty + "</d:prop></d:propstat></d:response>" + response +
                            "</d:prop></d:propstat></d:response></d:multistatus>";
    std::vector<Resource> resources;
    RVXmlSAX sax;
    sax.handler->extractions.emplace(kResponsePath, extraction<std::vector<Resource>>(&resources));

    // The steps of parse() are written out here because the result, neon's failed state and the
    // kept exception have to be checked before the rethrow.
    std::unique_ptr<ne_xml_parser, void (*)(ne_xml_parser*)> parser(ne_xml_create(), ne_xml_destroy);
    pushSAXHandler(parser.get(), sax);
    const int result = ne_xml_parse(parser.get(), xml.data(), xml.size());
    EXPECT_NE(result, 0) << "neon sees the abort, so the request fails even before the rethrow";
    EXPECT_NE(ne_xml_failed(parser.get()), 0);
    EXPECT_TRUE(sax.hasKeptException());
    if (GetParam().syntaxError) {
        EXPECT_THROW(sax.rethrowParseException(), RVSyntaxException);
    } else {
        EXPECT_THROW(sax.rethrowParseException(), std::runtime_error);
    }
    EXPECT_NO_THROW(sax.rethrowParseException()) << "thrown once";
    // The first response was complete before the second one failed, so its record is already in
    // the target. An aborted parse does not take back earlier records, and a caller must expect a
    // partly filled vector.
    ASSERT_EQ(resources.size(), 1u) << "nothing from the failing record or after it";
}

// The first three rows fail while the size is read as an unsigned number, the second of them with
// white space around the sign. The last row throws from the record type's extract, which shows
// that exceptions of other types are carried across neon as well.
INSTANTIATE_TEST_SUITE_P(
    Extractions, AbortedParseTest,
    ::testing::Values(AbortCase{"NegativeSize", "<d:getcontentlength>-1</d:getcontentlength>", true},
                      AbortCase{"NegativeSizeWithSpace", "<d:getcontentlength> -5 </d:getcontentlength>", true},
                      AbortCase{"OverflowingSize", "<d:getcontentlength>99999999999999999999</d:getcontentlength>", true},
                      AbortCase{"ThrowingRecordType", "<d:marker>13</d:marker>", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RVXmlSAXTest, EmptyHandlerAbortsTheParseWithNullPointer) {
    RVXmlSAX sax;
    // The handler is emptied before the parse, so the exception arises inside a callback and
    // reaches the test through the rethrow in parse().
    sax.handler = RVSharedPtr<RVXMLHandler>();
    EXPECT_THROW(parse(sax, "<a><b>x</b></a>"), RVNullPointerException);
}

constexpr char kAutodiscover[] = R"(<Autodiscover xmlns="urn:kestrix:autodiscover">
  <Response>
    <Version>
      13.2.7-linux
    </Version>
    <Error><Status>abc</Status><Message>  Account disabled </Message></Error>
    <Error><Message>second</Message></Error>
  </Response>
</Autodiscover>)";

// The version is read from "13.2.7-linux" with line breaks around it: the white space is trimmed
// and the suffix ignored. The two Error elements become two entries of one vector, each starting
// from the default of 500.
TEST(RVXmlSAXTest, AutodiscoverVersionAndErrors) {
    RVVersion version(1, 2, 3);
    std::vector<RVErrorType> errors;
    RVXmlSAX sax;
    sax.handler->extractions.emplace("/Autodiscover/Response/Version", extraction<RVVersion>(&version));
    sax.handler->extractions.emplace("/Autodiscover/Response/Error",
                                     extraction<std::vector<RVErrorType>>(&errors, RVErrorType(500, "default")));
    ASSERT_EQ(parse(sax, kAutodiscover), 0);
    EXPECT_EQ(version, RVVersion(13, 2, 7));
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0].status(), 0) << "a status that is no number reads 0, not the default";
    EXPECT_EQ(errors[0].message(), "Account disabled");
    EXPECT_EQ(errors[1].status(), 500) << "a missing status takes the default";
    EXPECT_EQ(errors[1].message(), "second");
}

// The three documents have no Version element, an empty one and one holding only spaces. In each
// case the parse succeeds and the earlier version stays.
TEST(RVXmlSAXTest, MissingOrEmptyVersionLeavesTheTarget) {
    for (const char* xml : {"<Autodiscover><Response/></Autodiscover>",
                            "<Autodiscover><Response><Version></Version></Response></Autodiscover>",
                            "<Autodiscover><Response><Version>  </Version></Response></Autodiscover>"}) {
        RVVersion version(1, 2, 3);
        RVXmlSAX sax;
        sax.handler->extractions.emplace("/Autodiscover/Response/Version", extraction<RVVersion>(&version));
        ASSERT_EQ(parse(sax, xml), 0) << xml;
        EXPECT_EQ(version, RVVersion(1, 2, 3)) << xml;
    }
}

// The text starts with a readable 13.0.1, but the megabyte behind it is not skipped the way the
// short "-linux" suffix is. The target must not take the readable start either.
TEST(RVXmlSAXTest, OverlongVersionIsAParseError) {
    const std::string xml = "<Autodiscover><Response><Version>13.0.1" + std::string(size_t{1} << 20, 'x') +
                            "</Version></Response></Autodiscover>";
    RVVersion version(1, 2, 3);
    RVXmlSAX sax;
    sax.handler->extractions.emplace("/Autodiscover/Response/Version", extraction<RVVersion>(&version));
    EXPECT_THROW(parse(sax, xml), RVSyntaxException);
    EXPECT_EQ(version, RVVersion(1, 2, 3));
}

// --- nesting depth ---

// `depth` nested elements: "e" elements around an innermost "v" that holds 4.5.6.
std::string nestedDocument(size_t depth) {
    std::string xml;
    // Each outer level adds the 7 bytes of "<e></e>" and the innermost element adds 12, so this
    // reserve covers the whole document without growing it.
    xml.reserve(depth * 8 + 16);
    // Counting from 1 leaves one level for "v": a depth of 3 gives "<e><e><v>4.5.6</v></e></e>".
    for (size_t i = 1; i < depth; ++i)
        xml += "<e>";
    xml += "<v>4.5.6</v>";
    for (size_t i = 1; i < depth; ++i)
        xml += "</e>";
    return xml;
}

struct DepthCase {
    const char* name;
    size_t depth;
    bool refused;
};

class RVXmlSAXDepthTest : public ::testing::TestWithParam<DepthCase> {};

// A record opens at the top, so every element below it leaves a key in the record's store: the
// case where memory grew with the square of the depth.
TEST_P(RVXmlSAXDepthTest, AbsurdDepthIsAParseError) {
    const std::string xml = nestedDocument(GetParam().depth);
    std::string innermost;
    // Builds the path that matches nestedDocument: a depth of 3 gives "/e/e/v".
    for (size_t i = 1; i < GetParam().depth; ++i)
        innermost += "/e";
    innermost += "/v";
    std::vector<Resource> records;
    RVVersion version(1, 2, 3);
    RVXmlSAX sax;
    sax.handler->extractions.emplace("/e", extraction<std::vector<Resource>>(&records));
    // This extraction sits at the deepest element, so a version of 4.5.6 proves that the parser
    // reached the bottom, even with the record at "/e" still open around it.
    sax.handler->extractions.emplace(innermost, extraction<RVVersion>(&version));

    std::unique_ptr<ne_xml_parser, void (*)(ne_xml_parser*)> parser(ne_xml_create(), ne_xml_destroy);
    pushSAXHandler(parser.get(), sax);
    int result = ne_xml_parse(parser.get(), xml.data(), xml.size());
    // The end of the document is announced only if the first call succeeded; the nonzero result of
    // an abort has to survive for the check below.
    if (result == 0)
        result = ne_xml_parse(parser.get(), "", 0);
    if (!GetParam().refused) {
        ASSERT_EQ(result, 0) << ne_xml_get_error(parser.get());
        EXPECT_NO_THROW(sax.rethrowParseException());
        EXPECT_EQ(version, RVVersion(4, 5, 6));
        return;
    }
    EXPECT_NE(result, 0) << "neon sees the abort, so the request fails even before the rethrow";
    EXPECT_THROW(sax.rethrowParseException(), RVSyntaxException);
    // The refusal strikes on the way down, before the version's element or the record at the top
    // has ended, so neither target is written.
    EXPECT_EQ(version, RVVersion(1, 2, 3));
    EXPECT_TRUE(records.empty());
}

// The two middle rows are derived from kMaxDepth and follow it when it changes. The outer rows are
// fixed and need the limit to lie between 3 and 39999.
INSTANTIATE_TEST_SUITE_P(Table, RVXmlSAXDepthTest,
                         ::testing::Values(DepthCase{"Shallow", 3, false},
                                           DepthCase{"AtTheLimit", RVXmlSAX::kMaxDepth, false},
                                           DepthCase{"OneTooDeep", RVXmlSAX::kMaxDepth + 1, true},
                                           DepthCase{"FortyThousand", 40000, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Wide instead of deep: every child below a long element name leaves a key that repeats the name,
// so a 150 KB reply collected 320 MB of keys. A record's keys are bounded; what goes beyond is a
// parse error.
TEST(RVXmlSAXTest, RecordWhoseKeysOutgrowTheLimitIsAParseError) {
    const std::string name(40000, 'n');
    std::string xml = "<r><" + name + ">";
    // The counter gives each child its own name and so its own key. Children of one name would
    // share a single key, and the total would stay small.
    for (size_t i = 0; i < 8000; ++i)
        xml += "<c" + std::to_string(i) + "/>";
    xml += "</" + name + "></r>";
    std::vector<Resource> records;
    RVXmlSAX sax;
    sax.handler->extractions.emplace("/r", extraction<std::vector<Resource>>(&records));
    EXPECT_THROW(parse(sax, xml), RVSyntaxException);
    EXPECT_TRUE(records.empty());
}

TEST(RVXmlSAXTest, KeysOfEachRecordCountOnTheirOwn) {
    // Together the records' keys pass the limit; each one alone stays far below it.
    const std::string name(20000, 'n');
    const std::string record = "<r><" + name + "><href>/x</href></" + name + "></r>";
    // Each record leaves two keys, one for the long element and one for the href below it, each a
    // little over 20000 bytes. Dividing the limit by 40000 and adding one therefore takes the sum
    // past the limit: a limit of 1000000 would give 26 records with at least 1040000 bytes of
    // keys. A single record must stay below the limit for the test to hold.
    const size_t count = RVXmlSAX::kMaxRecordKeyBytes / (2 * name.size()) + 1;
    std::string xml = "<m>";
    for (size_t i = 0; i < count; ++i)
        xml += record;
    xml += "</m>";
    std::vector<Resource> records;
    RVXmlSAX sax;
    sax.handler->extractions.emplace("/m/r", extraction<std::vector<Resource>>(&records));
    ASSERT_EQ(parse(sax, xml), 0);
    EXPECT_EQ(records.size(), count);
}

// --- length of a text ---

// Character data between two element ends is kept whole up to the limit; beyond it the reply is no
// reply of ours and is refused, whether or not a record would have kept the text. White space alone
// is layout, which every kept text is trimmed of: it counts against no limit.
struct TextCase {
    const char* name;
    size_t bytes;
    bool inRecord;  // the text is an href inside a response, else text outside every record
    bool refused;
    // Last and with a default, so only the rows about white space need to name it.
    char fill = 'a';
};

void PrintTo(const TextCase& c, std::ostream* out) { *out << c.name; }

class RVXmlSAXTextTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(RVXmlSAXTextTest, LongTextIsKeptWholeOrRefused) {
    const TextCase& c = GetParam();
    const std::string text(c.bytes, c.fill);
    // The expected length of the href: a text of 'a' is kept in full, while one made only of white
    // space is trimmed to nothing.
    const size_t kept = c.fill == 'a' ? c.bytes : 0;
    // A long element name around the text, as a hostile reply could choose it.
    const std::string name(40000, 'n');
    // In the second form the long text stands before the only response. If it is accepted, the
    // record behind it must still be read; if it is refused, the parse ends before any record
    // opens.
    const std::string xml =
        c.inRecord ? "<m><response><href>" + text + "</href></response></m>"
                   : "<m><" + name + ">" + text + "</" + name + "><response><href>/x</href></response></m>";
    std::vector<Resource> records;
    RVXmlSAX sax;
    sax.handler->extractions.emplace("/m/response", extraction<std::vector<Resource>>(&records));
    if (!c.refused) {
        ASSERT_EQ(parse(sax, xml), 0);
        ASSERT_EQ(records.size(), 1u);
        // Outside a record the text itself is not stored, so the check falls to the href "/x" with
        // its 2 characters.
        EXPECT_EQ(records[0].href.size(), c.inRecord ? kept : 2u) << "kept whole";
        return;
    }
    try {
        parse(sax, xml);
        ADD_FAILURE() << "a text of " << c.bytes << " bytes was read";
    } catch (const RVSyntaxException& e) {
        // The 40000-byte element name is part of the path, so the message has to shorten the name
        // as well as the text.
        EXPECT_LE(std::string(e.what()).size(), size_t{1024}) << "the message quotes an excerpt only";
    }
    EXPECT_TRUE(records.empty());
}

// The two rows of fifty megabytes, 52428800 bytes each, differ only in the fill character, and
// only the one with letters is refused. The rows at the limit and one byte over it fix the bound
// as inclusive.
INSTANTIATE_TEST_SUITE_P(
    Table, RVXmlSAXTextTest,
    ::testing::Values(TextCase{"AtTheLimitInARecord", RVXmlSAX::kMaxTextBytes, true, false},
                      TextCase{"OneByteOverInARecord", RVXmlSAX::kMaxTextBytes + 1, true, true},
                      TextCase{"AtTheLimitOutsideRecords", RVXmlSAX::kMaxTextBytes, false, false},
                      TextCase{"FiftyMegabytesOutsideRecords", size_t{50} << 20, false, true},
                      TextCase{"FiftyMegabytesOfWhiteSpaceOutsideRecords", size_t{50} << 20, false, false, ' '},
                      TextCase{"WhiteSpaceBeyondTheLimitInARecord", RVXmlSAX::kMaxTextBytes + 1, true, false, '\n'}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RVXmlSAXTest, SecondRegistrationForAPathIsIgnored) {
    RVVersion first, second;
    RVXmlSAX sax;
    sax.handler->extractions.emplace("/v", extraction<RVVersion>(&first));
    // emplace does not replace an entry whose key is taken, so the second extraction is dropped
    // and its target keeps the default version.
    sax.handler->extractions.emplace("/v", extraction<RVVersion>(&second));
    ASSERT_EQ(parse(sax, "<v>4.5.6</v>"), 0);
    EXPECT_EQ(first, RVVersion(4, 5, 6));
    EXPECT_EQ(second, RVVersion());
}

}  // namespace
}  // namespace rv::xml

namespace rv::xml {
namespace {

// Writes down every element and text the SAX layer hands its handler, in order.
class RecordingHandler : public RVXMLHandler {
public:
    void elementStarted(const char* nspace, const char* name, const char** attributes, size_t depth) override {
        std::string line = "+" + std::to_string(depth) + " {" + nspace + "}" + name;
        // The attributes come as a flat list of names and values closed by a null pointer, hence
        // the step of two. The list pointer itself may be null when there are none.
        for (const char** attribute = attributes; attribute != nullptr && *attribute != nullptr; attribute += 2)
            line += std::string(" ") + attribute[0] + "=" + attribute[1];
        events.push_back(line);
    }
    // The text is bounded by its length and not read up to a terminating zero. The quotes mark the
    // event as text, whereas element events begin with '+' or '-'.
    void textRead(const char* data, size_t length) override { events.push_back("'" + std::string(data, length) + "'"); }
    void elementEnded(const char* nspace, const char* name, size_t depth) override {
        events.push_back("-" + std::to_string(depth) + " {" + nspace + "}" + name);
    }
    std::vector<std::string> events;
};

TEST(RVXmlSAXHandlerTest, SeesElementsWithNamespacesAttributesAndTextInOrder) {
    // The raw pointer is kept to reach the events, which the base type does not offer. The shared
    // pointer below takes ownership, so it stays valid only while the sax object holds the
    // handler.
    auto* recording = new RecordingHandler;
    RVXmlSAX sax;
    sax.handler = RVSharedPtr<RVXMLHandler>(recording);
    // The element "c" splits the text of "b", so "t" and "u" must arrive as separate events around
    // it. It has no prefix and no default namespace applies, which gives the empty braces.
    // Namespace declarations are passed on as ordinary attributes.
    ASSERT_EQ(parse(sax, "<d:a xmlns:d=\"DAV:\"><d:b x=\"1\">t<c/>u</d:b></d:a>"), 0);
    const std::vector<std::string> expected = {
        "+1 {DAV:}a xmlns:d=DAV:", "+2 {DAV:}b x=1", "'t'", "+3 {}c", "-3 {}c", "'u'", "-2 {DAV:}b", "-1 {DAV:}a"};
    EXPECT_EQ(recording->events, expected);
}

TEST(RVXmlSAXHandlerTest, NeverSeesAnElementBeyondTheDepthLimit) {
    auto* recording = new RecordingHandler;
    RVXmlSAX sax;
    sax.handler = RVSharedPtr<RVXMLHandler>(recording);
    std::string xml;
    // The tags can stay unclosed, because the parse is aborted at the last opening tag.
    for (size_t i = 0; i < RVXmlSAX::kMaxDepth + 1; ++i)
        xml += "<a>";
    EXPECT_THROW(parse(sax, xml), RVSyntaxException);
    ASSERT_FALSE(recording->events.empty());
    // The last event is the start of the deepest element allowed, so the next one was refused
    // before the handler was called.
    EXPECT_EQ(recording->events.back(), "+" + std::to_string(RVXmlSAX::kMaxDepth) + " {}a");
}

// Nothing is kept for path extractions when none is registered: a reader that takes the text itself
// judges its length by its own limits.
TEST(RVXmlSAXHandlerTest, WithoutExtractionsTextBeyondTheLimitReachesTheHandler) {
    auto* recording = new RecordingHandler;
    RVXmlSAX sax;
    sax.handler = RVSharedPtr<RVXMLHandler>(recording);
    const std::string text(RVXmlSAX::kMaxTextBytes + 1, 't');
    ASSERT_EQ(parse(sax, "<a>" + text + "</a>"), 0);
    std::string seen;
    // The text may arrive in several events, as parse() feeds it in pieces of 4096 bytes. The
    // pieces are joined here, with the quote that textRead put on either side cut off.
    for (const std::string& event : recording->events)
        if (event.front() == '\'')
            seen += event.substr(1, event.size() - 2);
    EXPECT_EQ(seen, text);
}

}  // namespace
}  // namespace rv::xml
