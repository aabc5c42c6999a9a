// The plain WebDAV requests of the client against Debian's Apache with mod_dav (Digest, one user),
// the reference server: what works there works against any plain WebDAV server. The private
// properties are dead properties there. Skipped when Apache is not installed.
#include "webdav/KXWebdavClient.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/MemoryInputStream.h"
#include "tests/support/MemoryOutputStream.h"
#include "tests/support/WaitFor.h"
#include "webdav/KXServerExceptions.h"

namespace {

using brindle::test::MemoryInputStream;

// Each test starts its own Apache through a launcher script and drives one KXWebdavClient against
// it with real requests. The fixture's SetUp reads a single JSON line from the launcher, takes the
// port from it and only then initialises the client, so no request can precede that line. Inside a
// test the server keeps what earlier requests left behind, and later steps count on it: the
// listing counts and the stale tag depend on the order of the calls above them.
constexpr const char* kUser = "alice";
constexpr const char* kPassword = "alice-secret";
constexpr auto kApacheStart = std::chrono::seconds(30);
// Apache makes a tag strong a second after the change; the rest is margin for a busy machine.
constexpr auto kStrongTagWait = std::chrono::seconds(30);

// Keeps the directory part of this source file's path, slash included, so the script is found
// beside the test. Without a slash in the path, rfind gives npos, npos + 1 wraps to 0, and the
// bare script name is returned.
std::string launcherPath() {
    const std::string here = __FILE__;
    return here.substr(0, here.rfind('/') + 1) + "apache_dav.py";
}

class KXWebdavClientApacheTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(apache.started());
        const std::string line = apache.readLine(kApacheStart);
        // Parsing with exceptions off turns an empty or broken line into a discarded value, which
        // is not an object. The next assertion then fails and prints the line, instead of a parse
        // exception ending SetUp.
        const nlohmann::json ready = nlohmann::json::parse(line, nullptr, false);
        ASSERT_TRUE(ready.is_object()) << line;
        // This stands before the port check because a launcher that reports it is not ready need
        // not name a port; such an answer skips the test rather than failing it.
        if (ready.contains("ready") && ready["ready"] == false)
            GTEST_SKIP() << line;
        ASSERT_TRUE(ready.contains("port") && ready["port"].is_number_integer()) << line;
        const int port = ready["port"].get<int>();
        ASSERT_TRUE(client.init("http://127.0.0.1:" + std::to_string(port), kUser, kPassword));
        client.setRootPath("/webdav/alice/");
    }

    // Apache's tag is weak for a second after a change, and a weak If-Match never matches.
    std::string strongTag(const std::string& path) {
        // Declared outside the lambda so the last tag read survives the polling. If the wait runs
        // out, the expectation fails but the caller still gets that last tag, which may be weak or
        // empty.
        std::string tag;
        EXPECT_TRUE(brindle::test::waitFor(
            [&] {
                KXWebdavResource resource;
                if (!client.metadata(path, resource))
                    return false;
                tag = resource.etag;
                // Searching backwards from position 0 tests the prefix alone, so a tag with W/
                // further in still counts as strong.
                return !tag.empty() && tag.rfind("W/", 0) != 0;
            },
            kStrongTagWait));
        return tag;
    }

    // Declared before the client, so it is started first and destroyed last: the client is gone
    // before its server object is.
    brindle::test::ChildProcess apache{{"/usr/bin/python3", launcherPath(), kUser, kPassword}};
    KXWebdavClient client;
};

TEST_F(KXWebdavClientApacheTest, PlainRequestsWorkAgainstApache) {
    EXPECT_TRUE(client.exist("/webdav/alice/"));
    EXPECT_FALSE(client.exist("/webdav/alice/none.txt"));
    EXPECT_TRUE(client.mkdir("/webdav/alice/Docs"));
    EXPECT_TRUE(client.mkdir("/webdav/alice/Docs/Sub/"));

    MemoryInputStream first("first version");
    // This precondition lets the put create a file but not replace one. The first put meets a free
    // name; the same request repeated below must throw.
    client.put(first, "/webdav/alice/Docs/a b.txt", KXWebdavClient::Precondition::ifNoneMatchAny());
    MemoryInputStream again("again");
    EXPECT_THROW(client.put(again, "/webdav/alice/Docs/a b.txt", KXWebdavClient::Precondition::ifNoneMatchAny()),
                 KXPreconditionException);

    KXWebdavResource file;
    ASSERT_TRUE(client.metadata("/webdav/alice/Docs/a b.txt", file));
    // "first version" is 13 bytes, so the refused "again" (5 bytes) has not replaced the content.
    EXPECT_EQ(file.size, 13u);
    EXPECT_EQ(file.path, "/webdav/alice/Docs/a b.txt");

    const std::string tag = strongTag("/webdav/alice/Docs/a b.txt");
    MemoryInputStream second("second");
    // The tag is used twice on purpose. It matches now, but this write changes the file's tag, so
    // the next put with the old one is refused; the get that follows must return "second", not
    // "stale".
    client.put(second, "/webdav/alice/Docs/a b.txt", KXWebdavClient::Precondition::ifMatch(tag));
    MemoryInputStream stale("stale");
    EXPECT_THROW(client.put(stale, "/webdav/alice/Docs/a b.txt", KXWebdavClient::Precondition::ifMatch(tag)),
                 KXPreconditionException);

    brindle::test::MemoryOutputStream out;
    client.get("/webdav/alice/Docs/a b.txt", out);
    EXPECT_EQ(out.bytes, "second");

    const std::vector<KXWebdavResource> listed = client.ls("/webdav/alice/Docs/", true);
    // Docs holds Sub and a b.txt, the folder itself being left out. The tree from the root adds
    // Docs to those two and gives 3.
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(client.tree("/webdav/alice/", true).size(), 3u);
    EXPECT_TRUE(client.ls("/webdav/alice/Missing/", true).empty());

    // The copy makes c.txt and the move takes it away again, so afterwards d.txt must exist and
    // c.txt must not.
    EXPECT_TRUE(client.copy("/webdav/alice/Docs/a b.txt", "/webdav/alice/Docs/c.txt", false));
    EXPECT_TRUE(client.mv("/webdav/alice/Docs/c.txt", "/webdav/alice/Docs/Sub/d.txt", false));
    EXPECT_TRUE(client.exist("/webdav/alice/Docs/Sub/d.txt"));
    EXPECT_FALSE(client.exist("/webdav/alice/Docs/c.txt"));

    client.setHash("/webdav/alice/Docs/Sub/d.txt", "0123abcd");
    EXPECT_EQ(client.getHash("/webdav/alice/Docs/Sub/d.txt"), "0123abcd");

    EXPECT_TRUE(client.rm("/webdav/alice/Docs/Sub/d.txt"));
    EXPECT_FALSE(client.exist("/webdav/alice/Docs/Sub/d.txt"));
}

// Apache lists these ordinary names with hrefs of 2,100 bytes and more; none may vanish or be cut.
TEST_F(KXWebdavClientApacheTest, SevenFoldersOfThirtyCjkCharactersAndAFileAreListedWhole) {
    std::string name;
    for (int i = 0; i < 30; ++i)
        name += "\xe6\xbc\xa2";  // U+6F22
    const std::string root = "/webdav/alice/";
    std::string folder = root;
    std::vector<std::string> folders;
    for (int level = 0; level < 7; ++level) {
        // The path grows by one level per round, so folders[0] is the shallowest and folders[6]
        // the deepest. Each parent exists before its child is made, as MKCOL needs.
        folder += name + "/";
        folders.push_back(folder);
        ASSERT_TRUE(client.mkdir(folder));
    }
    const std::string file = folder + name + ".txt";
    MemoryInputStream content("deep");
    client.put(content, file);

    const std::vector<KXWebdavResource> deepest = client.ls(folders.back(), true);
    ASSERT_EQ(deepest.size(), 1u) << "the file must not vanish";
    EXPECT_EQ(deepest[0].path, file);
    EXPECT_EQ(deepest[0].size, 4u);
    const std::vector<KXWebdavResource> below = client.ls(folders[5], true);
    ASSERT_EQ(below.size(), 1u);
    EXPECT_EQ(below[0].path, folders.back());

    const std::vector<KXWebdavResource> all = client.tree(folders.front(), true);
    std::vector<std::string> paths;
    for (const KXWebdavResource& resource : all)
        paths.push_back(resource.path);
    // The tree leaves out the folder it starts from, so the expectation begins at the second
    // folder: six folders and the file. Both sides are sorted because the test does not rely on
    // the server's order.
    std::vector<std::string> expected(folders.begin() + 1, folders.end());
    expected.push_back(file);
    std::sort(paths.begin(), paths.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(paths, expected);

    KXWebdavResource metadata;
    ASSERT_TRUE(client.metadata(file, metadata));
    EXPECT_EQ(metadata.path, file);
    EXPECT_TRUE(client.exist(file));
}

}  // namespace
