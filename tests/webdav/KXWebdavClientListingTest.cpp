// Listings never hide a server file: answers scripted on the Kestrix test server (a fault that
// sends a whole multistatus) read through ls, tree, dirTree and metadata, and long names through
// the real server. A listing missing an entry would read as "deleted on the server", so an answer
// that cannot be read whole fails rather than comes back short.
#include "webdav/KXWebdavClient.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <ctime>
#include <functional>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <vector>

#include "corelib/xml/RVXmlSAX.h"
#include "tests/support/InChild.h"
#include "tests/support/SharedTestServer.h"
#include "webdav/KXPropfindReader.h"
#include "webdav/KXServerExceptions.h"

namespace {

// Small builders put together multistatus XML, the fixture hands it to the test server as a fault,
// and the next matching client request reads it as its answer. Most cases are rows of tables that
// pair an answer with the outcome expected from the client. A script must be installed before the
// request it is meant for and serves one request, so a test that reads the same answer twice
// scripts it twice. The server is shared between tests and reset before each one. Requests that
// might crash or stall run in a child process, whose exit code carries the verdict back.
constexpr const char* kUser = "alice";
constexpr const char* kPassword = "alice-secret";
constexpr const char* kDir = "/webdav/alice/dir/";
constexpr const char* kXml = "application/xml; charset=utf-8";

// Describes one entry with a single successful propstat. By default the resource type is empty,
// which marks a plain file. Both arguments go into the XML unescaped, so they must already be
// valid there; the rows use this to place raw markup and odd escapes.
std::string response(const std::string& href, const std::string& props = "<D:resourcetype/>") {
    return "<D:response><D:href>" + href + "</D:href><D:propstat><D:prop>" + props +
           "</D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>";
}

// The collection element inside the resource type is what sets a folder apart from a file here; a
// trailing slash in the href is left to the caller.
std::string folder(const std::string& href) {
    return response(href, "<D:resourcetype><D:collection/></D:resourcetype>");
}

// Binds the prefixes D and KX that the fragments use, so a fragment is readable only inside this
// wrapper. With an empty argument it still gives a well-formed document, one with no response in
// it.
std::string multistatus(const std::string& responses) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<D:multistatus xmlns:D=\"DAV:\" "
           "xmlns:KX=\"http://kestrix.com/ns/\">\n" +
           responses + "\n</D:multistatus>\n";
}

// A name of `count` CJK characters (three bytes each, nine once percent-encoded).
std::string cjk(size_t count) {
    std::string name;
    for (size_t i = 0; i < count; ++i)
        name += "\xe6\xbc\xa2";  // U+6F22
    return name;
}

// The escaped spelling of what cjk returns for the same count, so one can be sent and the other
// expected. For 30 characters that is 270 bytes against 90.
std::string encodedCjk(size_t count) {
    std::string name;
    for (size_t i = 0; i < count; ++i)
        name += "%E6%BC%A2";
    return name;
}

// Common ground of the suites below: a client logged in as one user on the shared server, plus
// helpers that steer the server through its control interface.
class ListingFixture : public brindle::test::SharedTestServer<> {
protected:
    void SetUp() override {
        ASSERT_TRUE(server->ready()) << server->readyLine();
        // Other tests have used this server before, so their faults and files must not reach this
        // one. The reset comes before the client is set up.
        ASSERT_EQ(server->control("POST", "reset", "{}").status, 200);
        ASSERT_TRUE(client.init(server->httpUrl(), kUser, kPassword));
        client.setRootPath("/webdav/alice/");
    }

    // The next request of `method` gets `body` as a 207 answer of `contentType` (none when null).
    void script(const char* method, const std::string& body, const char* contentType = kXml) {
        // The path expression fits every address under /webdav/, so the method alone decides which
        // request meets the fault. The count of 1 makes it a single-use answer: a second request
        // of that method would reach the real server code.
        nlohmann::json fault = {{"method", method}, {"path", "^/webdav/"}, {"action", "status"},
                                {"status", 207},    {"body", body},        {"count", 1}};
        // The null pointer is turned into a JSON null first, because a JSON string cannot be built
        // from it. The key is present in either case, so the server can tell "send no type" from a
        // type that was given.
        fault["content_type"] = contentType == nullptr ? nlohmann::json(nullptr) : nlohmann::json(contentType);
        ASSERT_EQ(server->control("POST", "faults", fault.dump()).status, 200);
    }
    void clearScripts() { ASSERT_EQ(server->control("DELETE", "faults").status, 200); }
    // Changes the server's files behind the client's back. A failed assertion here leaves this
    // helper only and prints the request, so the log shows which step was refused.
    void act(const std::string& json) { ASSERT_EQ(server->control("POST", "act", json).status, 200) << json; }

    KXWebdavClient client;
};

// ---------------------------------------------------------------------------------------------------
// One table of answers, read by every listing
// ---------------------------------------------------------------------------------------------------

enum class Metadata { Throws, False, True };

// One row serves four reads: ls, tree, dirTree and metadata of the same folder. The body is a
// function because the server's address, with its port, is not known when the table is built.
struct AnswerRow {
    const char* name;
    // The answer for kDir; `base` is the server's own address ("http://127.0.0.1:port").
    std::function<std::string(const std::string& base)> body;
    // A null pointer means the answer is sent without a content type.
    const char* contentType;
    bool throws;                       // ls, tree and dirTree fail
    std::vector<std::string> members;  // else: the paths listed without the folder itself
    Metadata metadata;                 // metadata of kDir given the same answer
    std::string firstTag = "";         // the tag ls and tree read for the first member
};

// Seven folders of 30 CJK characters and a file of as many in the deepest, below kDir: 2,189 bytes
// percent-encoded.
std::string deepHref(bool encoded) {
    // The count works out as 18 bytes for kDir, 7 x 271 for the folders with their slashes and 274
    // for the file: 2,189. The decoded form has 18 + 7 x 91 + 94 = 749 bytes and is what the
    // client must report.
    std::string path = kDir;
    for (int level = 0; level < 7; ++level)
        path += (encoded ? encodedCjk(30) : cjk(30)) + "/";
    return path + (encoded ? encodedCjk(30) : cjk(30)) + ".txt";
}

// Longer than the limit by exactly the length of kDir. Cut back to kMaxHrefBytes it gives the
// longest href that is still accepted, so both sides of the boundary come from one string.
std::string longHref() { return std::string(kDir) + std::string(KXPropfindReader::kMaxHrefBytes, 'a'); }

// The rows share one rule: an answer must contain the folder's own record to count as a listing.
// Without it the read fails; with it, entries that lie elsewhere are dropped quietly. Metadata is
// true when that record stands alone and false when members come with it.
const AnswerRow kAnswerRows[] = {
    {"SelfFirst", [](const std::string&) { return multistatus(folder(kDir) + response("/webdav/alice/dir/a.txt")); },
     kXml, false, {"/webdav/alice/dir/a.txt"}, Metadata::False},
    {"SelfLast", [](const std::string&) { return multistatus(response("/webdav/alice/dir/a.txt") + folder(kDir)); },
     kXml, false, {"/webdav/alice/dir/a.txt"}, Metadata::False},
    {"SelfWithoutTrailingSlash",
     [](const std::string&) {
         // The folder is asked for with a slash and answered without one. Both spellings are the
         // same folder, so it must not turn up among its own members.
         return multistatus(folder("/webdav/alice/dir") + response("/webdav/alice/dir/a.txt"));
     },
     kXml, false, {"/webdav/alice/dir/a.txt"}, Metadata::False},
    {"SelfOnly", [](const std::string&) { return multistatus(folder(kDir)); }, kXml, false, {}, Metadata::True},
    {"SelfMissing", [](const std::string&) { return multistatus(response("/webdav/alice/dir/a.txt")); }, kXml, true,
     {}, Metadata::Throws},
    {"SelfTwice",
     [](const std::string&) {
         // A second record of the folder is neither a member nor an error.
         return multistatus(folder(kDir) + response("/webdav/alice/dir/a.txt") + folder(kDir));
     },
     kXml, false, {"/webdav/alice/dir/a.txt"}, Metadata::False},
    {"NoResponse", [](const std::string&) { return multistatus(""); }, kXml, true, {}, Metadata::Throws},
    {"AllOutsideTheFolder",
     [](const std::string&) {
         // The parent, another user's file and a sibling whose name merely begins with "dir". The
         // last shows that a plain text prefix is not enough to be inside; the slash after the
         // folder's name counts.
         return multistatus(folder("/webdav/alice/") + response("/webdav/bob/secret.txt") +
                            response("/webdav/alice/dirx/a.txt"));
     },
     kXml, true, {}, Metadata::Throws},
    {"AllUnsafe",
     [](const std::string&) {
         // The first href would come out as the folder itself if its escaped dots were resolved
         // after decoding, and would then pass for the missing own record. The second hides a
         // slash inside a name, the third climbs out of the folder. None is taken, so nothing is
         // left to list.
         return multistatus(folder("/webdav/alice/dir/x/%2E%2E/") + response("/webdav/alice/dir/a%2Fb") +
                            response("/webdav/alice/dir/../../escape.txt"));
     },
     kXml, true, {}, Metadata::Throws},
    {"SameHrefTwiceKeepsTheLater",
     [](const std::string&) {
         // The two records become one entry, and the later one supplies the tag: 1:2 rather than
         // 1:1, without its quotes.
         return multistatus(folder(kDir) + response("/webdav/alice/dir/a.txt", "<D:getetag>\"1:1\"</D:getetag>") +
                            response("/webdav/alice/dir/a.txt", "<D:getetag>\"1:2\"</D:getetag>"));
     },
     kXml, false, {"/webdav/alice/dir/a.txt"}, Metadata::False, "1:2"},
    {"OtherHostByAddress",
     [](const std::string&) {
         // The path alone would fit the folder, but the host is not this server. The entry is
         // dropped, and the listing still holds because the folder's own record is there.
         return multistatus(folder(kDir) + response("http://evil.example/webdav/alice/dir/x.txt") +
                            response("/webdav/alice/dir/a.txt"));
     },
     kXml, false, {"/webdav/alice/dir/a.txt"}, Metadata::False},
    {"OtherHostByNetworkPath",
     [](const std::string&) {
         // Two leading slashes introduce a host, not a path, so this must be judged like the full
         // address in the row above.
         return multistatus(folder(kDir) + response("//evil.example/webdav/alice/dir/x.txt") +
                            response("/webdav/alice/dir/a.txt"));
     },
     kXml, false, {"/webdav/alice/dir/a.txt"}, Metadata::False},
    {"OtherHostOnly",
     [](const std::string&) { return multistatus(folder("http://evil.example/webdav/alice/dir/")); }, kXml, true, {},
     Metadata::Throws},
    {"ThisHostByAddress",
     [](const std::string& base) {
         // Full addresses of this server are accepted, and the listed paths come without scheme,
         // host and port.
         return multistatus(folder(base + kDir) + response(base + "/webdav/alice/dir/x.txt"));
     },
     kXml, false, {"/webdav/alice/dir/x.txt"}, Metadata::False},
    {"RelativeHref", [](const std::string&) { return multistatus(folder(kDir) + response("a%20b.txt")); }, kXml,
     false, {"/webdav/alice/dir/a b.txt"}, Metadata::False},
    {"RawSpaceAndNonAscii",
     [](const std::string&) {
         // Neither a raw space nor raw UTF-8 is legal in an href, yet both are read as they stand.
         // Dropping them would hide files.
         return multistatus(folder(kDir) + response("/webdav/alice/dir/a b.txt") +
                            response("/webdav/alice/dir/\xc3\xa4.txt"));
     },
     kXml, false, {"/webdav/alice/dir/a b.txt", "/webdav/alice/dir/\xc3\xa4.txt"}, Metadata::False},
    {"HrefWithFragmentIsRefused",
     [](const std::string&) { return multistatus(folder(kDir) + response("/webdav/alice/dir/a#b.txt")); }, kXml,
     true, {}, Metadata::Throws},
    {"HrefOf2189Bytes",
     [](const std::string&) { return multistatus(folder(kDir) + response(deepHref(true))); }, kXml, false,
     {deepHref(false)}, Metadata::False},
    {"HrefAtTheLimit",
     [](const std::string&) {
         // The string is plain ASCII without escapes, so its decoded path has the same length and
         // can be compared with the very same text.
         return multistatus(folder(kDir) + response(longHref().substr(0, KXPropfindReader::kMaxHrefBytes)));
     },
     kXml, false, {longHref().substr(0, KXPropfindReader::kMaxHrefBytes)}, Metadata::False},
    {"HrefBeyondTheLimit", [](const std::string&) { return multistatus(folder(kDir) + response(longHref())); }, kXml,
     true, {}, Metadata::Throws},
    // Layout, however long, is no text a listing keeps.
    {"WhiteSpaceBetweenResponsesBeyondTheTextLimit",
     [](const std::string&) {
         // One run of blanks and one of line breaks, each a byte over the limit for text. They lie
         // between responses, where nothing is collected, so they must not trip the limit that
         // applies to values.
         return multistatus(folder(kDir) + std::string(rv::xml::RVXmlSAX::kMaxTextBytes + 1, ' ') +
                            response("/webdav/alice/dir/a.txt") + "\n\t" +
                            std::string(rv::xml::RVXmlSAX::kMaxTextBytes + 1, '\n') +
                            response("/webdav/alice/dir/b.txt"));
     },
     kXml, false, {"/webdav/alice/dir/a.txt", "/webdav/alice/dir/b.txt"}, Metadata::False},
    {"SentAsTextPlain",
     [](const std::string&) { return multistatus(folder(kDir) + response("/webdav/alice/dir/a.txt")); },
     "text/plain", false, {"/webdav/alice/dir/a.txt"}, Metadata::False},
    {"SentWithoutContentType",
     [](const std::string&) { return multistatus(folder(kDir) + response("/webdav/alice/dir/a.txt")); }, nullptr,
     false, {"/webdav/alice/dir/a.txt"}, Metadata::False},
    {"EmptyBodyAsTextPlain", [](const std::string&) { return std::string(); }, "text/plain", true, {},
     Metadata::Throws},
    {"EmptyBodyWithoutContentType", [](const std::string&) { return std::string(); }, nullptr, true, {},
     Metadata::Throws},
    {"NoXmlAtAll", [](const std::string&) { return std::string("Not Found"); }, "text/plain", true, {},
     Metadata::Throws},
};

// The parameter comes in through WithParamInterface rather than TestWithParam, because
// ListingFixture already brings the test base class and a second copy of it would be ambiguous.
class KXWebdavClientAnswerTest : public ListingFixture, public ::testing::WithParamInterface<AnswerRow> {};

TEST_P(KXWebdavClientAnswerTest, EveryListingReadsTheAnswerAlike) {
    const AnswerRow& row = GetParam();
    // Built once, so the four reads get the same bytes and a difference between them can only come
    // from the client.
    const std::string body = row.body(server->httpUrl());
    struct Listing {
        const char* name;
        const char* method;
        std::function<std::vector<KXWebdavResource>(KXWebdavClient&)> list;
    };
    // The method in each entry must be the one the call really sends: dirTree asks with SEARCH,
    // the other two with PROPFIND. A script under the wrong method would leave the call to the
    // real server code.
    const Listing listings[] = {
        {"ls", "PROPFIND", [](KXWebdavClient& c) { return c.ls(kDir, true); }},
        {"tree", "PROPFIND", [](KXWebdavClient& c) { return c.tree(kDir, true); }},
        {"dirTree", "SEARCH", [](KXWebdavClient& c) { return c.dirTree(kDir, true); }},
    };
    for (const Listing& listing : listings) {
        SCOPED_TRACE(listing.name);
        script(listing.method, body, row.contentType);
        if (row.throws) {
            EXPECT_THROW(listing.list(client), KXException);
        } else {
            // Declared outside the assertion because the macro runs its statement in a scope of
            // its own.
            std::vector<KXWebdavResource> listed;
            ASSERT_NO_THROW(listed = listing.list(client));
            std::vector<std::string> paths;
            for (const KXWebdavResource& resource : listed)
                paths.push_back(resource.path);
            // The comparison includes the order, so the client must keep the entries in the order
            // of the answer; RawSpaceAndNonAscii, for one, lists two.
            EXPECT_EQ(paths, row.members);
            // Only ls and tree are held to the tag, which is why the method is checked. The test
            // for an empty list guards front(), since a failed comparison above does not stop the
            // loop.
            if (!row.firstTag.empty() && std::string(listing.method) == "PROPFIND" && !listed.empty()) {
                EXPECT_EQ(listed.front().etag, row.firstTag);
            }
        }
        // Takes away a script that was not used up, for instance when a call failed before
        // sending, so that it cannot answer the next listing or the metadata request below.
        clearScripts();
    }

    script("PROPFIND", body, row.contentType);
    KXWebdavResource out;
    // A marker in a field that the call would overwrite if it stored a record, so a partly filled
    // result can be noticed.
    out.displayName = "untouched";
    switch (row.metadata) {
        case Metadata::Throws:
            EXPECT_THROW(static_cast<void>(client.metadata(kDir, out)), KXException);
            break;
        case Metadata::False:
            EXPECT_FALSE(client.metadata(kDir, out));
            break;
        case Metadata::True:
            EXPECT_TRUE(client.metadata(kDir, out));
            EXPECT_EQ(out.path, kDir);
            break;
    }
    // Whether metadata returns false or throws, the caller's object must be left as it was.
    if (row.metadata != Metadata::True) {
        EXPECT_EQ(out.displayName, "untouched");
    }
}

// The row name becomes part of the test name, so it must be unique in the table and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Answers, KXWebdavClientAnswerTest, ::testing::ValuesIn(kAnswerRows),
                         [](const ::testing::TestParamInfo<AnswerRow>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------------
// Reads of one resource take that resource's record, never another's
// ---------------------------------------------------------------------------------------------------

class KXWebdavClientOwnRecordTest : public ListingFixture {};

// The answers carry well-formed records of other paths next to, or in place of, the one asked for.
// A reader that took the first or the last record would return somebody else's hash or link.
TEST_F(KXWebdavClientOwnRecordTest, MetadataHashAndLinkAreThePathsOwn) {
    const std::string foreign = multistatus(
        response("/webdav/bob/secret.txt", "<KX:filehash>bob-hash</KX:filehash><D:displayname>secret</D:displayname>"));
    script("PROPFIND", foreign);
    KXWebdavResource out;
    EXPECT_THROW(static_cast<void>(client.metadata("/webdav/alice/a.txt", out)), KXException);
    // The result object stays empty, so a caller that swallows the exception does not find bob's
    // record in it.
    EXPECT_TRUE(out.path.empty());
    script("PROPFIND", foreign);
    // Returning false here would report the file as missing, although the answer says nothing
    // about it; hence the exception.
    EXPECT_THROW(static_cast<void>(client.exist("/webdav/alice/a.txt")), KXException);
    script("PROPFIND", foreign);
    EXPECT_THROW(client.getHash("/webdav/alice/a.txt"), KXException);

    // The first record is another's: the hash is the path's own.
    script("PROPFIND", multistatus(response("/webdav/alice/other.txt", "<KX:filehash>other</KX:filehash>") +
                                   response("/webdav/alice/a.txt", "<KX:filehash>mine</KX:filehash>")));
    EXPECT_EQ(client.getHash("/webdav/alice/a.txt"), "mine");

    // The folder's link, not the last among its children's.
    script("PROPFIND",
           multistatus(response("/webdav/alice/Team/", "<KX:filepublicurl>https://l/team</KX:filepublicurl>") +
                       response("/webdav/alice/Team/x.txt", "<KX:filepublicurl>https://l/x</KX:filepublicurl>")));
    EXPECT_EQ(client.getShareLink("/webdav/alice/Team/"), "https://l/team");
    script("PROPFIND", multistatus(response("/webdav/alice/Team/") +
                                   response("/webdav/alice/Team/x.txt",
                                            "<KX:filepublicurl>https://l/x</KX:filepublicurl>")));
    // A folder without a link of its own reads as having none, even though the answer holds the
    // link of a file inside it.
    EXPECT_EQ(client.getShareLink("/webdav/alice/Team/"), "");
}

TEST_F(KXWebdavClientOwnRecordTest, UsersAreTheMembersOfTheUserCollection) {
    // Keeps the first half of each pair, which is the name to compare; the second half is not
    // checked here.
    const auto names = [](const std::vector<std::pair<std::string, std::string>>& users) {
        std::vector<std::string> out;
        for (const auto& user : users)
            out.push_back(user.first);
        return out;
    };
    const std::string bob = response("/webdav/users/bob/", "<D:displayname>Bob</D:displayname>");
    const std::string carol = response("/webdav/users/carol/", "<D:displayname>Carol</D:displayname>");
    // The collection listed last, with a name of its own: it is no user, and bob is kept.
    script("PROPFIND",
           multistatus(bob + carol + response("/webdav/users/", "<D:displayname>Users</D:displayname>")));
    // The expected names are the last segments of the hrefs, "bob" and "carol", not the display
    // names "Bob" and "Carol".
    EXPECT_EQ(names(client.getAllUsers()), (std::vector<std::string>{"bob", "carol"}));
    // The collection without a display name, first: bob is kept as well.
    script("PROPFIND", multistatus(response("/webdav/users/") + bob + carol));
    EXPECT_EQ(names(client.getAllUsers()), (std::vector<std::string>{"bob", "carol"}));
    // Another host's or another collection's users are none of this server's.
    script("PROPFIND", multistatus(response("/webdav/users/") + bob +
                                   response("http://evil.example/webdav/users/mallory/",
                                            "<D:displayname>M</D:displayname>") +
                                   response("/webdav/other/eve/", "<D:displayname>E</D:displayname>")));
    EXPECT_EQ(names(client.getAllUsers()), (std::vector<std::string>{"bob"}));
    script("PROPFIND", multistatus(bob));
    // The same rule as for folders: without the record of the collection itself the answer is not
    // taken as a list of users, even though bob's record is sound.
    EXPECT_THROW(client.getAllUsers(), KXException);
}

// Unlike ls, the property map keeps the record of the path itself. The two records outside Docs
// disappear, and of the two for a.txt the later one stays.
TEST_F(KXWebdavClientOwnRecordTest, ThePropertyMapKeepsOnlyHrefsInsideThePath) {
    script("PROPFIND",
           multistatus(response("/webdav/alice/Docs/", "<D:displayname>Docs</D:displayname>") +
                       response("/webdav/alice/Docs/../../escape.txt", "<D:displayname>escape</D:displayname>") +
                       response("/webdav/bob/x.txt", "<D:displayname>bob</D:displayname>") +
                       response("/webdav/alice/Docs/a.txt", "<D:displayname>old</D:displayname>") +
                       response("/webdav/alice/Docs/a.txt", "<D:displayname>new</D:displayname>")));
    KXWebdavClient::PropertyMap properties;
    // Indexing is enough to enter the property into the map, with no values yet.
    properties[{"DAV:", "getetag"}];
    client.propfind("/webdav/alice/Docs/", properties);
    // The map was filled in with getetag alone, yet the display names can be read from it:
    // propfind stores the properties it finds in the answer. The inner map leads from path to
    // value.
    const auto& names = properties[{"DAV:", "displayname"}];
    EXPECT_EQ(names, (std::map<std::string, std::string>{{"/webdav/alice/Docs/", "Docs"},
                                                          {"/webdav/alice/Docs/a.txt", "new"}}));
}

// ---------------------------------------------------------------------------------------------------
// Long names through the real server
// ---------------------------------------------------------------------------------------------------

class KXWebdavClientLongPathTest : public ListingFixture {};

// Nothing is scripted here: the files are made on the server through act, and the client reads the
// answers the server itself produces. Paths given to act are relative to the user's root; those
// given to the client carry that root.
TEST_F(KXWebdavClientLongPathTest, SevenFoldersOfThirtyCjkCharactersAndAFile) {
    std::string folderPath;
    std::vector<std::string> folders;
    for (int level = 0; level < 7; ++level) {
        folderPath += cjk(30) + "/";
        folders.push_back(folderPath);
        act(nlohmann::json({{"user", "alice"}, {"op", "mkdir"}, {"path", folderPath}}).dump());
    }
    const std::string file = folderPath + cjk(30) + ".txt";
    act(nlohmann::json({{"user", "alice"}, {"op", "create"}, {"path", file}, {"text", "deep"}}).dump());
    const std::string root = "/webdav/alice/";
    // Seven folders of 91 bytes and a file name of 94 make 731 bytes. The check keeps the path
    // long if somebody shortens the names.
    ASSERT_GT(file.size(), 720u);

    const std::vector<KXWebdavResource> deepest = client.ls(root + folders.back(), true);
    ASSERT_EQ(deepest.size(), 1u) << "the file must not vanish";
    EXPECT_EQ(deepest[0].path, root + file);
    EXPECT_EQ(deepest[0].size, 4u);

    const std::vector<KXWebdavResource> all = client.tree(root + folders.front(), true);
    // Six folders below the starting one and the file. The file comes last, so a parent is listed
    // before what it contains.
    ASSERT_EQ(all.size(), 7u);
    EXPECT_EQ(all.back().path, root + file);

    const std::vector<KXWebdavResource> collections = client.dirTree(root + folders.front(), true);
    // The same tree without the file, since dirTree returns folders only; the deepest folder is
    // therefore the last entry.
    ASSERT_EQ(collections.size(), 6u);
    EXPECT_EQ(collections.back().path, root + folders.back());

    KXWebdavResource out;
    ASSERT_TRUE(client.metadata(root + file, out));
    EXPECT_EQ(out.path, root + file);
    EXPECT_TRUE(client.exist(root + file));
}

// ---------------------------------------------------------------------------------------------------
// Answers that crashed the client or stalled it
// ---------------------------------------------------------------------------------------------------

// A propstat holding a second status that is no status line: neon's own reader of multistatus
// answers frees one string twice on it (205 bytes).
std::string doubleStatusAnswer() {
    return "<?xml version=\"1.0\"?><D:multistatus xmlns:D=\"DAV:\"><D:response><D:href>/a/b</D:href>"
           "<D:propstat><D:prop/><D:status>HTTP/1.1 200 OK</D:status><D:status>x</D:status></D:propstat>"
           "</D:response></D:multistatus>";
}

// One client call together with the HTTP method it sends. The two must agree, or the scripted
// answer is not the one the call receives.
struct RequestRow {
    const char* name;
    const char* method;
    std::function<void(KXWebdavClient&)> call;
};

// What the calls return is thrown away, because the test asks only whether they throw. The writing
// methods are here too: a 207 answer to MKCOL, DELETE, COPY, MOVE or PROPPATCH has a multistatus
// body that has to be read as well.
const RequestRow kRequestRows[] = {
    {"Ls", "PROPFIND", [](KXWebdavClient& c) { c.ls(kDir, true); }},
    {"Tree", "PROPFIND", [](KXWebdavClient& c) { c.tree(kDir, true); }},
    {"Metadata", "PROPFIND",
     [](KXWebdavClient& c) {
         KXWebdavResource out;
         static_cast<void>(c.metadata(kDir, out));
     }},
    {"Exist", "PROPFIND", [](KXWebdavClient& c) { static_cast<void>(c.exist(kDir)); }},
    {"GetHash", "PROPFIND", [](KXWebdavClient& c) { c.getHash("/webdav/alice/x"); }},
    {"Propfind", "PROPFIND",
     [](KXWebdavClient& c) {
         KXWebdavClient::PropertyMap properties;
         c.propfind(kDir, properties);
     }},
    {"GetAllUsers", "PROPFIND", [](KXWebdavClient& c) { c.getAllUsers(); }},
    {"GetShareLink", "PROPFIND", [](KXWebdavClient& c) { c.getShareLink(kDir); }},
    {"GetDefaultRoots", "PROPFIND", [](KXWebdavClient& c) { c.getDefaultRoots(); }},
    {"Mkdir", "MKCOL", [](KXWebdavClient& c) { static_cast<void>(c.mkdir("/webdav/alice/x")); }},
    {"MkdirWithType", "MKCOL",
     [](KXWebdavClient& c) { static_cast<void>(c.mkdir("/webdav/alice/x", "<C:calendar/>")); }},
    {"Rm", "DELETE", [](KXWebdavClient& c) { static_cast<void>(c.rm("/webdav/alice/x")); }},
    {"Copy", "COPY", [](KXWebdavClient& c) { static_cast<void>(c.copy("/webdav/alice/x", "/webdav/alice/y", false)); }},
    {"Mv", "MOVE", [](KXWebdavClient& c) { static_cast<void>(c.mv("/webdav/alice/x", "/webdav/alice/y", false)); }},
    {"SetHash", "PROPPATCH", [](KXWebdavClient& c) { c.setHash("/webdav/alice/x", "abc"); }},
};

class KXWebdavClientHostileRequestTest : public ListingFixture, public ::testing::WithParamInterface<RequestRow> {};

// The request runs in a child, so that an abort inside the HTTP library fails this case only.
TEST_P(KXWebdavClientHostileRequestTest, ASecondBadStatusIsARefusedAnswer) {
    const RequestRow& row = GetParam();
    // Pins the exact text of the answer, so that an edit to the string is noticed before it
    // changes what the test sends.
    ASSERT_EQ(doubleStatusAnswer().size(), 205u);
    // Installed by the parent before the child starts, so the child does nothing but the request
    // under test.
    script(row.method, doubleStatusAnswer());
    // Exit codes of the child. Acceptance is kept apart from an exception of a foreign type, so
    // the failing number tells what happened; -1 is left to inChild for a crash.
    constexpr int kRefused = 0;
    constexpr int kAccepted = 1;
    constexpr int kOtherFailure = 2;
    const int status = brindle::test::inChild([&] {
        try {
            row.call(client);
            return kAccepted;
        } catch (const KXException&) {
            // The sole good outcome: the client itself refused the answer, with its own exception
            // type.
            return kRefused;
        } catch (...) {
            return kOtherFailure;
        }
    });
    EXPECT_EQ(status, kRefused) << "-1 is a crash";
}

INSTANTIATE_TEST_SUITE_P(Requests, KXWebdavClientHostileRequestTest, ::testing::ValuesIn(kRequestRows),
                         [](const ::testing::TestParamInfo<RequestRow>& info) { return std::string(info.param.name); });

class KXWebdavClientHostileValueTest : public ListingFixture {};

// A value read with a backtracking expression overflowed the stack: a line break and 30,000 bytes.
TEST_F(KXWebdavClientHostileValueTest, ALongValueAfterALineBreakIsReadInOnePass) {
    // The line break at the front matters as much as the length. It is also what the reader has to
    // trim off, so the expected value further down is the 30,000 bytes without it.
    const std::string value = "\n" + std::string(30000, 'x');
    const int status = brindle::test::inChild([&] {
        // The child scripts its own answers because it makes two requests, each with a different
        // body. It ends with 1 if the first value produced default roots, with 2 if the display
        // name came back wrong and with 0 if both were right.
        script("PROPFIND", multistatus(response("/webdav/users/alice/",
                                                "<KX:default-files-URL>" + value + "</KX:default-files-URL>")));
        if (!client.getDefaultRoots().empty())
            return 1;
        script("PROPFIND", multistatus(response(kDir, "<D:displayname>" + value + "</D:displayname>")));
        KXWebdavClient::PropertyMap properties;
        properties[{"DAV:", "getetag"}];
        client.propfind(kDir, properties);
        // Indexing the maps cannot fail: a missing property or path gives an empty string, which
        // differs from the expected text and ends in 2.
        return properties[{"DAV:", "displayname"}][kDir] == std::string(30000, 'x') ? 0 : 2;
    });
    EXPECT_EQ(status, 0) << "-1 is a crash";
}

// Nesting inside a property took time quadratic in its depth; the reader refuses it at its depth
// limit. The child gets two minutes, far beyond what refusing takes even on a loaded machine.
TEST_F(KXWebdavClientHostileValueTest, DeepNestingInAPropertyIsRefusedAtOnce) {
    // Each level takes 5 bytes to open and 6 to close, so the value is 4.4 million bytes of
    // well-formed XML. Only its depth is out of the ordinary, and that is what must be refused.
    constexpr size_t kLevels = 400000;
    std::string deep;
    deep.reserve(kLevels * 7);
    for (size_t i = 0; i < kLevels; ++i)
        deep += "<D:x>";
    for (size_t i = 0; i < kLevels; ++i)
        deep += "</D:x>";
    script("PROPFIND", multistatus(folder(kDir) + response("/webdav/alice/dir/a.txt", "<D:displayname>" + deep +
                                                                                           "</D:displayname>")));
    constexpr unsigned kChildSeconds = 120;
    const int status = brindle::test::inChild([&] {
        // The default action of the alarm signal ends the process. A reader that stalls thus
        // becomes a failed case instead of holding up the whole run.
        alarm(kChildSeconds);
        try {
            client.ls(kDir, true);
            // Reached when the listing is accepted, which is a failure as well: the value must not
            // be skipped with the rest of the answer passed on.
            return 1;
        } catch (const KXException&) {
            return 0;
        }
    });
    EXPECT_EQ(status, 0) << "-1: the child did not end within " << kChildSeconds << " s or crashed";
}

// The order matters: were the quotes looked for first, the white space around them would hide them
// and they would stay in the tag.
TEST_F(KXWebdavClientHostileValueTest, APrettyPrintedTagIsTrimmedThenUnquoted) {
    script("PROPFIND", multistatus(folder(kDir) + response("/webdav/alice/dir/a.txt",
                                                           "<D:getetag>\n  \"1:1\"\n</D:getetag>") +
                                   response("/webdav/alice/dir/w.txt", "<D:getetag> W/\"1:2\"\t</D:getetag>")));
    const std::vector<KXWebdavResource> listed = client.ls(kDir, true);
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].etag, "1:1");
    // A quote is removed at either end of the value. This one begins with W, so its opening quote
    // stays inside and only the closing one goes: W/"1:2" becomes W/"1:2 with the quote left in
    // the middle.
    EXPECT_EQ(listed[1].etag, "W/\"1:2");
}

// A server that indents its answers puts a line break and blanks around every value.
std::string prettyPrinted(const char* element, const std::string& value) {
    return std::string("\n      <") + element + ">\n        " + value + "\n      </" + element + ">";
}

constexpr const char* kPrettyHash = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";

// Sets each property the record fields are read from. The display name alone is written without
// the indenting, with a blank at either end of its own, because names are not trimmed and the test
// wants to see those blanks again.
std::string prettyFile(const std::string& href) {
    return response(href, prettyPrinted("D:resourcetype", "") +
                              prettyPrinted("D:getlastmodified", "Tue, 05 Mar 2019 10:20:30 GMT") +
                              prettyPrinted("D:getcontenttype", "text/plain") +
                              prettyPrinted("D:getetag", "\"1:1\"") + prettyPrinted("KX:filehash", kPrettyHash) +
                              prettyPrinted("D:getcontentlength", "1234") +
                              prettyPrinted("KX:collectionowner", "__self__") +
                              prettyPrinted("KX:collectionid", "42") +
                              prettyPrinted("KX:filepublicurl", "https://kestrix.example/s/abc") +
                              "<D:displayname> Report (draft) </D:displayname>\n");
}

// A hash with a line break never equalled the local one, so every such file read as changed on the
// server; a size with white space read as 0.
TEST_F(KXWebdavClientHostileValueTest, PrettyPrintedValuesReadAsTheirTokens) {
    const std::string file = "/webdav/alice/dir/a.txt";
    const std::string body = multistatus(folder(kDir) + prettyFile(file));
    // Shared by ls, tree and metadata, so the three are held to the same values field by field.
    const auto expectTokens = [](const KXWebdavResource& r) {
        EXPECT_EQ(r.path, "/webdav/alice/dir/a.txt");
        // The element is not empty but holds line breaks and blanks. It must still read as no
        // type, or the file would not pass for a plain one.
        EXPECT_EQ(r.resourceType, "");
        EXPECT_EQ(r.lastModified, "Tue, 05 Mar 2019 10:20:30 GMT");
        std::tm when{};
        // The trimmed text must also parse as a date, not merely look right.
        EXPECT_TRUE(r.getLastModified(&when));
        EXPECT_EQ(r.contentType, "text/plain");
        EXPECT_EQ(r.etag, "1:1");
        EXPECT_EQ(r.fileHash, kPrettyHash);
        EXPECT_EQ(r.size, 1234u);
        EXPECT_EQ(r.collectionOwner, "__self__");
        EXPECT_EQ(r.collectionId, "42");
        EXPECT_EQ(r.publicUrl, "https://kestrix.example/s/abc");
        EXPECT_EQ(r.displayName, " Report (draft) ") << "a name keeps its blanks";
    };
    const struct {
        const char* name;
        std::function<std::vector<KXWebdavResource>(KXWebdavClient&)> list;
    } listings[] = {
        {"ls", [](KXWebdavClient& c) { return c.ls(kDir, true); }},
        {"tree", [](KXWebdavClient& c) { return c.tree(kDir, true); }},
    };
    for (const auto& listing : listings) {
        SCOPED_TRACE(listing.name);
        script("PROPFIND", body);
        std::vector<KXWebdavResource> listed;
        ASSERT_NO_THROW(listed = listing.list(client));
        ASSERT_EQ(listed.size(), 1u);
        expectTokens(listed[0]);
    }
    // Here the file's record stands alone, without the folder in front: metadata is asked for the
    // file itself, and a record beside it would change the outcome.
    script("PROPFIND", multistatus(prettyFile(file)));
    KXWebdavResource out;
    ASSERT_TRUE(client.metadata(file, out));
    SCOPED_TRACE("metadata");
    expectTokens(out);
    script("PROPFIND", multistatus(prettyFile(file)));
    EXPECT_EQ(client.getHash(file), kPrettyHash);
}

// ---------------------------------------------------------------------------------------------------
// Missing and refused are judged by the status received, never by the words of an error
// ---------------------------------------------------------------------------------------------------

struct ErrorTextRow {
    const char* name;
    std::string body;
};

// A malformed answer whose parser error names line `line`.
std::string malformedAtLine(int line) {
    std::string body = "<?xml version=\"1.0\"?>\n<D:multistatus xmlns:D=\"DAV:\">";
    for (int i = 2; i < line; ++i)
        body += "\n";
    // A second "<" straight after the first cannot begin a tag, so the parser stops on this line.
    return body + "<D:response><<</D:multistatus>";
}

// The parser's message can contain the line number, and these contain 404 or 403, alone or within
// a longer number. A client that searched the message for a status would take them for a missing
// or forbidden folder. The first row has such a number in a propstat instead, in a status line
// without a minor version.
const ErrorTextRow kErrorTextRows[] = {
    {"PropstatStatusOfHttp2NotFound",
     multistatus("<D:response><D:href>/webdav/alice/dir/</D:href><D:propstat><D:prop><D:resourcetype/></D:prop>"
                 "<D:status>HTTP/2 404 Not Found</D:status></D:propstat></D:response>")},
    {"MalformedInLine404", malformedAtLine(404)},
    {"MalformedInLine1404", malformedAtLine(1404)},
    {"MalformedInLine4040", malformedAtLine(4040)},
    {"MalformedInLine403", malformedAtLine(403)},
};

class KXWebdavClientErrorTextTest : public ListingFixture, public ::testing::WithParamInterface<ErrorTextRow> {};

// The same answer goes through four kinds of read, and each must report an error. An empty listing
// or a false from exist would look like a deleted folder.
TEST_P(KXWebdavClientErrorTextTest, AMalformedAnswerIsAnErrorNeverAnEmptyFolder) {
    const ErrorTextRow& row = GetParam();
    script("PROPFIND", row.body);
    // Written out instead of using EXPECT_THROW because two exception types have to be told apart:
    // KXACLException means the answer was read as a refusal and fails the test, while a plain
    // KXException is the expected end and falls into the empty handler.
    try {
        const std::vector<KXWebdavResource> listed = client.ls(kDir, true);
        ADD_FAILURE() << "ls read " << listed.size() << " entries";
    } catch (const KXACLException& e) {
        ADD_FAILURE() << "read as refused: " << e.what();
    } catch (const KXException&) {
    }
    script("PROPFIND", row.body);
    EXPECT_THROW(static_cast<void>(client.exist(kDir)), KXException);
    script("PROPFIND", row.body);
    KXWebdavResource out;
    EXPECT_THROW(static_cast<void>(client.metadata(kDir, out)), KXException);
    script("PROPFIND", row.body);
    KXWebdavClient::PropertyMap properties;
    EXPECT_THROW(client.propfind(kDir, properties), KXException);
}

INSTANTIATE_TEST_SUITE_P(ErrorTexts, KXWebdavClientErrorTextTest, ::testing::ValuesIn(kErrorTextRows),
                         [](const ::testing::TestParamInfo<ErrorTextRow>& info) { return std::string(info.param.name); });

// The counterpart to the rows above, with real statuses on the answer itself: 404 gives an empty
// listing and false from exist, 403 gives KXACLException. The fixture takes a parameter, but this
// test runs once without one, so GetParam must not be called in it.
TEST_F(KXWebdavClientErrorTextTest, AReasonPhraseDecidesNothing) {
    // A server error whose reason phrase names 404 is no missing folder.
    ASSERT_EQ(server->control("POST", "faults",
                              R"({"method": "PROPFIND", "action": "status", "status": 500, "body": "404 Not Found"})")
                  .status,
              200);
    // The text 404 is present in the answer but its status is 500, so this is an error and not an
    // empty folder.
    EXPECT_THROW(client.ls(kDir, true), KXException);
    ASSERT_EQ(server->control("POST", "faults", R"({"method": "PROPFIND", "action": "status", "status": 404})").status,
              200);
    EXPECT_TRUE(client.ls(kDir, true).empty()) << "a 404 is a missing folder";
    ASSERT_EQ(server->control("POST", "faults", R"({"method": "PROPFIND", "action": "status", "status": 404})").status,
              200);
    EXPECT_FALSE(client.exist(kDir));
    ASSERT_EQ(server->control("POST", "faults", R"({"method": "PROPFIND", "action": "status", "status": 403})").status,
              200);
    EXPECT_THROW(client.ls(kDir, true), KXACLException);
}

// A response that only carries a status names an entry the server would not describe: dropping it
// would hide that entry, so the answer is refused.
TEST_F(KXWebdavClientErrorTextTest, AResponseWithoutPropertiesIsRefused) {
    // The folder's own record is sound and would satisfy the rule for listings. The refusal is
    // thus due to the second entry alone.
    const std::string body =
        multistatus(folder(kDir) + "<D:response><D:href>/webdav/alice/dir/a.txt</D:href>"
                                   "<D:status>HTTP/1.1 403 Forbidden</D:status></D:response>");
    script("PROPFIND", body);
    EXPECT_THROW(client.ls(kDir, true), KXException);
    script("PROPFIND", body);
    EXPECT_THROW(client.tree(kDir, true), KXException);
}

// ---------------------------------------------------------------------------------------------------
// Every field of every record, for answers at the edges of what the reader takes
// ---------------------------------------------------------------------------------------------------

// One line per record, every field, so that a reader that changes any byte of any record shows.
std::string fieldsOf(const std::vector<KXWebdavResource>& listed) {
    std::string out;
    for (const KXWebdavResource& r : listed) {
        for (const std::string* field : {&r.host, &r.path, &r.resourceType, &r.lastModified, &r.contentType, &r.etag,
                                         &r.fileHash, &r.collectionOwner, &r.collectionId, &r.publicUrl,
                                         &r.displayName})
            out += "[" + *field + "]";
        out += std::to_string(r.size) + (r.isValid() ? "" : " invalid") + "\n";
    }
    return out;
}

// Ties a set of responses to the exact text expected from fieldsOf. The folder's own record is put
// in front by the test and kept in the listing, so a successful text begins with the folder's
// line.
struct RecordRow {
    const char* name;
    std::function<std::string(const std::string& base)> body;  // the responses after the folder's own
    std::string records;                                       // fieldsOf ls(kDir, false), "" when it throws
};

// Fills in the remaining properties with fixed values, so a row varies only the four that are
// sensitive to white space or quotes. The tag is passed with its quotes, since rows differ in just
// those.
std::string allProps(const std::string& etag, const std::string& length, const std::string& modified,
                     const std::string& name) {
    return "<D:resourcetype/><D:getetag>" + etag + "</D:getetag><D:getcontentlength>" + length +
           "</D:getcontentlength><D:getlastmodified>" + modified + "</D:getlastmodified><D:displayname>" + name +
           "</D:displayname><D:getcontenttype>text/plain</D:getcontenttype><KX:filehash>" + std::string(64, 'A') +
           "</KX:filehash><KX:collectionowner>bob</KX:collectionowner><KX:collectionid>7</KX:collectionid>"
           "<KX:filepublicurl>https://x/s/1</KX:filepublicurl>";
}

// The expected texts fix how the reader behaves at each edge, including what it drops. An entry
// that is dropped leaves no line, so it has to be found by comparing the responses with the lines
// below them.
const RecordRow kRecordRows[] = {
    {"PercentEscapes",
     [](const std::string&) {
         // Escapes decode with large and small hex digits alike, while "%zz" and "%4" are no
         // escapes and stay as written. A plus remains a plus. Names that decode to a slash, to
         // ".." or to a zero byte are dropped, which leaves four of the eight.
         return response("/webdav/alice/dir/a%20b.txt") + response("/webdav/alice/dir/%E6%BC%A2%e6%bc%a2") +
                response("/webdav/alice/dir/bad%2Fslash") + response("/webdav/alice/dir/x%zz%4") +
                response("/webdav/alice/dir/%2e%2e") + response("/webdav/alice/dir/nul%00") +
                response("/webdav/alice/dir/sp ace+plus") + response("/webdav/alice/dir/%41%2F%42/");
     },
     "[127.0.0.1][/webdav/alice/dir/][<DAV:collection></DAV:collection>][][][][][][][][]0\n"
     "[127.0.0.1][/webdav/alice/dir/a b.txt][][][][][][][][][]0\n"
     "[127.0.0.1][/webdav/alice/dir/\xe6\xbc\xa2\xe6\xbc\xa2][][][][][][][][][]0\n"
     "[127.0.0.1][/webdav/alice/dir/x%zz%4][][][][][][][][][]0\n"
     "[127.0.0.1][/webdav/alice/dir/sp ace+plus][][][][][][][][][]0\n"},
    {"TrailingSlashesAndDots",
     [](const std::string&) {
         // A single dot segment is resolved: "./b.txt" is b.txt, and "/dir/." is the folder
         // itself, whose later record replaces the first, so the folder's line has lost its type.
         // "..", and empty segments from doubled slashes, drop the entry. Three dots are an
         // ordinary name, and trailing slashes stay as sent.
         return response("/webdav/alice/dir/file.txt/") + folder("/webdav/alice/dir/sub") +
                folder("/webdav/alice/dir/sub2/") + response("/webdav/alice/dir/../other.txt") +
                response("/webdav/alice/dir/./b.txt") + response("/webdav/alice/dir//c.txt") +
                response("/webdav/alice/dir/d.txt//") + response("/webdav/alice/dir/.") +
                response("/webdav/alice/dir/...");
     },
     "[127.0.0.1][/webdav/alice/dir/][][][][][][][][][]0\n"
     "[127.0.0.1][/webdav/alice/dir/file.txt/][][][][][][][][][]0\n"
     "[127.0.0.1][/webdav/alice/dir/sub][<DAV:collection></DAV:collection>][][][][][][][][]0\n"
     "[127.0.0.1][/webdav/alice/dir/sub2/][<DAV:collection></DAV:collection>][][][][][][][][]0\n"
     "[127.0.0.1][/webdav/alice/dir/b.txt][][][][][][][][][]0\n"
     "[127.0.0.1][/webdav/alice/dir/...][][][][][][][][][]0\n"},
    {"AbsoluteAndForeignHrefs",
     [](const std::string& base) {
         // The last href takes the port from the base address after its last colon and spells the
         // scheme in capitals, which still means this server. Another host is dropped, and so is
         // the same host with another port.
         return response(base + "/webdav/alice/dir/abs.txt") + response("http://other.example/webdav/alice/dir/f") +
                response("//127.0.0.1:1/webdav/alice/dir/port") + response("relative.txt") +
                response("HTTP://127.0.0.1" + base.substr(base.rfind(':')) + "/webdav/alice/dir/CASE.txt");
     },
     "[127.0.0.1][/webdav/alice/dir/][<DAV:collection></DAV:collection>][][][][][][][][]0\n"
     "[127.0.0.1][/webdav/alice/dir/abs.txt][][][][][][][][][]0\n"
     "[127.0.0.1][/webdav/alice/dir/relative.txt][][][][][][][][][]0\n"
     "[127.0.0.1][/webdav/alice/dir/CASE.txt][][][][][][][][][]0\n"},
    {"EmptyProperties",
     [](const std::string&) {
         // An absent property, a self-closed element and an open and close pair with nothing
         // between read alike: an empty text, and 0 for the size. A propstat with no properties at
         // all is enough for an entry to be listed.
         return response("/webdav/alice/dir/empty.txt",
                         "<D:resourcetype/><D:getetag/><D:getcontentlength></D:getcontentlength>"
                         "<D:getlastmodified/><D:displayname/><KX:filehash/><D:getcontenttype></D:getcontenttype>") +
                response("/webdav/alice/dir/none.txt", "") +
                response("/webdav/alice/dir/emptydir/", "<D:resourcetype></D:resourcetype>");
     },
     "[127.0.0.1][/webdav/alice/dir/][<DAV:collection></DAV:collection>][][][][][][][][]0\n"
     "[127.0.0.1][/webdav/alice/dir/empty.txt][][][][][][][][][]0\n"
     "[127.0.0.1][/webdav/alice/dir/none.txt][][][][][][][][][]0\n"
     "[127.0.0.1][/webdav/alice/dir/emptydir/][][][][][][][][][]0\n"},
    {"Namespaces",
     [](const std::string&) {
         // Elements are matched by namespace address and name, whatever the prefix: the unprefixed
         // DAV: tag and the K: owner count, while the foreign getetag, the bare displayname and
         // D:filehash do not. The resource type is kept as markup with the address joined to the
         // name, so z in urn:y appears as urn:yz.
         return response("/webdav/alice/dir/ns.txt",
                         "<X:getetag xmlns:X=\"urn:x\">other</X:getetag><getetag xmlns=\"DAV:\">\"dav\"</getetag>"
                         "<D:resourcetype/><displayname>no namespace</displayname>"
                         "<K:collectionowner xmlns:K=\"http://kestrix.com/ns/\">carol</K:collectionowner>"
                         "<D:filehash>" + std::string(64, 'b') + "</D:filehash>") +
                response("/webdav/alice/dir/typed/",
                         "<D:resourcetype><D:collection/><KX:filecollection/><Y:z xmlns:Y=\"urn:y\" Y:a=\"1\" "
                         "b=\"&amp;\">t</Y:z></D:resourcetype>");
     },
     "[127.0.0.1][/webdav/alice/dir/][<DAV:collection></DAV:collection>][][][][][][][][]0\n"
     "[127.0.0.1][/webdav/alice/dir/ns.txt][][][][dav][][carol][][][]0\n"
     "[127.0.0.1][/webdav/alice/dir/typed/][<DAV:collection></DAV:collection><http://kestrix.com/ns/filecollection></http://kestrix.com/ns/filecollection><urn:yz xmlns:Y='urn:y' urn:ya='1' b='&'>t</urn:yz>][][][][][][][][]0\n"},
    {"WhiteSpace",
     [](const std::string&) {
         // Trimming applies to the href, size, date and tag, but not to the display name. The tag
         // "W/"abc"" loses its opening quote and both closing ones, leaving W/"abc. In the second
         // entry a repeated tag in the same record is ignored: the first one stays.
         return response("  /webdav/alice/dir/ws.txt\n\t",
                         allProps("\n  \"W/\"abc\"\"  \n", " \n 42 \n", "\n Tue, 15 Nov 1994 08:12:31 GMT \n",
                                  "  two  blanks  ")) +
                response("/webdav/alice/dir/tag.txt", allProps("W/\"weak\"", "7", "", "") +
                                                          "<D:getetag>\"second\"</D:getetag>") +
                "<D:response>\n <D:href>\n/webdav/alice/dir/pretty/\n</D:href>\n <D:propstat>\n  <D:prop>\n"
                "   <D:resourcetype>\n    <D:collection/>\n   </D:resourcetype>\n  </D:prop>\n"
                "  <D:status>\n HTTP/1.1 200 OK \n</D:status>\n </D:propstat>\n</D:response>\n";
     },
     "[127.0.0.1][/webdav/alice/dir/][<DAV:collection></DAV:collection>][][][][][][][][]0\n"
     "[127.0.0.1][/webdav/alice/dir/ws.txt][][Tue, 15 Nov 1994 08:12:31 GMT][text/plain][W/\"abc][AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA][bob][7][https://x/s/1][  two  blanks  ]42\n"
     "[127.0.0.1][/webdav/alice/dir/tag.txt][][][text/plain][W/\"weak][AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA][bob][7][https://x/s/1][]7\n"
     "[127.0.0.1][/webdav/alice/dir/pretty/][<DAV:collection></DAV:collection>][][][][][][][][]0\n"},
    {"Sizes",
     [](const std::string&) {
         // Leading digits are read as decimal and the rest is ignored: 12abc is 12, 1e3 is 1, 007
         // is 7 and 0x10 is 0. A sign gives 0. The first value is the largest that 64 bits hold;
         // one more reads as 0 instead of wrapping or stopping at the maximum.
         std::string out;
         const char* sizes[] = {"18446744073709551615", "18446744073709551616", "-1", "12abc", "+5",
                                "0x10",                 "007",                  "",   "1e3",  "99999999999999999999999"};
         int i = 0;
         for (const char* size : sizes)
             out += response("/webdav/alice/dir/s" + std::to_string(i++),
                             "<D:resourcetype/><D:getcontentlength>" + std::string(size) + "</D:getcontentlength>");
         return out;
     },
     "[127.0.0.1][/webdav/alice/dir/][<DAV:collection></DAV:collection>][][][][][][][][]0\n"
     "[127.0.0.1][/webdav/alice/dir/s0][][][][][][][][][]18446744073709551615\n"
     "[127.0.0.1][/webdav/alice/dir/s1][][][][][][][][][]0\n"
     "[127.0.0.1][/webdav/alice/dir/s2][][][][][][][][][]0\n"
     "[127.0.0.1][/webdav/alice/dir/s3][][][][][][][][][]12\n"
     "[127.0.0.1][/webdav/alice/dir/s4][][][][][][][][][]0\n"
     "[127.0.0.1][/webdav/alice/dir/s5][][][][][][][][][]0\n"
     "[127.0.0.1][/webdav/alice/dir/s6][][][][][][][][][]7\n"
     "[127.0.0.1][/webdav/alice/dir/s7][][][][][][][][][]0\n"
     "[127.0.0.1][/webdav/alice/dir/s8][][][][][][][][][]1\n"
     "[127.0.0.1][/webdav/alice/dir/s9][][][][][][][][][]0\n"},
    {"Dates",
     [](const std::string&) {
         // The listing hands the date on as text without judging it, so day 32 and "not a date"
         // come through unchanged and do not make the record invalid.
         std::string out;
         const char* dates[] = {"Tue, 15 Nov 1994 08:12:31 GMT", "Tue, 32 Dec 2026 00:00:00 GMT", "not a date",
                                "Thu, 01 Jan 1970 00:00:00 +0000", "Sun, 06 Nov 1994 08:49:37 EST",
                                "Sunday, 06-Nov-94 08:49:37 GMT", "Sun Nov  6 08:49:37 1994", "2026-12-18T11:00:00Z"};
         int i = 0;
         for (const char* date : dates)
             out += response("/webdav/alice/dir/d" + std::to_string(i++),
                             "<D:resourcetype/><D:getlastmodified>" + std::string(date) + "</D:getlastmodified>");
         return out;
     },
     "[127.0.0.1][/webdav/alice/dir/][<DAV:collection></DAV:collection>][][][][][][][][]0\n"
     "[127.0.0.1][/webdav/alice/dir/d0][][Tue, 15 Nov 1994 08:12:31 GMT][][][][][][][]0\n"
     "[127.0.0.1][/webdav/alice/dir/d1][][Tue, 32 Dec 2026 00:00:00 GMT][][][][][][][]0\n"
     "[127.0.0.1][/webdav/alice/dir/d2][][not a date][][][][][][][]0\n"
     "[127.0.0.1][/webdav/alice/dir/d3][][Thu, 01 Jan 1970 00:00:00 +0000][][][][][][][]0\n"
     "[127.0.0.1][/webdav/alice/dir/d4][][Sun, 06 Nov 1994 08:49:37 EST][][][][][][][]0\n"
     "[127.0.0.1][/webdav/alice/dir/d5][][Sunday, 06-Nov-94 08:49:37 GMT][][][][][][][]0\n"
     "[127.0.0.1][/webdav/alice/dir/d6][][Sun Nov  6 08:49:37 1994][][][][][][][]0\n"
     "[127.0.0.1][/webdav/alice/dir/d7][][2026-12-18T11:00:00Z][][][][][][][]0\n"},
    {"FailedPropstatsAndRepeats",
     [](const std::string&) {
         // Properties under a 404 are ignored, and a propstat without a status counts as
         // successful. Repeats go two ways: inside one record the first display name stays, but of
         // two records for the same entry the later wins. With and without a trailing slash is the
         // same entry, shown as the later record spelled it.
         return "<D:response><D:href>/webdav/alice/dir/mixed.txt</D:href>" +
                std::string("<D:propstat><D:prop><D:getetag>\"lost\"</D:getetag><KX:filehash>x</KX:filehash>"
                            "</D:prop><D:status>HTTP/1.1 404 Not Found</D:status></D:propstat>"
                            "<D:propstat><D:prop><D:resourcetype/><D:getetag>\"kept\"</D:getetag>"
                            "<D:displayname>first</D:displayname><D:displayname>second</D:displayname></D:prop>"
                            "</D:propstat></D:response>") +
                response("/webdav/alice/dir/dup.txt", "<D:resourcetype/><D:displayname>one</D:displayname>") +
                response("/webdav/alice/dir/dup.txt/", "<D:resourcetype/><D:displayname>two</D:displayname>");
     },
     "[127.0.0.1][/webdav/alice/dir/][<DAV:collection></DAV:collection>][][][][][][][][]0\n"
     "[127.0.0.1][/webdav/alice/dir/mixed.txt][][][][kept][][][][][first]0\n"
     "[127.0.0.1][/webdav/alice/dir/dup.txt/][][][][][][][][][two]0\n"},
    {"RefusedStatus",
     [](const std::string&) {
         // The status line has no number, so it cannot be told whether the properties are good.
         // The whole answer is refused rather than the entry dropped.
         return "<D:response><D:href>/webdav/alice/dir/x</D:href><D:propstat><D:prop><D:resourcetype/></D:prop>"
                "<D:status>HTTP/1.1 OK</D:status></D:propstat></D:response>";
     },
     ""},
    {"MarkupInsideAnHref",
     [](const std::string&) {
         // Joined together, the text on both sides of the element would give a valid path inside
         // the folder. The answer is refused instead of guessing that this was meant.
         return "<D:response><D:href>/webdav/<b/>alice/dir/x</D:href><D:propstat><D:prop><D:resourcetype/>"
                "</D:prop></D:propstat></D:response>";
     },
     ""},
};

// GoogleTest finds this by argument lookup and prints the row's name when a case fails, instead of
// the raw bytes of the struct.
void PrintTo(const RecordRow& row, std::ostream* out) { *out << row.name; }

class KXWebdavClientRecordTest : public ListingFixture, public ::testing::WithParamInterface<RecordRow> {};

TEST_P(KXWebdavClientRecordTest, EveryFieldReadsAsRecorded) {
    const RecordRow& row = GetParam();
    script("PROPFIND", multistatus(folder(kDir) + row.body(server->httpUrl())));
    std::string records;
    try {
        // False keeps the folder's own record in the list, so changes to that record show in the
        // comparison too.
        records = fieldsOf(client.ls(kDir, false));
    } catch (const KXException& e) {
        // An exception is right only for rows whose expected text is empty; for the others this
        // fails and shows the error's message.
        EXPECT_EQ(row.records, "") << e.what();
        return;
    }
    // For a row that should have been refused the expected text is empty, so a single listed
    // record is enough to fail here.
    EXPECT_EQ(records, row.records);
}

INSTANTIATE_TEST_SUITE_P(Records, KXWebdavClientRecordTest, ::testing::ValuesIn(kRecordRows),
                         [](const ::testing::TestParamInfo<RecordRow>& info) { return std::string(info.param.name); });

}  // namespace
