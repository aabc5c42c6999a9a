#include "webdav/KXWebDavACL.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const std::string kNs = KXWebDavACL::kPrivateNamespace;

// One ACE as the WebDAV library flattens a DAV:acl value: "<", namespace URI and local name run
// together, attributes in single quotes, ">".
std::string flatAce(const std::string& user, const std::vector<std::string>& privileges) {
    std::string ace = "<DAV:ace><DAV:principal><DAV:href>/webdav/users/" + user +
                      "/</DAV:href></DAV:principal><DAV:grant kind='direct'>";
    for (const std::string& privilege : privileges)
        ace += "<DAV:privilege><" + privilege + "></" + privilege + "></DAV:privilege>";
    return ace + "</DAV:grant></DAV:ace>";
}

const std::vector<std::string> kReadPrivileges = {kNs + "lookup", kNs + "read-content",
                                                  "DAV:read-current-user-privilege-set"};

std::string flatAcl(const std::string& aces) { return "<DAV:acl>" + aces + "</DAV:acl>"; }

const char kBodyStart[] = "<?xml version=\"1.0\" encoding=\"utf-8\"?> <D:acl xmlns:D=\"DAV:\">";
const char kBodyEnd[] =
    "<D:ace> <D:principal> <D:authenticated /> </D:principal> <D:grant> <D:privilege> "
    "<read-free-busy xmlns=\"urn:ietf:params:xml:ns:caldav\" /> </D:privilege> </D:grant> </D:ace> </D:acl>";

TEST(KXWebDavACLTest, EmptyListBody) {
    EXPECT_EQ(KXWebDavACL().getXML(), std::string(kBodyStart) + kBodyEnd);
}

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
    const std::string xml = flatAcl(flatAce("a%20b", kReadPrivileges) + flatAce("a%2Bb", kReadPrivileges) +
                                    flatAce("a+b", kReadPrivileges));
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

TEST(KXWebDavACLTest, UnsafeUserNamesAreSkipped) {
    KXWebDavACL list;
    list.updateACLFromXML(flatAcl(flatAce("..", kReadPrivileges) + flatAce("a%2Fb", kReadPrivileges) +
                                  flatAce("x%00y", kReadPrivileges) + flatAce("ok", kReadPrivileges)),
                          true);
    ASSERT_EQ(list.getElements().size(), 1u);
    EXPECT_EQ(list.getElements()[0].user, "ok");
}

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
        // The server echoes the body in flattened form: rebuild it from the written lines.
        std::vector<std::string> privileges;
        const std::string body = list.getXML();
        for (const char* dav : {"write-acl", "write-content"})
            if (body.find(std::string("<D:") + dav) != std::string::npos)
                privileges.push_back(std::string("DAV:") + dav);
        for (const char* own : {"lookup", "read-content", "bind-collection", "bind-item", "unbind-collection",
                                "unbind-item"})
            if (body.find(std::string("<") + own + " ") != std::string::npos)
                privileges.push_back(kNs + own);
        if (c.listsReadCurrent)
            privileges.push_back("DAV:read-current-user-privilege-set");
        KXWebDavACL back;
        back.updateACLFromXML(flatAcl(flatAce("u", privileges)), true);
        EXPECT_EQ(back.getUserMask("u"), c.mask);
        EXPECT_EQ(back.getUserPermissions("u").permission, c.readBack);
    }
}

TEST(KXWebDavACLTest, PrivilegeMarkersAnywhereInTheAce) {
    const KXWebDavACL list;
    EXPECT_EQ(list.getPrivilegesFromAce("<" + kNs + "unbind-item>"), 0x80u) << "bind-item is not inside unbind-item";
    EXPECT_EQ(list.getPrivilegesFromAce("<DAV:deny><" + kNs + "bind-collection></DAV:deny>"), 0x10u);
    EXPECT_EQ(list.getPrivilegesFromAce("<DAV:write-acl><DAV:write-content>"), 0xCu);
    EXPECT_EQ(list.getPrivilegesFromAce("lookup read-content"), 0u) << "a marker needs its namespace";
}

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
    EXPECT_EQ(list.toPermissionFlag(static_cast<KXACLPermission>(3)), 0u);
}

TEST(KXWebDavACLTest, BindCollectionWithoutLevel) {
    // A folder may be created where the mask holds bind-collection, whatever its level.
    KXWebDavACL list;
    list.updateACLFromXML(flatAcl(flatAce("bob", {kNs + "lookup", kNs + "bind-collection"})), true);
    EXPECT_EQ(list.getUserPermissions("bob").permission, KXACL_NONE);
    EXPECT_EQ(list.getUserMask("bob"), 0x11u);
    EXPECT_NE(list.getUserMask("bob") & KXWebDavACL::kBindCollection, 0u);
    EXPECT_EQ(list.getUserMask("carol"), 0u);
}

TEST(KXWebDavACLTest, InheritedGrantsBecomeFull) {
    KXWebDavACL list;
    list.updateACLFromXML(flatAcl(flatAce("inherited", {kNs + "lookup", "DAV:read-current-user-privilege-set"}) +
                                  flatAce("reader", kReadPrivileges) + flatAce("lookup", {kNs + "lookup"})),
                          true);
    EXPECT_EQ(list.getUserPermissions("inherited").permission, KXACL_NONE);
    list.solveInheritedPermissions();
    EXPECT_EQ(list.getUserMask("inherited"), 0x1FFu);
    EXPECT_EQ(list.getUserPermissions("inherited").permission, KXACL_FULL);
    EXPECT_EQ(list.getUserMask("reader"), 0x103u);
    EXPECT_EQ(list.getUserMask("lookup"), 0x1u);
}

TEST(KXWebDavACLTest, DuplicatesAndMerging) {
    const std::string twice = flatAcl(flatAce("bob", kReadPrivileges) + flatAce("bob", {kNs + "lookup"}));
    const KXWebDavACL list;
    const auto elements = list.getACLFromXML(twice);
    ASSERT_EQ(elements.size(), 2u);
    EXPECT_EQ(elements[0].flags, 0x103u);
    EXPECT_EQ(elements[1].flags, 0x1u);

    KXWebDavACL merged;
    merged.setPermissionToUser("carol", KXACL_WRITE);
    merged.setPermissionToUser("bob", KXACL_FULL);
    merged.updateACLFromXML(twice, false);
    ASSERT_EQ(merged.getElements().size(), 2u);
    EXPECT_EQ(merged.getElements()[0].user, "carol");
    EXPECT_EQ(merged.getUserMask("carol"), 0x13Bu);
    EXPECT_EQ(merged.getUserMask("bob"), 0x1u) << "the later ACE wins";
}

TEST(KXWebDavACLTest, SkipsOtherPrincipalsAndBrokenAces) {
    const std::string authenticated =
        "<DAV:ace><DAV:principal><DAV:authenticated></DAV:authenticated></DAV:principal></DAV:ace>";
    const std::string broken = "<DAV:ace><DAV:principal><DAV:href>/webdav/users/cr/</DAV:href>\r</DAV:ace>";
    const std::string group = "<DAV:ace><DAV:href>/webdav/groups/g/</DAV:href></DAV:ace>";
    KXWebDavACL list;
    list.updateACLFromXML(flatAcl(authenticated + broken + group + flatAce("after", kReadPrivileges)), true);
    ASSERT_EQ(list.getElements().size(), 1u);
    EXPECT_EQ(list.getElements()[0].user, "after");

    // Line feeds inside an ACE are read as blanks.
    list.updateACLFromXML(flatAcl("<DAV:ace>\n<DAV:href>/webdav/users/nl/</DAV:href>\n</DAV:ace>"), true);
    ASSERT_EQ(list.getElements().size(), 1u);
    EXPECT_EQ(list.getElements()[0].user, "nl");
}

TEST(KXWebDavACLTest, LongEntriesAreRead) {
    // A server may name a user, or pad an ACE, far beyond what a recursive matcher's stack holds.
    constexpr size_t kLongBytes = 200 * 1024;
    const std::string longUser(kLongBytes, 'u');
    const std::string padded = "<DAV:ace>" + std::string(kLongBytes, ' ') +
                               "<DAV:principal><DAV:href>/webdav/users/pad/</DAV:href></DAV:principal>" +
                               "<DAV:privilege><" + kNs + "lookup></DAV:privilege></DAV:ace>";
    struct Case {
        const char* name;
        std::string xml;
        std::string user;
        uint64_t mask;
    };
    for (const Case& c : {Case{"long user name", flatAcl(flatAce(longUser, kReadPrivileges)), longUser, 0x103},
                          Case{"long ACE", flatAcl(padded), "pad", 0x1},
                          Case{"line end ends the search", flatAcl("<DAV:ace>\r" + padded), "pad", 0x1}}) {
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
    list.setPermissionToUser("a", KXACL_NONE);
    list.setPermissionToUser("c", static_cast<KXACLPermission>(5));
    ASSERT_EQ(list.getElements().size(), 4u);
    EXPECT_EQ(list.getUserMask("a"), 0u);
    EXPECT_EQ(list.getUserMask("c"), 0u);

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

}  // namespace
