/*
 * Checks how KXWebDavACL turns users, permission levels and privilege masks into a DAV:acl body
 * and back. Small builders near the top assemble server text, a second group further down adds
 * denials and PROPFIND answers, and the tests feed the result to updateACLFromXML, the constructor
 * or the methods that read one ACE. Masks tie it together: a level maps to one exact mask, a
 * privilege that is read adds its bit, and a denial takes bits off what getUserMask returns. Tests
 * of refused input expect rv::RVSyntaxException. Each test builds its own lists, so they share
 * only constant strings.
 */
#include "webdav/KXWebDavACL.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "corelib/RVException.h"
#include "webdav/KXWebDavACLReader.h"

namespace {

const std::string kNs = KXWebDavACL::kPrivateNamespace;

// Privilege elements as a server writes them, with the prefixes flatAcl declares.
const std::string kLookup = "<KX:lookup/>";
const std::string kReadContent = "<KX:read-content/>";
const std::string kReadCurrent = "<D:read-current-user-privilege-set/>";

// One ACE granting the user the privileges.
std::string userAce(const std::string& user, const std::vector<std::string>& privileges) {
    // The user goes into the href verbatim, with no percent-encoding, so a test decides the exact
    // spelling the reader meets, such as a%2Bb or a+b.
    std::string ace = "<D:ace><D:principal><D:href>/webdav/users/" + user + "/</D:href></D:principal><D:grant>";
    for (const std::string& privilege : privileges)
        ace += "<D:privilege>" + privilege + "</D:privilege>";
    return ace + "</D:grant></D:ace>";
}

const std::vector<std::string> kReadPrivileges = {kLookup, kReadContent, kReadCurrent};

// A DAV:acl value as a server writes it.
std::string aclValue(const std::string& aces) {
    return "<D:acl xmlns:D=\"DAV:\" xmlns:KX=\"" + kNs + "\">" + aces + "</D:acl>";
}

const char kBodyStart[] = "<?xml version=\"1.0\" encoding=\"utf-8\"?> <D:acl xmlns:D=\"DAV:\">";
// This closing ACE ends the body of even an empty list. It names no user, so reading a written
// body back adds no element for it.
const char kBodyEnd[] =
    "<D:ace> <D:principal> <D:authenticated /> </D:principal> <D:grant> <D:privilege> "
    "<read-free-busy xmlns=\"urn:ietf:params:xml:ns:caldav\" /> </D:privilege> </D:grant> </D:ace> </D:acl>";

TEST(KXWebDavACLTest, EmptyListBody) {
    EXPECT_EQ(KXWebDavACL().getXML(), std::string(kBodyStart) + kBodyEnd);
}

// A full grant is written as eight privileges; read-current-user-privilege-set, the ninth bit of
// the full mask, is left out. A user at KXACL_NONE still gets an ACE, with an empty grant. Names
// are percent-encoded: the space becomes %20 and @ becomes %40.
TEST(KXWebDavACLTest, BodyByteForByte) {
    KXWebDavACL list;
    list.setPermissionToUser("a b@x.org", KXACL_FULL);
    list.setPermissionToUser("c@x.org", KXACL_NONE);
    const std::string priv = "\" /></D:privilege>\n";
    const std::string expected =
        std::string(kBodyStart) + "\n<D:ace>\n" +
        " <D:principal><D:href>/webdav/users/a%20b%40x.org/</D:href></D:principal>\n" +
        " <D:grant>\n" + "  <D:privilege><lookup xmlns=\"" + kNs + priv + "  <D:privilege><read-content xmlns=\"" +
        kNs + priv + "  <D:privilege><D:write-acl /></D:privilege>\n" +
        "  <D:privilege><D:write-content /></D:privilege>\n" + "  <D:privilege><bind-collection xmlns=\"" + kNs +
        priv + "  <D:privilege><bind-item xmlns=\"" + kNs + priv + "  <D:privilege><unbind-collection xmlns=\"" +
        kNs + priv + "  <D:privilege><unbind-item xmlns=\"" + kNs + priv + " </D:grant>\n</D:ace>\n" +
        "\n<D:ace>\n <D:principal><D:href>/webdav/users/c%40x.org/</D:href></D:principal>\n <D:grant>\n" +
        " </D:grant>\n</D:ace>\n" + kBodyEnd;
    EXPECT_EQ(list.getXML(), expected);
}

TEST(KXWebDavACLTest, UserNamesDecodedOnlyByUpdate) {
    const std::string xml = aclValue(userAce("a%20b", kReadPrivileges) + userAce("a%2Bb", kReadPrivileges) +
                                    userAce("a+b", kReadPrivileges));
    // The constructor keeps names as spelled in the href, so a%2Bb and a+b stay two elements;
    // updateACLFromXML decodes them first and then merges by user. A literal plus stays a plus and
    // does not become a space.
    const KXWebDavACL constructed(xml, "/webdav/alice/S/");
    ASSERT_EQ(constructed.getElements().size(), 3u);
    EXPECT_EQ(constructed.getElements()[0].user, "a%20b");
    EXPECT_EQ(constructed.getElements()[1].user, "a%2Bb");
    EXPECT_EQ(constructed.getPath(), "/webdav/alice/S/");

    KXWebDavACL updated;
    updated.updateACLFromXML(xml, true);
    ASSERT_EQ(updated.getElements().size(), 2u) << "a%2Bb and a+b are one user";
    EXPECT_EQ(updated.getElements()[0].user, "a b");
    EXPECT_EQ(updated.getElements()[1].user, "a+b");
    EXPECT_EQ(updated.getUserPermissions("a+b").permission, KXACL_READ);
    EXPECT_EQ(updated.getUserPermissions("a b").permission, KXACL_READ);
    // Written back, the user keeps its own name.
    EXPECT_NE(updated.getXML().find("/webdav/users/a%2Bb/"), std::string::npos);
}

// A name that is a parent step, or that decodes to hold a slash or a NUL byte, costs only its own
// ACE: the reader drops the entry and goes on to ok rather than refusing the list.
TEST(KXWebDavACLTest, UnsafeUserNamesAreSkipped) {
    KXWebDavACL list;
    list.updateACLFromXML(aclValue(userAce("..", kReadPrivileges) + userAce("a%2Fb", kReadPrivileges) +
                                  userAce("x%00y", kReadPrivileges) + userAce("ok", kReadPrivileges)),
                          true);
    ASSERT_EQ(list.getElements().size(), 1u);
    EXPECT_EQ(list.getElements()[0].user, "ok");
}

// At most eight of the nine privileges are written, so a level reads back whole just when the
// server lists read-current-user-privilege-set itself. Full without it gives 0xFF, which lacks
// 0x100 and matches no level, hence KXACL_NONE. Write is 0x13B: 0x100 for that privilege plus 0x3B
// for the written ones.
TEST(KXWebDavACLTest, RoundTripOfLevels) {
    struct Case {
        const char* name;
        KXACLPermission level;
        bool listsReadCurrent;
        uint64_t mask;
        KXACLPermission readBack;
    };
    for (const Case& c : {Case{"Full with server's privilege set", KXACL_FULL, true, 0x1FF, KXACL_FULL},
                          Case{"Full without it", KXACL_FULL, false, 0xFF, KXACL_NONE},
                          Case{"Write", KXACL_WRITE, true, 0x13B, KXACL_WRITE},
                          Case{"All", KXACL_ALL, true, 0x1FB, KXACL_ALL},
                          Case{"Read", KXACL_READ, true, 0x103, KXACL_READ}}) {
        SCOPED_TRACE(c.name);
        KXWebDavACL list;
        list.setPermissionToUser("u", c.level);
        // The server echoes the privileges written: rebuild its list from the written lines.
        std::vector<std::string> privileges;
        const std::string body = list.getXML();
        for (const char* dav : {"write-acl", "write-content"})
            if (body.find(std::string("<D:") + dav) != std::string::npos)
                privileges.push_back(std::string("<D:") + dav + "/>");
        // These are written without a prefix, each with its own xmlns, so a space follows the name
        // in the body. The leading angle bracket keeps bind-item from being found inside
        // unbind-item.
        for (const char* own : {"lookup", "read-content", "bind-collection", "bind-item", "unbind-collection",
                                "unbind-item"})
            if (body.find(std::string("<") + own + " ") != std::string::npos)
                privileges.push_back(std::string("<KX:") + own + "/>");
        if (c.listsReadCurrent)
            privileges.push_back(kReadCurrent);
        KXWebDavACL back;
        back.updateACLFromXML(aclValue(userAce("u", privileges)), true);
        EXPECT_EQ(back.getUserMask("u"), c.mask);
        EXPECT_EQ(back.getUserPermissions("u").permission, c.readBack);
    }
}

TEST(KXWebDavACLTest, PrivilegesOfOneAceAreReadByElement) {
    const KXWebDavACL list;
    // The fragment declares its own prefixes because the methods under test get one ACE on its
    // own, without a surrounding D:acl. It is left unclosed so that each check can append its
    // grant or denial; passed as it stands at the end, it is not well-formed and throws.
    const std::string open = "<D:ace xmlns:D=\"DAV:\" xmlns:KX=\"" + kNs + "\"><D:principal><D:href>/webdav/users/u/</D:href></D:principal>";
    EXPECT_EQ(list.getPrivilegesFromAce(open + "<D:grant><D:privilege><KX:unbind-item/></D:privilege></D:grant></D:ace>"),
              0x80u)
        << "bind-item is not unbind-item";
    EXPECT_EQ(list.getPrivilegesFromAce(open + "<D:deny><D:privilege><KX:bind-collection/></D:privilege></D:deny></D:ace>"),
              0u)
        << "a denial grants nothing";
    EXPECT_EQ(list.getPrivilegesFromAce(open + "<D:grant><D:privilege><D:write-acl/></D:privilege><D:privilege>"
                                               "<D:write-content/></D:privilege></D:grant></D:ace>"),
              0xCu);
    EXPECT_EQ(list.getPrivilegesFromAce(open + "<D:grant><D:privilege><lookup/></D:privilege></D:grant></D:ace>"), 0u)
        << "a privilege needs its namespace";
    std::string user;
    EXPECT_TRUE(list.getUsernameFromAce(open + "</D:ace>", user));
    EXPECT_EQ(user, "u");
    EXPECT_THROW(static_cast<void>(list.getPrivilegesFromAce(open)), rv::RVSyntaxException) << "no whole ACE";
}

// A mask gets a level only on an exact match. 0x101 lacks the read-content bit 0x2, and 0x3FF is
// the full mask plus one bit more, so both give KXACL_NONE instead of the nearest level.
TEST(KXWebDavACLTest, LevelsAreExactMasks) {
    const KXWebDavACL list;
    struct Case {
        uint64_t mask;
        KXACLPermission level;
    };
    for (const Case& c : {Case{0x103, KXACL_READ}, Case{0x13B, KXACL_WRITE}, Case{0x1FB, KXACL_ALL},
                          Case{0x1FF, KXACL_FULL}, Case{0x101, KXACL_NONE}, Case{0x10, KXACL_NONE},
                          Case{0x3FF, KXACL_NONE}, Case{0, KXACL_NONE}}) {
        SCOPED_TRACE(c.mask);
        EXPECT_EQ(list.toPermissionEnum(c.mask), c.level);
    }
    EXPECT_EQ(list.toPermissionFlag(KXACL_READ), 0x103u);
    EXPECT_EQ(list.toPermissionFlag(KXACL_FULL), 0x1FFu);
    // A value that is no known level gives an empty mask, so a bad cast grants nothing.
    EXPECT_EQ(list.toPermissionFlag(static_cast<KXACLPermission>(3)), 0u);
}

TEST(KXWebDavACLTest, BindCollectionWithoutLevel) {
    // A folder may be created where the mask holds bind-collection, whatever its level.
    KXWebDavACL list;
    list.updateACLFromXML(aclValue(userAce("bob", {kLookup, "<KX:bind-collection/>"})), true);
    EXPECT_EQ(list.getUserPermissions("bob").permission, KXACL_NONE);
    // lookup 0x1 plus bind-collection 0x10 gives 0x11, which matches no level; a user not in the
    // list gets 0 instead of an error.
    EXPECT_EQ(list.getUserMask("bob"), 0x11u);
    EXPECT_NE(list.getUserMask("bob") & KXWebDavACL::kBindCollection, 0u);
    EXPECT_EQ(list.getUserMask("carol"), 0u);
}

TEST(KXWebDavACLTest, InheritedGrantsBecomeFull) {
    KXWebDavACL list;
    list.updateACLFromXML(aclValue(userAce("inherited", {kLookup, kReadCurrent}) + userAce("reader", kReadPrivileges) +
                                  userAce("lookup", {kLookup})),
                          true);
    EXPECT_EQ(list.getUserPermissions("inherited").permission, KXACL_NONE);
    // Reading alone leaves the mask at 0x101, lookup plus read-current-user-privilege-set; this
    // separate call raises it to 0x1FF. The other two users show the limits: 0x103 also has
    // read-content, and 0x1 lacks the 0x100 bit, so neither changes.
    list.solveInheritedPermissions();
    EXPECT_EQ(list.getUserMask("inherited"), 0x1FFu);
    EXPECT_EQ(list.getUserPermissions("inherited").permission, KXACL_FULL);
    EXPECT_EQ(list.getUserMask("reader"), 0x103u);
    EXPECT_EQ(list.getUserMask("lookup"), 0x1u);
}

TEST(KXWebDavACLTest, DuplicatesAndMerging) {
    const std::string twice = aclValue(userAce("bob", kReadPrivileges) + userAce("bob", {kLookup}));
    const KXWebDavACL list;
    // getACLFromXML returns one element per ACE, duplicates included, and can be called on a const
    // list because it stores nothing there; folding by user happens in updateACLFromXML.
    const auto elements = list.getACLFromXML(twice);
    ASSERT_EQ(elements.size(), 2u);
    EXPECT_EQ(elements[0].flags, 0x103u);
    EXPECT_EQ(elements[1].flags, 0x1u);

    KXWebDavACL merged;
    merged.setPermissionToUser("carol", KXACL_WRITE);
    merged.setPermissionToUser("bob", KXACL_FULL);
    // With false the users read are merged into the list: carol, whom the text does not mention,
    // keeps its place and mask, while the full mask of bob gives way to 0x1. With true, the old
    // elements would go first.
    merged.updateACLFromXML(twice, false);
    ASSERT_EQ(merged.getElements().size(), 2u);
    EXPECT_EQ(merged.getElements()[0].user, "carol");
    EXPECT_EQ(merged.getUserMask("carol"), 0x13Bu);
    EXPECT_EQ(merged.getUserMask("bob"), 0x1u) << "the later ACE wins";
}

// An ACE becomes an element only when its principal holds an href under /webdav/users/. The three
// left out here name all authenticated users, a group path, and an href that sits directly in the
// ACE.
TEST(KXWebDavACLTest, SkipsOtherPrincipals) {
    const std::string authenticated =
        "<D:ace><D:principal><D:authenticated/></D:principal><D:grant><D:privilege>" + kLookup +
        "</D:privilege></D:grant></D:ace>";
    const std::string group = "<D:ace><D:principal><D:href>/webdav/groups/g/</D:href></D:principal></D:ace>";
    const std::string outsidePrincipal = "<D:ace><D:href>/webdav/users/loose/</D:href></D:ace>";
    KXWebDavACL list;
    list.updateACLFromXML(aclValue(authenticated + group + outsidePrincipal + userAce("after", kReadPrivileges)), true);
    ASSERT_EQ(list.getElements().size(), 1u);
    EXPECT_EQ(list.getElements()[0].user, "after");

    // Line breaks and carriage returns between and around elements are only white space.
    list.updateACLFromXML(aclValue("<D:ace>\n<D:principal>&#13;\n<D:href>\n /webdav/users/nl/&#13;</D:href>"
                                  "</D:principal>&#13;</D:ace>"),
                          true);
    ASSERT_EQ(list.getElements().size(), 1u);
    EXPECT_EQ(list.getElements()[0].user, "nl");
}

TEST(KXWebDavACLTest, LongEntriesAreRead) {
    // A server may name a user, or pad an ACE, far beyond what a recursive matcher's stack holds.
    constexpr size_t kLongBytes = 200 * 1024;
    // This name must stay below KXWebDavACLReader::kMaxTextBytes, since an href longer than that
    // has the whole list refused, as the HrefOverTheTextLimit case shows.
    const std::string longUser(kLongBytes, 'u');
    const std::string padded = "<D:ace>" + std::string(kLongBytes, ' ') +
                               "<D:principal><D:href>/webdav/users/pad/</D:href></D:principal>" +
                               "<D:grant><D:privilege>" + kLookup + "</D:privilege></D:grant></D:ace>";
    std::string returns;
    // The reference is five characters long, so dividing by five makes 204800 characters of it,
    // the same length as the blank padding.
    for (size_t i = 0; i < kLongBytes / 5; ++i)
        returns += "&#13;";
    const std::string returnPadded = "<D:ace>" + returns +
                                     "<D:principal><D:href>/webdav/users/pad/</D:href></D:principal>" + returns +
                                     "<D:grant><D:privilege>" + kLookup + "</D:privilege></D:grant></D:ace>";
    struct Case {
        const char* name;
        std::string xml;
        std::string user;
        uint64_t mask;
    };
    for (const Case& c : {Case{"long user name", aclValue(userAce(longUser, kReadPrivileges)), longUser, 0x103},
                          Case{"long ACE", aclValue(padded), "pad", 0x1},
                          Case{"carriage returns", aclValue(returnPadded), "pad", 0x1}}) {
        SCOPED_TRACE(c.name);
        KXWebDavACL list;
        list.updateACLFromXML(c.xml, true);
        ASSERT_EQ(list.getElements().size(), 1u);
        EXPECT_EQ(list.getElements()[0].user, c.user);
        EXPECT_EQ(list.getElements()[0].flags, c.mask);
        EXPECT_EQ(KXWebDavACL(c.xml, "/").getElements().size(), 1u);
    }
}

TEST(KXWebDavACLTest, EditingUsers) {
    KXWebDavACL list;
    list.setPermissionToUser("a", KXACL_READ);
    list.setPermissionToUser("[unknown]", KXACL_READ);
    list.setPermissionToUser("b", KXACL_WRITE);
    // Setting KXACL_NONE empties the mask but keeps the entry and its place; taking a user out
    // needs removeUser.
    list.setPermissionToUser("a", KXACL_NONE);
    list.setPermissionToUser("c", static_cast<KXACLPermission>(5));
    ASSERT_EQ(list.getElements().size(), 4u);
    EXPECT_EQ(list.getUserMask("a"), 0u);
    EXPECT_EQ(list.getUserMask("c"), 0u);

    // The rows leave out [unknown], so b is element 2 but row 1, and a row number must not be used
    // to index getElements. The entry still goes into the body, with its brackets encoded.
    const auto rows = list.getUserPermissions();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].user, "a");
    EXPECT_EQ(rows[1].user, "b");
    EXPECT_EQ(rows[1].permission, KXACL_WRITE);
    EXPECT_NE(list.getXML().find("/webdav/users/%5Bunknown%5D/"), std::string::npos);

    EXPECT_EQ(list.getUserPermissions("B").permission, KXACL_NONE) << "case-sensitive";
    list.removeUser("b");
    ASSERT_EQ(list.getElements().size(), 3u);
    EXPECT_EQ(list.getElements()[0].user, "a");
    EXPECT_EQ(list.getElements()[1].user, "[unknown]");

    KXWebDavACL assigned;
    assigned = list;
    EXPECT_EQ(assigned.getElements().size(), 3u);
    EXPECT_EQ(assigned.fullMask, 0x1FFu);
}

// ---- reading by element ------------------------------------------------------------------------

std::string denyAce(const std::string& principal, const std::vector<std::string>& privileges) {
    std::string ace = "<D:ace><D:principal>" + principal + "</D:principal><D:deny>";
    for (const std::string& privilege : privileges)
        ace += "<D:privilege>" + privilege + "</D:privilege>";
    return ace + "</D:deny></D:ace>";
}

std::string userHref(const std::string& user) { return "<D:href>/webdav/users/" + user + "/</D:href>"; }

std::string propfindAnswer(const std::string& propstats) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?><D:multistatus xmlns:D=\"DAV:\" xmlns:KX=\"" + kNs +
           "\"><D:response><D:href>/webdav/alice/S/</D:href>" + propstats + "</D:response></D:multistatus>";
}

std::string propstat(const std::string& prop, const std::string& statuses) {
    // Statuses are passed as raw markup so a case can give none, one or two. The status decides
    // about the list beside it: 403 yields an empty list, while a missing status, an unreadable
    // one or an unreadable second one refuses the whole answer. Beside another property such a
    // second status is ignored.
    return "<D:propstat><D:prop>" + prop + "</D:prop>" + statuses + "</D:propstat>";
}

std::string aclProp(const std::string& aces) { return "<D:acl>" + aces + "</D:acl>"; }

const std::string kOk = "<D:status>HTTP/1.1 200 OK</D:status>";

struct ReadCase {
    const char* name;
    std::string xml;
    // When false, both ways of reading must throw and read is left unused.
    bool readable;
    // user=flags of the elements, then !user=denied flags of the denials ("*" for everyone).
    std::string read;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name instead of the bytes
// of the struct.
void PrintTo(const ReadCase& c, std::ostream* out) { *out << c.name; }

// Grants come first, then denials, joined by single spaces with masks in decimal: 259 is 0x103,
// 511 is 0x1FF. A grant shows its raw flags, with denials not taken off, so bob=1 !bob=8 is two
// separate facts. A list with neither gives an empty string.
std::string describe(const KXWebDavACL& list) {
    std::string text;
    for (const KXACLElement& element : list.getElements())
        text += (text.empty() ? "" : " ") + element.user + "=" + std::to_string(element.flags);
    for (const KXACLDenial& denial : list.getDenials())
        text += (text.empty() ? "" : " ") + std::string("!") + (denial.everyone ? "*" : denial.user) + "=" +
                std::to_string(denial.flags);
    return text;
}

class KXWebDavACLReadTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(KXWebDavACLReadTest, ReadsByElementOrRefusesTheWholeList) {
    const ReadCase& c = GetParam();
    KXWebDavACL list;
    // This user tells the outcomes apart: a refused read must leave it in place, and a successful
    // one, passing true, must remove it, which is why no expected text names it.
    list.setPermissionToUser("kept", KXACL_READ);
    if (!c.readable) {
        EXPECT_THROW(list.updateACLFromXML(c.xml, true), rv::RVSyntaxException);
        EXPECT_THROW(KXWebDavACL(c.xml, "/"), rv::RVSyntaxException);
        EXPECT_EQ(describe(list), "kept=259") << "a list read in part changes nothing";
        return;
    }
    list.updateACLFromXML(c.xml, true);
    EXPECT_EQ(describe(list), c.read);
    EXPECT_EQ(describe(KXWebDavACL(c.xml, "/")), c.read);
}

const std::string kBob = userHref("bob");

// D:all denies all nine bits, so 511. Privileges match on namespace and local name: D:lookup is
// not the private one, and bind-collection-report is unknown, which leaves only unbind-item, 128.
// A privilege must sit directly in its D:privilege, so a nested lookup is passed over. An href in
// another namespace leaves the ACE without a user and it is skipped, while two principals or two
// hrefs in one ACE refuse the list. For the text limit the name alone is already kMaxTextBytes
// long, and the path around it takes it over.
INSTANTIATE_TEST_SUITE_P(
    Lists, KXWebDavACLReadTest,
    ::testing::Values(
        ReadCase{"DenyIsNoGrant", aclValue(userAce("bob", {kLookup}) + denyAce(kBob, {"<D:write-content/>"})), true,
                 "bob=1 !bob=8"},
        ReadCase{"GrantAndDenyInOneAce",
                 aclValue("<D:ace><D:principal>" + kBob + "</D:principal><D:grant><D:privilege>" + kLookup +
                          "</D:privilege></D:grant><D:deny><D:privilege><D:write-content/></D:privilege></D:deny>"
                          "</D:ace>"),
                 true, "bob=1 !bob=8"},
        ReadCase{"DenyAlone", aclValue(denyAce(kBob, {kLookup, kReadContent})), true, "!bob=3"},
        ReadCase{"DenyOfAllPrivileges", aclValue(denyAce(kBob, {"<D:all/>"})), true, "!bob=511"},
        ReadCase{"DenyToEveryone", aclValue(denyAce("<D:authenticated/>", {"<D:write-content/>"})), true, "!*=8"},
        ReadCase{"PrivilegeNamesAreExact",
                 aclValue(userAce("bob", {"<KX:bind-collection-report/>", "<KX:unbind-item/>", "<D:lookup/>"})), true,
                 "bob=128"},
        ReadCase{"PrivilegeOfAnotherNamespace",
                 aclValue(userAce("bob", {"<X:write-content xmlns:X=\"urn:other\"/>", kLookup})), true, "bob=1"},
        ReadCase{"PrivilegeNestedDeeper", aclValue(userAce("bob", {"<D:x>" + kLookup + "</D:x>", kReadContent})), true,
                 "bob=2"},
        ReadCase{"CarriageReturnsInTheAce",
                 aclValue("<D:ace>&#13;\n<D:principal>&#13;" + kBob + "&#13;</D:principal>&#13;<D:grant>&#13;"
                          "<D:privilege>" + kLookup + "</D:privilege>&#13;</D:grant>&#13;</D:ace>"),
                 true, "bob=1"},
        ReadCase{"HrefDeclaringItsOwnNamespace",
                 aclValue("<D:ace><D:principal><href xmlns=\"DAV:\">/webdav/users/bob/</href></D:principal>"
                          "<D:grant><D:privilege>" + kLookup + "</D:privilege></D:grant></D:ace>"),
                 true, "bob=1"},
        ReadCase{"AceDeclaringItsOwnPrefixes",
                 aclValue("<A:ace xmlns:A=\"DAV:\" xmlns:P=\"" + kNs + "\"><A:principal><A:href>/webdav/users/bob/"
                          "</A:href></A:principal><A:grant><A:privilege><P:lookup/></A:privilege></A:grant></A:ace>"),
                 true, "bob=1"},
        ReadCase{"HrefInAnotherNamespace",
                 aclValue("<D:ace><D:principal><X:href xmlns:X=\"urn:x\">/webdav/users/bob/</X:href></D:principal>"
                          "<D:grant><D:privilege>" + kLookup + "</D:privilege></D:grant></D:ace>"),
                 true, ""},
        ReadCase{"PropfindAnswer", propfindAnswer(propstat(aclProp(userAce("bob", kReadPrivileges)), kOk)), true,
                 "bob=259"},
        ReadCase{"PropertyNotGiven",
                 propfindAnswer(propstat(aclProp(userAce("bob", kReadPrivileges)),
                                         "<D:status>HTTP/1.1 403 Forbidden</D:status>")),
                 true, ""},
        ReadCase{"NoListInTheAnswer", propfindAnswer(propstat("<D:displayname>S</D:displayname>", kOk)), true, ""},
        ReadCase{"SecondStatusBesideAnotherProperty",
                 propfindAnswer(propstat(aclProp(userAce("bob", {kLookup})), kOk) +
                                propstat("<D:getetag/>", "<D:status>HTTP/1.1 404 Not Found</D:status><D:status/>")),
                 true, "bob=1"},
        // Refused whole
        ReadCase{"SecondStatusWithoutStatusLine",
                 propfindAnswer(propstat(aclProp(userAce("bob", {kLookup})), kOk + "<D:status>x</D:status>")), false,
                 ""},
        ReadCase{"NoStatus", propfindAnswer(propstat(aclProp(userAce("bob", {kLookup})), "")), false, ""},
        ReadCase{"StatusThatDoesNotRead",
                 propfindAnswer(propstat(aclProp(userAce("bob", {kLookup})), "<D:status>200 OK</D:status>")), false,
                 ""},
        ReadCase{"TwoListsInOneAnswer",
                 propfindAnswer(propstat(aclProp(userAce("bob", {kLookup})), kOk) +
                                propstat(aclProp(userAce("carol", {kLookup})), kOk)),
                 false, ""},
        ReadCase{"TwoListsInOneProperty",
                 propfindAnswer(propstat(aclProp(userAce("bob", {kLookup})) + aclProp(""), kOk)), false, ""},
        ReadCase{"TwoPrincipals",
                 aclValue("<D:ace><D:principal>" + kBob + "</D:principal><D:principal>" + userHref("carol") +
                          "</D:principal><D:grant/></D:ace>"),
                 false, ""},
        ReadCase{"APrincipalNamingTwo",
                 aclValue("<D:ace><D:principal>" + kBob + userHref("carol") + "</D:principal><D:grant/></D:ace>"),
                 false, ""},
        ReadCase{"CutShort", aclValue(userAce("bob", {kLookup})).substr(0, 60), false, ""},
        ReadCase{"NotXml", "<D:acl xmlns:D=\"DAV:\"><D:ace></D:acl>", false, ""},
        ReadCase{"NestedTooDeep",
                 aclValue(userAce("bob", {kLookup}) + [] {
                     std::string deep;
                     // Counting up to and including kMaxDepth opens one element more than the
                     // limit, before the D:acl around them is counted. The closing tags match, so
                     // the text is well-formed and depth alone is the reason for refusal.
                     for (size_t i = 0; i <= KXWebDavACLReader::kMaxDepth; ++i)
                         deep += "<D:x>";
                     for (size_t i = 0; i <= KXWebDavACLReader::kMaxDepth; ++i)
                         deep += "</D:x>";
                     return deep;
                 }()),
                 false, ""},
        ReadCase{"DenialInAReservedNamespace",
                 aclValue(denyAce(kBob, {"<X:p xmlns:X=\"http://www.w3.org/2000/xmlns/\"/>"})), false, ""},
        ReadCase{"HrefOverTheTextLimit", aclValue(userAce(std::string(KXWebDavACLReader::kMaxTextBytes, 'u'), {})),
                 false, ""}),
    [](const ::testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

TEST(KXWebDavACLTest, DenialsAreWrittenBackFirstAndSurviveEveryChange) {
    // bob has a grant and a denial, everyone is denied write-acl, and dora has just a denial
    // marked D:protected. X:odd has no bit in the mask, so it can survive only through the
    // privileges that each denial keeps.
    const std::string xml = aclValue(userAce("bob", kReadPrivileges) + userAce("carol", kReadPrivileges) +
                                     denyAce(kBob, {"<D:write-content/>", "<X:odd xmlns:X=\"urn:x&amp;y\">a&#13;b</X:odd>"}) +
                                     denyAce("<D:authenticated/>", {"<D:write-acl/>"}) +
                                     "<D:ace><D:principal>" + userHref("dora") + "</D:principal><D:deny><D:privilege>" +
                                     kLookup + "</D:privilege></D:deny><D:protected/></D:ace>");
    KXWebDavACL list;
    list.updateACLFromXML(xml, true);
    // Changing a grant leaves denials alone; getUserMask takes them off its result: 0x13B less 0x8
    // is 0x133, and 0x103 less the lookup bit 0x1 is 0x102. 0x133 is no exact level, so bob reads
    // as KXACL_NONE.
    list.setPermissionToUser("bob", KXACL_WRITE);
    list.removeUser("carol");
    list.setPermissionToUser("dora", KXACL_READ);
    EXPECT_EQ(list.getUserMask("bob"), 0x133u) << "write less the denied write-content";
    EXPECT_EQ(list.getUserPermissions("bob").permission, KXACL_NONE);
    EXPECT_EQ(list.getUserMask("dora"), 0x102u);

    const std::string body = list.getXML();
    const size_t firstDeny = body.find("<D:deny>");
    ASSERT_NE(firstDeny, std::string::npos) << body;
    EXPECT_LT(firstDeny, body.find("<D:grant>")) << body;
    EXPECT_EQ(body.find("<D:protected"), std::string::npos) << "the server's own denial is not sent: " << body;

    KXWebDavACL back;
    back.updateACLFromXML(body, true);
    // The 59 of bob is 0x3B, write without the 0x100 bit that is not written, and still including
    // the denied 0x8 since describe prints raw flags. The 3 of dora has lookup again because the
    // protected denial was not sent.
    EXPECT_EQ(describe(back), "bob=59 dora=3 !bob=8 !*=4");
    ASSERT_EQ(back.getDenials().size(), 2u);
    EXPECT_EQ(back.getDenials()[0].privileges, list.getDenials()[0].privileges) << body;
    EXPECT_EQ(back.getXML(), body) << "written back, read and written again: the same body";
}

// A kept privilege goes back to the server as it came: its namespace (an attribute value, where
// white space would be normalised) and its text survive being written and read again.
TEST(KXWebDavACLTest, KeptPrivilegesKeepEveryByteOfTheirNamespaceAndText) {
    // An XML parser turns a raw tab or line break in an attribute value into a space, and a raw
    // carriage return in text into a line feed. The writer therefore has to put these out as
    // character references, or the second read would differ from the first.
    const std::string odd = "<X:odd xmlns:X=\"urn:a&#9;b&#10;c&#13;d&quot;e&lt;f&amp;g>h\">t&#13;u&lt;v&gt;w&amp;x\ty</X:odd>";
    KXWebDavACL list;
    list.updateACLFromXML(aclValue(denyAce(kBob, {odd})), true);
    ASSERT_EQ(list.getDenials().size(), 1u);
    ASSERT_EQ(list.getDenials()[0].privileges.size(), 1u);

    const std::string body = list.getXML();
    KXWebDavACL back;
    back.updateACLFromXML(body, true);
    ASSERT_EQ(back.getDenials().size(), 1u) << body;
    EXPECT_EQ(back.getDenials()[0].privileges, list.getDenials()[0].privileges) << body;
    EXPECT_EQ(back.getXML(), body);
}

}  // namespace
