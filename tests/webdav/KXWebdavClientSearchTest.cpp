// The searches against a server scripted on 127.0.0.1 that answers with texts no server of ours
// sends: the reader refuses the answer, and what is raised quotes only an excerpt of it.
#include "webdav/KXWebdavClient.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <tuple>

#include "corelib/RVException.h"
#include "corelib/xml/RVXmlSAX.h"
#include "tests/support/ScriptedServer.h"

namespace {

using brindle::test::ScriptedServer;

constexpr const char* kFolder = "/webdav/alice/dir/";
// Far more than any excerpt; far less than the text the server sent.
constexpr size_t kShortMessageBytes = 4096;

size_t contentLength(const std::string& head) {
    const std::string name = "Content-Length: ";
    const size_t at = head.find(name);
    return at == std::string::npos ? 0 : std::stoul(head.substr(at + name.size()));
}

// A search answer of one collection whose href or owner is `bytes` bytes long.
std::string answerWithTextOf(size_t bytes, bool inHref) {
    const std::string href = std::string(kFolder) + (inHref ? std::string(bytes, 'h') + "/" : "");
    const std::string owner = inHref ? "alice" : std::string(bytes, 'o');
    const std::string body =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?><D:multistatus xmlns:D=\"DAV:\" "
        "xmlns:KX=\"http://kestrix.com/ns/\"><D:response><D:href>" +
        href +
        "</D:href><D:propstat><D:prop><D:resourcetype><D:collection/></D:resourcetype>"
        "<KX:collectionid>7</KX:collectionid><KX:collectionowner>" +
        owner +
        "</KX:collectionowner></D:prop>"
        "<D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response></D:multistatus>";
    return "HTTP/1.1 207 Multi-Status\r\nContent-Type: application/xml; charset=utf-8\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

struct SearchCase {
    const char* name;
    std::function<void(KXWebdavClient&)> search;
};

// Where the long text stands: the href has a length limit of its own in the reader of hrefs, the
// owner none but the reader's limit on every text.
struct PlaceCase {
    const char* name;
    bool inHref;
};

void PrintTo(const SearchCase& c, std::ostream* out) { *out << c.name; }
void PrintTo(const PlaceCase& c, std::ostream* out) { *out << c.name; }

class KXWebdavClientSearchTest : public ::testing::TestWithParam<std::tuple<SearchCase, PlaceCase>> {};

TEST_P(KXWebdavClientSearchTest, ATextBeyondTheLimitIsRefusedWithAnExcerpt) {
    const auto& [search, place] = GetParam();
    const std::string answer = answerWithTextOf(rv::xml::RVXmlSAX::kMaxTextBytes + 1, place.inHref);
    const ScriptedServer server([&](ScriptedServer::Connection& connection) {
        const std::string head = connection.readHead();
        connection.readBody(contentLength(head));
        connection.send(answer);
    });
    KXWebdavClient client;
    ASSERT_TRUE(client.init(server.url(), "alice", "alice-secret"));
    try {
        search.search(client);
        ADD_FAILURE() << "an answer beyond the reader's limit was read";
    } catch (const rv::RVException& e) {
        EXPECT_LT(std::string(e.what()).size(), kShortMessageBytes);
    }
}

const SearchCase kSearchCases[] = {
    {"Collections", [](KXWebdavClient& client) { static_cast<void>(client.dirTree(kFolder, false)); }},
    {"ItemId", [](KXWebdavClient& client) { static_cast<void>(client.getResourcePathFromServerId("7", kFolder)); }},
};

const PlaceCase kPlaces[] = {
    {"Href", true},
    {"Owner", false},
};

INSTANTIATE_TEST_SUITE_P(Searches, KXWebdavClientSearchTest,
                         ::testing::Combine(::testing::ValuesIn(kSearchCases), ::testing::ValuesIn(kPlaces)),
                         [](const ::testing::TestParamInfo<std::tuple<SearchCase, PlaceCase>>& info) {
                             return std::string(std::get<0>(info.param).name) + std::get<1>(info.param).name;
                         });

}  // namespace
