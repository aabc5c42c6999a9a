// The searches against a server scripted on 127.0.0.1 that answers with texts no server of ours
// sends: the reader refuses the answer, and what is raised quotes only an excerpt of it.
#include "webdav/KXWebdavClient.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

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

std::string answerWithHrefOf(size_t bytes) {
    const std::string body =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?><D:multistatus xmlns:D=\"DAV:\"><D:response><D:href>" +
        std::string(kFolder) + std::string(bytes, 'h') +
        "/</D:href><D:propstat><D:prop><D:resourcetype><D:collection/></D:resourcetype></D:prop>"
        "<D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response></D:multistatus>";
    return "HTTP/1.1 207 Multi-Status\r\nContent-Type: application/xml; charset=utf-8\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

struct SearchCase {
    const char* name;
    std::function<void(KXWebdavClient&)> search;
};

void PrintTo(const SearchCase& c, std::ostream* out) { *out << c.name; }

class KXWebdavClientSearchTest : public ::testing::TestWithParam<SearchCase> {};

TEST_P(KXWebdavClientSearchTest, AnHrefBeyondTheTextLimitIsRefusedWithAnExcerpt) {
    const std::string answer = answerWithHrefOf(rv::xml::RVXmlSAX::kMaxTextBytes + 1);
    const ScriptedServer server([&](ScriptedServer::Connection& connection) {
        const std::string head = connection.readHead();
        connection.readBody(contentLength(head));
        connection.send(answer);
    });
    KXWebdavClient client;
    ASSERT_TRUE(client.init(server.url(), "alice", "alice-secret"));
    try {
        GetParam().search(client);
        ADD_FAILURE() << "an answer beyond the reader's limit was read";
    } catch (const rv::RVException& e) {
        EXPECT_LT(std::string(e.what()).size(), kShortMessageBytes);
    }
}

const SearchCase kSearchCases[] = {
    {"Collections", [](KXWebdavClient& client) { static_cast<void>(client.dirTree(kFolder, false)); }},
    {"ItemId", [](KXWebdavClient& client) { static_cast<void>(client.getResourcePathFromServerId("7", kFolder)); }},
};

INSTANTIATE_TEST_SUITE_P(Searches, KXWebdavClientSearchTest, ::testing::ValuesIn(kSearchCases),
                         [](const ::testing::TestParamInfo<SearchCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
