#include "webdav/KXWebdavResource.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>

namespace {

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

TEST(KXWebdavResourceTest, ContentLengthThatIsNoNumberGivesZero) {
    EXPECT_EQ(withType("", "").size, 0u);
    EXPECT_EQ(withType("", "abc").size, 0u);
    EXPECT_EQ(withType("", "-5").size, 0u);
    EXPECT_EQ(withType("", "18446744073709551616").size, 0u) << "beyond 64 bits";
    EXPECT_EQ(withType("", "18446744073709551615").size, 18446744073709551615u);
}

TEST(KXWebdavResourceTest, ResourceTypeIsTrimmedAndDecidesDisplay) {
    EXPECT_EQ(withType("\n  <collection/>\t ").resourceType, "<collection/>");
    EXPECT_FALSE(withType("<collection/>").shouldDisplayDirectory());
    EXPECT_FALSE(withType("").shouldDisplayDirectory());
    EXPECT_TRUE(withType("<collection/><account-root-ancestor/>").shouldDisplayDirectory());
    EXPECT_TRUE(withType("<collection/><filecollection/>").shouldDisplayDirectory());
}

TEST(KXWebdavResourceTest, LastModified) {
    std::tm out{};
    EXPECT_FALSE(withDate("Tue, 05 Mar 2019 10:20:30 GMT").getLastModified(nullptr));
    EXPECT_FALSE(withDate("").getLastModified(&out));

    EXPECT_TRUE(withDate("Tue, 05 Mar 2019 10:20:30 GMT").getLastModified(&out));
    EXPECT_EQ(out.tm_hour, 10);

    out = std::tm{};
    EXPECT_FALSE(withDate("Tue, 05 Mar 2019 11:20:30 +0100").getLastModified(&out));
    EXPECT_EQ(out.tm_hour, 11) << "another zone fills the time all the same";

    out = std::tm{};
    EXPECT_FALSE(withDate("Tue, 05 Mar 2019").getLastModified(&out)) << "zeroed time fields are no date";
    EXPECT_EQ(out.tm_year, 0);
}

}  // namespace
