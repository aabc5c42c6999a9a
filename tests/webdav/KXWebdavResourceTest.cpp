/*
 * Checks the record built from one WebDAV response: how its constructor cleans the text of the
 * properties, how dates and sizes are read, and how an href becomes a path. Most tests build
 * records directly through small helpers that fill one or two fields. The last ones push a whole
 * multistatus answer through neon's parser, so that the extraction, the decoding of the href and
 * the constructor's rules are seen working together.
 */
#include "webdav/KXWebdavResource.h"

#include <gtest/gtest.h>

#include <ne_xml.h>

#include <ctime>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "corelib/xml/RVXMLExtraction.h"
#include "corelib/xml/RVXmlNeon.h"
#include "corelib/xml/RVXmlSAX.h"

namespace {

// The type is the third argument and the content length the last; the properties between them stay
// empty.
KXWebdavResource withType(const std::string& type, const std::string& length = "") {
    return KXWebdavResource("https://h", "/webdav/a/", type, "", "", "", "", "", "", "", "", length);
}

KXWebdavResource withDate(const std::string& date) {
    return KXWebdavResource("", "/webdav/a.txt", "", date, "", "", "", "", "", "", "", "");
}

TEST(KXWebdavResourceTest, DefaultIsEmpty) {
    const KXWebdavResource resource;
    EXPECT_TRUE(resource.path.empty());
    EXPECT_TRUE(resource.resourceType.empty());
    EXPECT_EQ(resource.size, 0u);
}

TEST(KXWebdavResourceTest, KeepsTheFieldsInOrder) {
    // All twelve arguments are strings, so the compiler would not notice two that were swapped.
    // Distinct values show that each lands in its own field. The etag's unbalanced quote shows
    // that its text is kept as sent.
    const KXWebdavResource r("host", "/webdav/x y.txt", "", "Tue, 05 Mar 2019 10:20:30 GMT", "text/plain", "W/\"t",
                             "fh", "owner", "cid", "https://share", "Display", "42");
    EXPECT_EQ(r.host, "host");
    EXPECT_EQ(r.path, "/webdav/x y.txt");
    EXPECT_EQ(r.lastModified, "Tue, 05 Mar 2019 10:20:30 GMT");
    EXPECT_EQ(r.contentType, "text/plain");
    EXPECT_EQ(r.etag, "W/\"t");
    EXPECT_EQ(r.fileHash, "fh");
    EXPECT_EQ(r.collectionOwner, "owner");
    EXPECT_EQ(r.collectionId, "cid");
    EXPECT_EQ(r.publicUrl, "https://share");
    EXPECT_EQ(r.displayName, "Display");
    EXPECT_EQ(r.size, 42u);
}

// The whole text has to be an unsigned 64-bit number. A plain strtoull would accept "-5" and wrap
// it to a huge size, hence that row. 18446744073709551615 is the largest value that fits, and one
// more gives 0 rather than a clamped size.
TEST(KXWebdavResourceTest, ContentLengthThatIsNoNumberGivesZero) {
    EXPECT_EQ(withType("", "").size, 0u);
    EXPECT_EQ(withType("", "abc").size, 0u);
    EXPECT_EQ(withType("", "-5").size, 0u);
    EXPECT_EQ(withType("", "18446744073709551616").size, 0u) << "beyond 64 bits";
    EXPECT_EQ(withType("", "18446744073709551615").size, 18446744073709551615u);
}

// Being a collection does not make a directory displayable: a further marker such as
// filecollection or account-root-ancestor has to stand beside it.
TEST(KXWebdavResourceTest, ResourceTypeIsTrimmedAndDecidesDisplay) {
    EXPECT_EQ(withType("\n  <collection/>\t ").resourceType, "<collection/>");
    EXPECT_FALSE(withType("<collection/>").shouldDisplayDirectory());
    EXPECT_FALSE(withType("").shouldDisplayDirectory());
    EXPECT_TRUE(withType("<collection/><account-root-ancestor/>").shouldDisplayDirectory());
    EXPECT_TRUE(withType("<collection/><filecollection/>").shouldDisplayDirectory());
}

// One field given with the white space a pretty-printed answer puts around it.
struct LayoutCase {
    // Becomes part of the test's name, so it must be unique in the table and consist of letters,
    // digits and underscores.
    const char* name;
    // Building and reading back are functions, so one test body can cover fields that sit in
    // different constructor arguments and, for the size, are not strings.
    std::function<KXWebdavResource(const std::string& value)> make;
    std::string value;
    std::function<std::string(const KXWebdavResource&)> field;
    std::string expected;
};
// GoogleTest finds this by the argument's type and prints the name instead of the raw bytes of the
// struct.
void PrintTo(const LayoutCase& c, std::ostream* out) { *out << c.name; }

// The index counts the constructor's arguments after host and path: 0 type, 1 date, 2 content
// type, 3 etag, 4 file hash, 5 owner, 6 collection id, 7 public URL, 8 display name. The content
// length is not among them; withType sets it.
KXWebdavResource withField(size_t index, const std::string& value) {
    std::string texts[9];
    texts[index] = value;
    return KXWebdavResource("h", "/webdav/a.txt", texts[0], texts[1], texts[2], texts[3], texts[4], texts[5], texts[6],
                            texts[7], texts[8], "");
}

const char kIndented[] = "\n        ";
const char kOutdented[] = "\n      ";

// White space is removed at the two ends only, so "text/plain; charset=utf-8" keeps its inner
// blank. The display name is the exception: blanks may belong to a name, so it comes back
// unchanged.
const LayoutCase kLayoutCases[] = {
    {"FileHash", [](const std::string& v) { return withField(4, v); },
     kIndented + std::string(64, 'a') + kOutdented, [](const KXWebdavResource& r) { return r.fileHash; },
     std::string(64, 'a')},
    {"ContentLength", [](const std::string& v) { return withType("", v); }, kIndented + std::string("1234") + kOutdented,
     [](const KXWebdavResource& r) { return std::to_string(r.size); }, "1234"},
    {"ContentLengthOfTabsAndBlanks", [](const std::string& v) { return withType("", v); }, "\t 5 \t",
     [](const KXWebdavResource& r) { return std::to_string(r.size); }, "5"},
    {"LastModified", [](const std::string& v) { return withDate(v); },
     kIndented + std::string("Tue, 05 Mar 2019 10:20:30 GMT") + kOutdented,
     [](const KXWebdavResource& r) { return r.lastModified; }, "Tue, 05 Mar 2019 10:20:30 GMT"},
    {"ContentType", [](const std::string& v) { return withField(2, v); }, kIndented + std::string("text/plain") + kOutdented,
     [](const KXWebdavResource& r) { return r.contentType; }, "text/plain"},
    {"CollectionOwner", [](const std::string& v) { return withField(5, v); },
     kIndented + std::string("ann@example.com") + kOutdented, [](const KXWebdavResource& r) { return r.collectionOwner; },
     "ann@example.com"},
    {"CollectionId", [](const std::string& v) { return withField(6, v); }, kIndented + std::string("42") + kOutdented,
     [](const KXWebdavResource& r) { return r.collectionId; }, "42"},
    {"PublicUrl", [](const std::string& v) { return withField(7, v); },
     kIndented + std::string("https://s/l") + kOutdented, [](const KXWebdavResource& r) { return r.publicUrl; },
     "https://s/l"},
    {"TokenWithBlanksInside", [](const std::string& v) { return withField(2, v); }, " text/plain; charset=utf-8 ",
     [](const KXWebdavResource& r) { return r.contentType; }, "text/plain; charset=utf-8"},
    {"DisplayNameIsAName", [](const std::string& v) { return withField(8, v); }, " Report (draft) ",
     [](const KXWebdavResource& r) { return r.displayName; }, " Report (draft) "},
};

class KXWebdavResourceLayoutTest : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(KXWebdavResourceLayoutTest, WhiteSpaceAroundATokenIsLayout) {
    const LayoutCase& c = GetParam();
    EXPECT_EQ(c.field(c.make(c.value)), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Fields, KXWebdavResourceLayoutTest, ::testing::ValuesIn(kLayoutCases),
                         [](const ::testing::TestParamInfo<LayoutCase>& info) { return std::string(info.param.name); });

TEST(KXWebdavResourceTest, LastModified) {
    std::tm out{};
    // A null target is refused even though the date is good.
    EXPECT_FALSE(withDate("Tue, 05 Mar 2019 10:20:30 GMT").getLastModified(nullptr));
    EXPECT_FALSE(withDate("").getLastModified(&out));

    EXPECT_TRUE(withDate("Tue, 05 Mar 2019 10:20:30 GMT").getLastModified(&out));
    EXPECT_EQ(out.tm_hour, 10);

    // Cleared so that the hour found below cannot be left over from the call before.
    out = std::tm{};
    // False does not mean that the target is untouched: the hour is stored as written, 11, without
    // conversion to GMT. Callers must go by the return value.
    EXPECT_FALSE(withDate("Tue, 05 Mar 2019 11:20:30 +0100").getLastModified(&out));
    EXPECT_EQ(out.tm_hour, 11) << "another zone fills the time all the same";

    out = std::tm{};
    EXPECT_FALSE(withDate("Tue, 05 Mar 2019").getLastModified(&out)) << "zeroed time fields are no date";
    // A stored 2019 would show as 119, since tm_year counts from 1900.
    EXPECT_EQ(out.tm_year, 0);
}

struct HrefDecodeCase {
    const char* name;
    const char* href;
    bool safe;
    // What the output holds after the call, also when the href is refused.
    const char* decoded;
};

// The href is split at its raw slashes before decoding, so a decoded name that contains a slash,
// or is "." or "..", would change the path's structure and is refused. An empty segment is refused
// inside the path, yet the single trailing slash of a collection is fine. A malformed escape such
// as %zz stays as it is, and a plus sign is not turned into a blank.
const HrefDecodeCase kHrefDecodeCases[] = {
    {"Collection", "/webdav/alice/", true, "/webdav/alice/"},
    {"File", "/webdav/alice/a%20b.txt", true, "/webdav/alice/a b.txt"},
    {"PlusStays", "/webdav/alice/a+b", true, "/webdav/alice/a+b"},
    {"BadEncodingKept", "/webdav/alice/50%zz", true, "/webdav/alice/50%zz"},
    {"PercentAndHash", "/webdav/alice/50%25%23", true, "/webdav/alice/50%#"},
    {"EncodedSlash", "/webdav/alice/a%2Fb", false, "/webdav/alice/a/b"},
    {"EncodedDotDot", "/webdav/alice/%2E%2E/x", false, "/webdav/alice/../x"},
    {"RawDot", "/webdav/./alice", false, "/webdav/./alice"},
    {"EncodedNul", "/webdav/alice/a%00", false, ""},
    {"EmptySegment", "/webdav//alice", false, "/webdav//alice"},
    {"Empty", "", false, ""},
};

class KXWebdavResourceHrefTest : public ::testing::TestWithParam<HrefDecodeCase> {};

TEST_P(KXWebdavResourceHrefTest, DecodesEachSegmentAndRefusesUnsafeNames) {
    const HrefDecodeCase& c = GetParam();
    std::string decoded;
    // A refused href still fills the output, for example with "/webdav/alice/../x", so the result
    // must be checked before the path is used.
    EXPECT_EQ(KXWebdavResource::decodeHrefPath(c.href, decoded), c.safe);
    // The table's C strings end at the first null byte and cannot express this result, so the byte
    // is looked for directly.
    if (std::string(c.name) != "EncodedNul")
        EXPECT_EQ(decoded, c.decoded);
    else
        EXPECT_NE(decoded.find('\0'), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Hrefs, KXWebdavResourceHrefTest, ::testing::ValuesIn(kHrefDecodeCases),
                         [](const ::testing::TestParamInfo<HrefDecodeCase>& info) {
                             return std::string(info.param.name);
                         });

// The comparison respects segment borders: "/webdav/ab" begins with "/webdav/a" but is a sibling,
// not a child. A trailing slash on either side makes no difference, and the parent is not inside.
TEST(KXWebdavResourceTest, InsideMeansTheCollectionOrBelowIt) {
    EXPECT_TRUE(KXWebdavResource::isInside("/webdav/a/", "/webdav/a/"));
    EXPECT_TRUE(KXWebdavResource::isInside("/webdav/a", "/webdav/a/"));
    EXPECT_TRUE(KXWebdavResource::isInside("/webdav/a/b/c", "/webdav/a"));
    EXPECT_FALSE(KXWebdavResource::isInside("/webdav/ab", "/webdav/a/"));
    EXPECT_FALSE(KXWebdavResource::isInside("/webdav/", "/webdav/a/"));
}

// Runs an answer through neon's XML parser into the SEARCH extraction, as the client does.
template <class Target>
bool parseSearch(const std::string& xml, Target& target) {
    rv::xml::RVXmlSAX sax;
    // The key is the element path without namespace prefixes. The shared pointer owns the
    // extraction, which writes through the plain pointer to the target, so the target has to
    // outlive the parse.
    sax.handler->extractions["/multistatus/response"] =
        rv::RVSharedPtr<rv::xml::RVXMLAbstractExtraction>(new rv::xml::RVXMLExtraction<Target>(&target));
    ne_xml_parser* parser = ne_xml_create();
    rv::xml::pushSAXHandler(parser, sax);
    int result = ne_xml_parse(parser, xml.data(), xml.size());
    // An empty block tells neon that the input has ended. Without it, a document that merely stops
    // early would not be reported as an error.
    if (result == 0)
        result = ne_xml_parse(parser, nullptr, 0);
    // Read before the parser is destroyed, because ne_xml_failed needs it.
    const bool failed = result != 0 || ne_xml_failed(parser) != 0;
    ne_xml_destroy(parser);
    // Comes after ne_xml_destroy, so that an exception leaving here does not leak the parser.
    sax.rethrowParseException();
    return !failed;
}

// The second response differs on purpose: blanks around its href, an encoded slash in it, and
// neither resource type nor owner.
const char kSearchAnswer[] =
    "<?xml version=\"1.0\"?><D:multistatus xmlns:D=\"DAV:\" xmlns:K=\"http://kestrix.com/ns/\">"
    "<D:response><D:href>/webdav/alice/My%20Docs/</D:href><D:propstat><D:prop>"
    "<D:resourcetype><D:collection/><K:filecollection/></D:resourcetype>"
    "<K:collectionid>id-1</K:collectionid><K:collectionowner>alice</K:collectionowner>"
    "</D:prop></D:propstat></D:response>"
    "<D:response><D:href> /webdav/alice/x%2Fy/ </D:href><D:propstat><D:prop>"
    "<K:collectionid>id-2</K:collectionid></D:prop></D:propstat></D:response>"
    "</D:multistatus>";

TEST(KXWebdavResourceTest, SearchExtractionBuildsListAndSingleRecords) {
    std::vector<KXWebdavResource> list;
    ASSERT_TRUE(parseSearch(kSearchAnswer, list));
    ASSERT_EQ(list.size(), 2u);
    // After the extraction, host holds the href still encoded, and path holds its decoded form.
    EXPECT_EQ(list[0].host, "/webdav/alice/My%20Docs/");
    EXPECT_EQ(list[0].path, "/webdav/alice/My Docs/");
    EXPECT_TRUE(list[0].isValid());
    // Prefixes are dropped and empty elements are written as a start and end tag, and the display
    // rule has to recognize this form as well as the short one.
    EXPECT_EQ(list[0].resourceType, "<collection></collection><filecollection></filecollection>");
    EXPECT_TRUE(list[0].shouldDisplayDirectory());
    EXPECT_EQ(list[0].collectionId, "id-1");
    EXPECT_EQ(list[0].collectionOwner, "alice");
    EXPECT_TRUE(list[0].etag.empty());
    EXPECT_EQ(list[1].host, "/webdav/alice/x%2Fy/");
    EXPECT_FALSE(list[1].isValid()) << "an encoded slash is no path structure";
    // A property that is absent stays empty; nothing carries over from the response before.
    EXPECT_TRUE(list[1].resourceType.empty());
    EXPECT_FALSE(list[1].shouldDisplayDirectory());
    EXPECT_TRUE(list[1].collectionOwner.empty());

    // With a single record as the target, each response overwrites it, so id-1 gives way to id-2.
    KXWebdavResource single;
    ASSERT_TRUE(parseSearch(kSearchAnswer, single));
    EXPECT_EQ(single.collectionId, "id-2") << "the last response wins";
}

TEST(KXWebdavResourceTest, ACutSearchAnswerFailsTheParse) {
    std::vector<KXWebdavResource> list;
    // Half of the text ends before the closing multistatus tag, so the document is incomplete.
    const std::string cut(kSearchAnswer, sizeof(kSearchAnswer) / 2);
    EXPECT_FALSE(parseSearch(cut, list));
}

}  // namespace
