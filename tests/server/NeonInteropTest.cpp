// The test server as the product's HTTP library sees it: Digest through neon's own
// authentication, the cookie, property values as neon flattens them (the forms the client's
// expressions unwrap), TLS with the test CA, and a cut GET reported as a failure.
#include "tests/support/TestServer.h"

#include <gtest/gtest.h>

#include <ne_auth.h>
#include <ne_basic.h>
#include <ne_props.h>
#include <ne_request.h>
#include <ne_session.h>
#include <ne_socket.h>
#include <ne_ssl.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <regex>
#include <string>
#include <vector>

namespace brindle::test {
namespace {

constexpr const char* kKxNamespace = "http://kestrix.com/ns/";
// Both schemes are allowed, so the server's challenge decides which one neon uses.
constexpr int kBasicAndDigest = NE_AUTH_BASIC | NE_AUTH_DIGEST;

struct Login {
    std::string user;
    std::string password;
};

// Neon calls this for each challenge, with `attempt` counting from 0; returning 0 sends the login,
// anything else gives up. So a wrong password is sent once: the second challenge returns 1 and the
// dispatch ends in NE_AUTH. strncpy fills the rest of its range with zeros, which terminates a
// login shorter than NE_ABUFSIZ - 1.
int offerLogin(void* data, const char*, int attempt, char* user, char* password) {
    const Login* login = static_cast<const Login*>(data);
    std::strncpy(user, login->user.c_str(), NE_ABUFSIZ - 1);
    std::strncpy(password, login->password.c_str(), NE_ABUFSIZ - 1);
    return attempt;  // the first challenge only, as the client does
}

class NeonInteropTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server_.ready()) << server_.readyLine();
        ASSERT_EQ(0, ne_sock_init());
    }
    void TearDown() override {
        // Sessions go before the socket layer they use, and here rather than in the tests, so an
        // assertion that leaves a test early still releases them. A request has to be destroyed
        // before its session, which is why the tests destroy theirs themselves.
        for (ne_session* s : sessions_)
            ne_session_destroy(s);
        ne_sock_exit();
    }

    // The fixture owns the session; callers must not destroy it. `login` is kept by address for
    // offerLogin, so it has to outlive every dispatch on the session: pass a named object, not a
    // temporary. Nothing connects yet, so TLS trust can still be set on the result.
    ne_session* open(const Login& login, bool tls = false) {
        ne_session* s = ne_session_create(tls ? "https" : "http", "127.0.0.1",
                                          tls ? server_.httpsPort() : server_.httpPort());
        ne_add_server_auth(s, kBasicAndDigest, offerLogin, const_cast<Login*>(&login));
        sessions_.push_back(s);
        return s;
    }

    // The raw value of one property per href, as neon hands it over.
    std::map<std::string, std::string> values(ne_session* s, const char* path, int depth, const ne_propname& name) {
        // Neon takes a plain function pointer, so the lambda below can't capture; what it needs
        // travels through the void pointer instead.
        struct Collect {
            const ne_propname* name;
            std::map<std::string, std::string> out;
        } collect{&name, {}};
        // The entry with null names ends the list for neon.
        const ne_propname wanted[] = {name, {nullptr, nullptr}};
        const int rc = ne_simple_propfind(
            s, path, depth, wanted,
            [](void* data, const ne_uri* uri, const ne_prop_result_set* set) {
                auto* c = static_cast<Collect*>(data);
                // Null means this href came without the property. Leaving it out of the map lets
                // the callers' count() and size() checks tell which hrefs really carry it.
                const char* value = ne_propset_value(set, c->name);
                if (value != nullptr)
                    c->out[uri->path] = value;
            },
            &collect);
        // EXPECT, as ASSERT can't be used in a function that returns a value. After a failure the
        // map may be empty or partial, so callers check its size or keys before reading.
        EXPECT_EQ(NE_OK, rc) << ne_get_error(s);
        return collect.out;
    }

    TestServer server_;
    Login alice_{"alice", "alice-secret"};
    std::vector<ne_session*> sessions_;
};

TEST_F(NeonInteropTest, DigestCookieAndWrongPassword) {
    ne_session* s = open(alice_);
    ne_request* head = ne_request_create(s, "HEAD", "/webdav/");
    // One dispatch covers the challenge and the repeated request with credentials, so the status
    // read below is that of the final answer.
    ASSERT_EQ(NE_OK, ne_request_dispatch(head)) << ne_get_error(s);
    EXPECT_EQ(200, ne_get_status(head)->code);
    // The header's text belongs to the request, so `head` is destroyed only after the last look at
    // it.
    const char* cookie = ne_get_response_header(head, "Set-Cookie");
    ASSERT_NE(nullptr, cookie);
    EXPECT_NE(nullptr, std::strstr(cookie, "; Path=/; ")) << cookie;
    ne_request_destroy(head);

    const Login wrong{"alice", "wrong"};
    ne_session* refused = open(wrong);
    ne_request* probe = ne_request_create(refused, "HEAD", "/webdav/");
    EXPECT_EQ(NE_AUTH, ne_request_dispatch(probe));
    ne_request_destroy(probe);
}

TEST_F(NeonInteropTest, HrefValuesHaveTheFormTheClientUnwraps) {
    ne_session* s = open(alice_);
    // regex_match has to cover the whole value and '.' stops at a line end, so the value must hold
    // exactly two newlines, with the href element between them. The second expression is stricter:
    // it wants the xmlns attribute in just this spelling, single quotes included.
    const std::regex anyHref("\n.*<DAV:href.*>(.+)</DAV:href>\n.*");
    const std::regex defaultRoot("\n.*<DAV:href xmlns='DAV:'>(.+)</DAV:href>\n.*");
    std::smatch m;

    const auto principal = values(s, "/webdav/", NE_DEPTH_ONE, {"DAV:", "current-user-principal"});
    ASSERT_EQ(1u, principal.count("/webdav/"));
    ASSERT_TRUE(std::regex_match(principal.at("/webdav/"), m, anyHref)) << principal.at("/webdav/");
    EXPECT_EQ("/webdav/users/alice/", m[1].str());

    const auto home = values(s, "/webdav/users/alice/", NE_DEPTH_ONE,
                             {"urn:ietf:params:xml:ns:caldav", "calendar-home-set"});
    ASSERT_EQ(1u, home.count("/webdav/users/alice/"));
    ASSERT_TRUE(std::regex_match(home.at("/webdav/users/alice/"), m, anyHref));
    EXPECT_EQ("/webdav/alice/", m[1].str());

    // The search covers the whole tree below the principal, yet exactly one href may carry the
    // property.
    const auto roots = values(s, "/webdav/users/alice/", NE_DEPTH_INFINITE, {kKxNamespace, "default-files-URL"});
    ASSERT_EQ(1u, roots.size());
    ASSERT_TRUE(std::regex_match(roots.begin()->second, m, defaultRoot)) << roots.begin()->second;
    EXPECT_EQ("/webdav/alice/Documents/", m[1].str());
}

TEST_F(NeonInteropTest, AccessListHasTheAcesTheClientReads) {
    // The folder must exist before it can be shared, so the order of these two calls matters.
    ASSERT_EQ(200, server_.control("POST", "act", R"({"user": "alice", "op": "mkdir", "path": "Team"})").status);
    ASSERT_EQ(200, server_.control("POST", "act",
                                   R"({"user": "alice", "op": "share", "path": "Team", "with": "bob", "level": "write"})")
                       .status);
    ne_session* s = open(alice_);
    auto acl = values(s, "/webdav/alice/Team/", NE_DEPTH_ZERO, {"DAV:", "acl"});
    ASSERT_EQ(1u, acl.size());
    std::string text = acl.begin()->second;
    EXPECT_EQ(std::string::npos, text.find('\r'));
    // An ace spans several lines and '.' matches no line end, so the expressions below would find
    // nothing without this.
    std::replace(text.begin(), text.end(), '\n', ' ');
    // The lazy `.*?` ends at the nearest closing tag; a greedy one would take everything from the
    // first ace to the last as a single match.
    const std::regex ace("<DAV:ace>(.*?)</DAV:ace>");
    const std::regex user("<DAV:href>/webdav/users/(.*?)/</DAV:href>");
    std::map<std::string, std::string> aces;
    for (std::sregex_iterator it(text.begin(), text.end(), ace), end; it != end; ++it) {
        const std::string body = (*it)[1].str();
        std::smatch m;
        if (std::regex_search(body, m, user))
            aces[m[1].str()] = body;
    }
    ASSERT_EQ(2u, aces.size()) << text;
    // The namespace stands directly before the name in each search, so "bind-item" can't be found
    // inside "unbind-item".
    const std::string kx = kKxNamespace;
    for (const char* privilege : {"lookup", "read-content", "bind-collection", "bind-item"})
        EXPECT_NE(std::string::npos, aces["bob"].find(kx + privilege)) << privilege;
    EXPECT_NE(std::string::npos, aces["bob"].find("DAV:write-content"));
    EXPECT_NE(std::string::npos, aces["bob"].find("DAV:read-current-user-privilege-set"));
    EXPECT_EQ(std::string::npos, aces["bob"].find(kx + "unbind-item"));
    EXPECT_NE(std::string::npos, aces["alice"].find("DAV:write-acl"));
}

TEST_F(NeonInteropTest, TlsWithTheTestCaAndACutDownload) {
    ne_session* s = open(alice_, true);
    ne_ssl_certificate* ca = ne_ssl_cert_read(server_.caFile().c_str());
    ASSERT_NE(nullptr, ca);
    // This must come before the first dispatch, which makes the TLS handshake and would otherwise
    // refuse the test CA's certificate.
    ne_ssl_trust_cert(s, ca);
    ne_ssl_cert_free(ca);
    // Neon sends the body from this buffer without copying it, so it has to live until the PUT is
    // dispatched.
    const std::string content(100000, 'b');
    ne_request* put = ne_request_create(s, "PUT", "/webdav/alice/big.bin");
    ne_set_request_body_buffer(put, content.data(), content.size());
    ASSERT_EQ(NE_OK, ne_request_dispatch(put)) << ne_get_error(s);
    EXPECT_EQ(201, ne_get_status(put)->code);
    ne_request_destroy(put);
    ASSERT_EQ(200, server_.control("POST", "faults",
                                   R"({"method": "GET", "path": "big", "action": "cut", "bytes": 1000})")
                       .status);
    size_t received = 0;
    ne_request* get = ne_request_create(s, "GET", "/webdav/alice/big.bin");
    // Called once per block, so the lengths are summed; returning 0 lets the reading go on. Only
    // bodies of 2xx answers are counted.
    ne_add_response_body_reader(
        get, ne_accept_2xx,
        [](void* data, const char*, size_t length) {
            *static_cast<size_t*>(data) += length;
            return 0;
        },
        &received);
    // The 1000 bytes before the cut still reach the reader, so only the dispatch result tells a
    // cut file from a whole one.
    EXPECT_NE(NE_OK, ne_request_dispatch(get));
    EXPECT_EQ(1000u, received);
    ne_request_destroy(get);
}

}  // namespace
}  // namespace brindle::test
