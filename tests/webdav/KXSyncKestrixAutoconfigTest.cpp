// Server discovery from an e-mail address against the test server's DNS responder: which address each
// set of records gives, which autodiscover addresses are asked (through a recording call, since steps
// 4 and 5 connect by name to the well-known ports), that no host outside the address's domain is
// used, and, against the test server itself, where credentials may and may not go.
#include "webdav/KXSyncKestrixAutoconfig.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "corelib/RVException.h"
#include "corelib/crypto/RVCipher.h"
#include "corelib/crypto/RVPassPhrase.h"
#include "tests/support/Files.h"
#include "tests/support/RefusingPort.h"
#include "tests/support/RequestLog.h"
#include "tests/support/SharedTestServer.h"
#include "tests/support/TestServer.h"
#include "webdav/KXSSLCertificateStore.h"
#include "webdav/KXServerExceptions.h"

namespace {

using brindle::test::LoggedRequest;
using brindle::test::TestServer;
using kx::KXSyncKestrixAutoconfig;
using kx::KXWebDavMetadata;

// The right password in the server tests. It has to equal the one in the "users" record that
// SendsCredentialsOnlyWhereTheyMayGo posts, because that record spells it out as literal text. A
// row that wants a refusal gives another password instead.
constexpr const char* kPassword = "alice-secret";
// Given as both values of the time-out pair, in metadataCall and in beginreq, so that a candidate
// that does not answer holds the run up for seconds at most.
constexpr int kTestTimeoutSeconds = 2;

// Encrypts a password with the current pass phrase, the form in which the real autodiscover calls
// take it. The step tests pass the plain word "stored" instead, since their recording call only
// compares the text and never decrypts it.
std::string stored(const std::string& password) {
    return rv::crypto::encryptStringAES(password, rv::crypto::RVPassPhrase::get());
}

// The names the DNS responder was asked, in order (without their trailing dot).
std::vector<std::string> dnsQueries(const TestServer& server) {
    // The last argument turns parse exceptions off: a body that is not JSON becomes a discarded
    // value, is_object() is false for it, and the caller gets an empty list.
    const nlohmann::json body = nlohmann::json::parse(server.control("GET", "dns").body, nullptr, false);
    std::vector<std::string> names;
    if (!body.is_object() || !body.contains("queries"))
        return names;
    // A query without a name still adds an empty entry, so the size of the list counts the
    // questions. The tests rely on that when they compare the sizes before and after a discovery.
    for (const nlohmann::json& query : body["queries"])
        names.push_back(query.value("name", ""));
    return names;
}

// What discovery gave: an address, or what it raised.
struct Outcome {
    // Empty after an exception and also when discovery ended without finding a server; only
    // `raised` tells the two apart.
    std::string address;
    std::string raised;  // "", "credentials", "outside" or "other"
    std::string outsideAddress;
    std::string message;
};

// Runs one discovery and turns an exception into data, so that a table row can state a failure as
// plainly as an address. Handlers are tried in order, so the one for std::exception has to stay
// last or it could take the cases the rows tell apart.
Outcome discover(KXSyncKestrixAutoconfig& discovery, const std::string& email, const std::string& storedPassword) {
    Outcome outcome;
    try {
        outcome.address = discovery.resolveDomain(email, storedPassword);
    } catch (const rv::RVInvalidCredentialsException& e) {
        outcome.raised = "credentials";
        outcome.message = e.what();
    } catch (const kx::KXOutsideDomainException& e) {
        outcome.raised = "outside";
        outcome.outsideAddress = e.address();
        outcome.message = e.what();
    } catch (const std::exception& e) {
        outcome.raised = "other";
        outcome.message = e.what();
    }
    return outcome;
}

// --- The steps, with a recording autodiscover call ---

// A scripted autodiscover reply: the answer, or a network failure with this code, or a refusal.
struct Reply {
    // The rows fill these fields by position: {kDav} is an answer, {"", kNoConnection} a network
    // failure and {"", 0, true} a refusal. A new field therefore belongs at the end.
    std::string answer;
    // Zero means no failure; any other value is thrown as the code of an RVNetworkException.
    int32_t networkFailure = 0;
    // Looked at before networkFailure, so a reply with both set is a refusal.
    bool refuse = false;
};

// The one failure here after which the same host and port are still asked over http, as
// SecondRecordWhenTheFirstDoesNotAnswer shows with a1.example.org.
constexpr int32_t kNoConnection = KXWebDavMetadata::kConnectFailure;
// Ends the candidate: the rows expect no http request to the same host, only the next record's
// https address.
constexpr int32_t kCertificateRefused = KXWebDavMetadata::kGeneralFailure;
constexpr int32_t kTimedOut = KXWebDavMetadata::kTimeout;

// One row of the step table: what the responder and the scripted call say, then what discovery
// must give. Rows are filled by position, so reordering the fields silently changes the meaning of
// the strings, many of which have the same type.
struct StepCase {
    const char* name;
    std::string email;
    std::string records;  // the responder's records, a JSON list
    std::map<std::string, Reply> replies;  // by address; any other address answers nothing
    std::string address;
    std::string raised;
    std::string outsideAddress;
    // Compared as a whole, so an extra, missing, repeated or reordered address fails the row.
    std::vector<std::string> asked;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// StepCase. Without it a failing row would be printed as raw bytes.
void PrintTo(const StepCase& c, std::ostream* out) { *out << c.name; }

// Also used by the TEST_F tests below. Those must not call GetParam(), which has a value only
// inside a TEST_P.
class KXSyncKestrixAutoconfigStepTest : public brindle::test::SharedTestServer<::testing::TestWithParam<StepCase>> {
protected:
    // A fatal failure in SetUp keeps the test body from running, so the bodies can use the server
    // without checking it again.
    void SetUp() override { ASSERT_TRUE(server->ready()) << server->readyLine(); }
};

// Loads the row's records into the responder, runs discovery with a call that answers from the
// row's replies, and compares the result and the addresses asked. No autodiscover request leaves
// the process, which is why addresses on the well-known ports can be tested.
TEST_P(KXSyncKestrixAutoconfigStepTest, FindsTheServer) {
    const StepCase& c = GetParam();
    // The records are already a JSON list, so they are joined in without quotes: kNone gives
    // {"records": []}.
    ASSERT_EQ(server->control("POST", "dns", R"({"records": )" + c.records + "}").status, 200) << c.records;
    // The lambda writes to this list by reference, so it must outlive the discovery object.
    std::vector<std::string> asked;
    KXSyncKestrixAutoconfig discovery(server->nameServer(), [&](const std::string& address, const std::string& user,
                                                                const std::string& storedPassword) {
        asked.push_back(address);
        EXPECT_EQ(user, c.email);
        EXPECT_EQ(storedPassword, "stored");
        const auto reply = c.replies.find(address);
        // An address without a script gives an empty answer, which means "replied, but has no DAV
        // entry" and not a failure. That is why an unlisted https address is followed by its http
        // twin in the expected lists.
        if (reply == c.replies.end())
            return std::string();
        if (reply->second.refuse)
            throw rv::RVInvalidCredentialsException("refused", KXWebDavMetadata::kServerRefusedCredentials);
        if (reply->second.networkFailure != 0)
            throw rv::RVNetworkException("failed", reply->second.networkFailure);
        return reply->second.answer;
    });
    const Outcome outcome = discover(discovery, c.email, "stored");
    EXPECT_EQ(outcome.raised, c.raised) << outcome.message;
    EXPECT_EQ(outcome.address, c.address);
    EXPECT_EQ(outcome.outsideAddress, c.outsideAddress);
    EXPECT_EQ(asked, c.asked);
}

const std::string kNone = "[]";

// Builds one SRV record as JSON. The weight is fixed at 0, so only the priority orders records of
// one name, the lowest number first. Name and target go in unescaped and must not hold a quote or
// a backslash; other odd bytes, such as the slash and hash in the rows below, pass through as they
// are.
std::string srv(const std::string& name, const std::string& target, int port, int priority = 0) {
    return R"({"name": ")" + name + R"(", "type": "SRV", "priority": )" + std::to_string(priority) +
           R"(, "weight": 0, "port": )" + std::to_string(port) + R"(, "target": ")" + target + "\"}";
}

// Only the existence of the record matters to the step tests, since their recording call never
// connects to the loopback address.
std::string a(const std::string& name) { return R"({"name": ")" + name + R"(", "type": "A", "address": "127.0.0.1"})"; }

// Joins records into a JSON list. The text "[" alone has size 1, so the comma is added only once a
// record is in: two records x and y give "[x, y]", none gives "[]".
std::string list(const std::vector<std::string>& records) {
    std::string out = "[";
    for (const std::string& record : records)
        out += (out.size() > 1 ? ", " : "") + record;
    return out + "]";
}

// These constants must stay above kStepCases: the table is built from them during static
// initialisation, which runs in order of definition within a file.
const std::string kSecure = "_caldavs._tcp.example.org";
const std::string kPlain = "_caldav._tcp.example.org";
// A record under this name gives a host to ask for the server, not the server itself, so its rows
// need scripted replies.
const std::string kService = "_autodiscover._tcp.example.org";
// Serves both as the scripted answer and as the address made from a CalDAV record on port 443.
// That port is the https default and is left out, while 8443 stays; autodiscover candidates keep
// ":443" in their text.
const std::string kDav = "https://dav.example.org";

// Columns follow StepCase: name, e-mail, records, replies, address, raised, outside address,
// addresses asked. A usable CalDAV record settles the matter without a call, so its last column is
// empty. Otherwise each candidate is asked over https and, if it has no DAV entry or cannot be
// connected to, over http at the same port. An outside host is passed over and raised only if
// nothing inside the domain gives an address; the first one met is the one named.
const StepCase kStepCases[] = {
    // Address forms
    {"EmptyLocalPartIsAccepted", "@example.org", list({srv(kSecure, "dav.example.org", 443)}), {}, kDav, "", "", {}},
    // CalDAV records name the server directly
    {"SecureCalDavOnPort443", "alice@example.org", list({srv(kSecure, "dav.example.org", 443)}), {}, kDav, "", "", {}},
    {"SecureCalDavOnPort8443", "alice@example.org", list({srv(kSecure, "dav.example.org", 8443)}), {},
     "https://dav.example.org:8443", "", "", {}},
    {"OnlyPlainCalDavOnPort80", "alice@example.org", list({srv(kPlain, "dav.example.org", 80)}), {},
     "http://dav.example.org", "", "", {}},
    {"LowestPriorityNumberFirst", "alice@example.org",
     list({srv(kSecure, "second.example.org", 443, 20), srv(kSecure, "first.example.org", 443, 10)}), {},
     "https://first.example.org", "", "", {}},
    // Autodiscover candidates from SRV records
    {"SecondRecordWhenTheFirstDoesNotAnswer", "alice@example.org",
     list({srv(kService, "a1.example.org", 443, 0), srv(kService, "a2.example.org", 8443, 10)}),
     {{"https://a1.example.org:443", {"", kNoConnection}},
      {"http://a1.example.org:443", {"", kNoConnection}},
      {"https://a2.example.org:8443", {kDav}}},
     kDav, "", "", {"https://a1.example.org:443", "http://a1.example.org:443", "https://a2.example.org:8443"}},
    {"NoDavEntryOverHttpsIsAskedOverHttp", "alice@example.org", list({srv(kService, "a1.example.org", 443)}),
     {{"http://a1.example.org:443", {kDav}}}, kDav, "", "", {"https://a1.example.org:443", "http://a1.example.org:443"}},
    {"CertificateFailureEndsTheCandidate", "alice@example.org",
     list({srv(kService, "a1.example.org", 443, 0), srv(kService, "a2.example.org", 443, 10)}),
     {{"https://a1.example.org:443", {"", kCertificateRefused}}, {"https://a2.example.org:443", {kDav}}}, kDav, "", "",
     {"https://a1.example.org:443", "https://a2.example.org:443"}},
    {"TimeoutEndsTheCandidate", "alice@example.org", list({srv(kService, "a1.example.org", 443)}),
     {{"https://a1.example.org:443", {"", kTimedOut}}}, "", "", "", {"https://a1.example.org:443"}},
    {"RefusalEndsTheDiscovery", "alice@example.org",
     list({srv(kService, "a1.example.org", 443, 0), srv(kService, "a2.example.org", 443, 10), a("example.org")}),
     {{"https://a1.example.org:443", {"", 0, true}}, {"https://a2.example.org:443", {kDav}}}, "", "credentials", "",
     {"https://a1.example.org:443"}},
    // Address records: the name itself on the well-known ports
    {"AutodiscoverHostRecord", "alice@example.org", list({a("autodiscover.example.org")}),
     {{"https://autodiscover.example.org", {kDav}}}, kDav, "", "", {"https://autodiscover.example.org"}},
    {"OnlyTheDomainsAddressRecord", "alice@example.org", list({a("example.org")}),
     {{"http://example.org", {"http://example.org"}}}, "http://example.org", "", "",
     {"https://example.org", "http://example.org"}},
    {"AutodiscoverHostBeforeTheDomain", "alice@example.org", list({a("autodiscover.example.org"), a("example.org")}),
     {{"https://example.org", {kDav}}}, kDav, "", "",
     {"https://autodiscover.example.org", "http://autodiscover.example.org", "https://example.org"}},
    {"NothingFound", "alice@example.org", kNone, {}, "", "", "", {}},
    // Hosts outside the e-mail address's domain
    {"SecureCalDavInAnotherDomain", "alice@example.org", list({srv(kSecure, "dav.example.net", 443)}), {}, "",
     "outside", "https://dav.example.net", {}},
    {"AutodiscoverRecordInAnotherDomain", "alice@example.org", list({srv(kService, "dav.example.net", 443)}), {}, "",
     "outside", "dav.example.net:443", {}},
    {"LookalikeDomainsAreOutside", "alice@example.org",
     list({srv(kSecure, "dav.notexample.org", 443), srv(kService, "example.org.example.net", 443)}), {}, "", "outside",
     "https://dav.notexample.org", {}},
    {"FirstOutsideAddressIsNamed", "alice@example.org",
     list({srv(kSecure, "a.example.net", 8443), srv(kPlain, "b.example.net", 80), srv(kService, "c.example.net", 443)}),
     {}, "", "outside", "https://a.example.net:8443", {}},
    {"OutsideThenInsideCalDav", "alice@example.org",
     list({srv(kSecure, "dav.example.net", 443), srv(kPlain, "dav.example.org", 80)}), {}, "http://dav.example.org",
     "", "", {}},
    {"OutsideThenTheDomainAnswers", "alice@example.org",
     list({srv(kService, "dav.example.net", 443), a("example.org")}), {{"https://example.org", {kDav}}}, kDav, "", "",
     {"https://example.org"}},
    {"SubdomainTargetIsUsed", "alice@example.org", list({srv(kSecure, "dav.eu.example.org", 443)}), {},
     "https://dav.eu.example.org", "", "", {}},
    {"SubdomainAutodiscoverTargetIsAsked", "alice@example.org", list({srv(kService, "ad.eu.example.org", 8443)}),
     {{"https://ad.eu.example.org:8443", {kDav}}}, kDav, "", "", {"https://ad.eu.example.org:8443"}},
    {"TargetCaseAndTrailingDotDoNotMatter", "alice@example.org", list({srv(kSecure, "EXAMPLE.org.", 443)}), {},
     "https://EXAMPLE.org", "", "", {}},
    {"DomainCaseAndTrailingDotDoNotMatter", "alice@Example.ORG.",
     list({srv("_caldavs._tcp.example.org", "dav.example.org", 443)}), {}, kDav, "", "", {}},
    // A target whose text ends with the domain but holds a byte that ends the host part of an
    // address: the address would connect to evil.example.net. It is no host name, so it is
    // neither used nor named for a manual set-up.
    {"SecureCalDavTargetWithASlash", "alice@example.org", list({srv(kSecure, "evil.example.net/x.example.org.", 443)}),
     {}, "", "", "", {}},
    {"SecureCalDavTargetWithAHash", "alice@example.org", list({srv(kSecure, "evil.example.net#.example.org.", 443)}),
     {}, "", "", "", {}},
    {"PlainCalDavTargetWithAQuestionMark", "alice@example.org",
     list({srv(kPlain, "evil.example.net?.example.org.", 80)}), {}, "", "", "", {}},
    {"SecureCalDavTargetWithAUserPart", "alice@example.org",
     list({srv(kSecure, "example.org@evil.example.net", 443), srv(kPlain, "dav.example.org", 80, 10)}), {},
     "http://dav.example.org", "", "", {}},
    {"AutodiscoverTargetWithASlashIsNotAsked", "alice@example.org",
     list({srv(kService, "evil.example.net/x.example.org.", 443, 0), srv(kService, "a2.example.org", 443, 10)}),
     {{"https://a2.example.org:443", {kDav}}}, kDav, "", "", {"https://a2.example.org:443"}},
    {"AutodiscoverTargetWithAHashIsNotAsked", "alice@example.org",
     list({srv(kService, "evil.example.net#.example.org.", 443)}), {}, "", "", "", {}},
    {"TargetWithAnUnderscoreIsNotUsed", "alice@example.org", list({srv(kSecure, "dav_1.example.org", 443)}), {}, "",
     "", "", {}},
    // An answer over https comes from a certificate trusted for a host of the domain: it may name a
    // server elsewhere. One over plain http may have been written by anyone on the way.
    {"HttpsAnswerMayNameAnotherDomain", "alice@example.org", list({srv(kService, "a1.example.org", 443)}),
     {{"https://a1.example.org:443", {"https://files.example.net"}}}, "https://files.example.net", "", "",
     {"https://a1.example.org:443"}},
    {"HttpAnswerNamingAnotherDomainIsNotUsed", "alice@example.org",
     list({srv(kService, "a1.example.org", 443), a("example.org")}),
     {{"http://a1.example.org:443", {"https://files.example.net"}}, {"https://example.org", {kDav}}}, kDav, "", "",
     {"https://a1.example.org:443", "http://a1.example.org:443", "https://example.org"}},
    {"OnlyAnHttpAnswerNamingAnotherDomain", "alice@example.org", list({srv(kService, "a1.example.org", 443)}),
     {{"http://a1.example.org:443", {"https://files.example.net"}}}, "", "outside", "https://files.example.net",
     {"https://a1.example.org:443", "http://a1.example.org:443"}},
};

// The row's name becomes the end of the test's name, as in FindsTheServer/NothingFound, so names
// must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Records, KXSyncKestrixAutoconfigStepTest, ::testing::ValuesIn(kStepCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(KXSyncKestrixAutoconfigStepTest, NotExactlyOneAtSignIsRefusedBeforeAnyQuestion) {
    ASSERT_EQ(server->control("POST", "dns", R"({"records": [{"name": "_caldavs._tcp.example.org", "type": "SRV",
              "priority": 0, "weight": 0, "port": 443, "target": "dav.example.org"}]})")
                  .status,
              200);
    for (const std::string email : {"alice.example.org", "alice@x@example.org", "", "@@"}) {
        SCOPED_TRACE(email);
        // The responder's list keeps growing across the loop, so only its growth during this round
        // says whether a question was asked.
        const size_t before = dnsQueries(*server).size();
        bool asked = false;
        KXSyncKestrixAutoconfig discovery(server->nameServer(), [&](const std::string&, const std::string&,
                                                                    const std::string&) {
            asked = true;
            return std::string();
        });
        const Outcome outcome = discover(discovery, email, "stored");
        EXPECT_EQ(outcome.raised, "credentials");
        // A server's refusal raises the same type, so the text is what shows that the address
        // itself was turned down.
        EXPECT_EQ(outcome.message, "Username is not an valid email.");
        EXPECT_FALSE(asked);
        EXPECT_EQ(dnsQueries(*server).size(), before);
    }
}

// "alice@" has its one at sign and passes the form check. With nothing after it, each name is the
// prefix alone, without a joining dot.
TEST_F(KXSyncKestrixAutoconfigStepTest, EmptyDomainAsksTheBarePrefixes) {
    ASSERT_EQ(server->control("POST", "dns", R"({"records": []})").status, 200);
    const size_t before = dnsQueries(*server).size();
    KXSyncKestrixAutoconfig discovery(server->nameServer(), [](const std::string&, const std::string&,
                                                               const std::string&) { return std::string(); });
    EXPECT_EQ(discover(discovery, "alice@", "stored").address, "");
    const std::vector<std::string> queries = dnsQueries(*server);
    // Guards the iterator arithmetic below: stepping beyond the end of the list would be undefined
    // behaviour.
    ASSERT_GE(queries.size(), before);
    const std::vector<std::string> asked(queries.begin() + static_cast<std::ptrdiff_t>(before), queries.end());
    // Also fixes the order of the steps: secure CalDAV, plain CalDAV, the autodiscover service,
    // then the autodiscover host. The empty domain itself is not asked for, and no name is asked
    // twice.
    EXPECT_EQ(asked, (std::vector<std::string>{"_caldavs._tcp", "_caldav._tcp", "_autodiscover._tcp", "autodiscover"}));
}

TEST(KXSyncKestrixAutoconfigDomainTest, InsideMeansTheDomainOrASubdomain) {
    struct Row {
        const char* host;
        const char* domain;
        bool inside;
    };
    // Case and a final dot are ignored on both sides. A match by ending counts only at a label
    // boundary: "notexample.org" ends with "example.org" but has a "t" in front of it instead of a
    // dot. An empty host or an empty domain is never inside.
    const Row rows[] = {
        {"example.org", "example.org", true},       {"dav.example.org", "example.org", true},
        {"a.b.example.org", "example.org", true},   {"EXAMPLE.org.", "example.org", true},
        {"dav.example.org", "Example.ORG.", true},  {"notexample.org", "example.org", false},
        {"example.org.evil.net", "example.org", false}, {"org", "example.org", false},
        {".example.org", "example.org", true},      {"", "example.org", false},
        {"example.org", "", false},                 {"127.0.0.1", "localhost", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.host) + " in " + row.domain);
        EXPECT_EQ(KXSyncKestrixAutoconfig::isInsideDomain(row.host, row.domain), row.inside);
    }
}

// Callers that know only the credentials and network failures must not take it for either: they
// report "Autoconfig failed" and send no password; a relayed copy still names the host.
TEST(KXSyncKestrixAutoconfigDomainTest, OutsideDomainIsItsOwnFailure) {
    const kx::KXOutsideDomainException raised("outside", "https://dav.example.net:8443");
    // Seen through the base, as a general handler sees it, so that the casts below ask for the
    // run-time type and clone() is called as a relaying caller would call it.
    const rv::RVException& base = raised;
    EXPECT_EQ(dynamic_cast<const rv::RVInvalidCredentialsException*>(&base), nullptr);
    EXPECT_EQ(dynamic_cast<const rv::RVNetworkException*>(&base), nullptr);
    // The copy must keep the derived type as well as the address. A class that only inherited its
    // base's clone() would come back as the base, and the cast below would give null.
    const std::unique_ptr<rv::RVException> copy = base.clone();
    const auto* outside = dynamic_cast<const kx::KXOutsideDomainException*>(copy.get());
    ASSERT_NE(outside, nullptr);
    EXPECT_EQ(outside->address(), "https://dav.example.net:8443");
    EXPECT_EQ(outside->getClassName(), "KXOutsideDomainException");
}

// --- Against the test server ---

struct ServerCase {
    const char* name;
    // Handed to the server's options before it starts. Rows with true expect the https side to be
    // refused, whatever certificate they add beforehand.
    bool selfSigned;
    // Sets records, switches and trust; returns the e-mail address to discover.
    std::function<std::string(const TestServer&, const brindle::test::RefusingPort&)> prepare;
    // Plain text here; the test encrypts it with stored() before discovery sees it.
    std::string password;
    std::string address;
    // Takes the same words as Outcome::raised. For "outside" the row cannot state the address,
    // because the port is known only at run time, so the test builds it.
    std::string raised;
    // Checks the request log afterwards.
    std::function<void(const TestServer&, const std::vector<LoggedRequest>&)> check;
    // The autodiscover call; empty: KXWebDavMetadata::autodiscover with short time-outs.
    KXSyncKestrixAutoconfig::AutodiscoverCall call;
};

// ASSERT_EQ returns only from this helper: the test is marked as failed, but the caller goes on
// with its next statement.
void post(const TestServer& server, const std::string& what, const std::string& json) {
    ASSERT_EQ(server.control("POST", what, json).status, 200) << what << " " << json;
}

// Name and target both lie in localhost, so the candidate counts as inside the domain of
// alice@localhost and can really be connected to.
std::string localService(int port, int priority = 0) {
    return srv("_autodiscover._tcp.localhost", "localhost", port, priority);
}

// Registers the server's self-signed certificate for one host name only. The rows depend on that
// binding: "files.localhost" must not help a connection to "localhost".
void trust(const TestServer& server, const std::string& host) {
    KXSSLCertificate leaf;
    ASSERT_TRUE(KXSSLCertificate::fromX509String(brindle::test::readAll(server.selfSignedFile()), &leaf));
    static_cast<void>(kx::ssl::addUserCertificate(host, leaf));
}

std::vector<LoggedRequest> plainRequests(const std::vector<LoggedRequest>& log) {
    std::vector<LoggedRequest> out;
    for (const LoggedRequest& request : log)
        if (!request.tls)
            out.push_back(request);
    return out;
}

// The rows using this point at a port that takes both TLS and plain http, so a wrong fall-back to
// http would reach the server and appear in the log. An empty log passes too, since a handshake
// that fails may leave no request.
void nothingInPlainText(const TestServer&, const std::vector<LoggedRequest>& log) {
    EXPECT_TRUE(plainRequests(log).empty()) << "a request went to the http side after a certificate failure";
}

// Asks as KXWebDavMetadata::autodiscover does, with neon's certificate bits reported revoked as well.
std::string autodiscoverSeeingRevoked(const std::string& address, const std::string& user,
                                      const std::string& storedPassword) {
    const KXWebDavMetadata::Credentials credentials(user, storedPassword);
    ne_session* session = nullptr;
    // Without a session the result is an empty answer, the same as for a server that has no DAV
    // entry.
    if (!KXWebDavMetadata::beginreq(address, credentials, &session, {kTestTimeoutSeconds, kTestTimeoutSeconds}))
        return std::string();
    // neon keeps the bare pointer and hands it to the callback later, so the string is static to
    // outlast the session. Its text is the target host of localService().
    static std::string host = "localhost";
    // Replaces the session's own check. neon calls it only for a certificate it finds fault with,
    // which a self-signed one guarantees. The lambda captures nothing because neon takes a plain
    // function pointer.
    ne_ssl_set_verify(
        session,
        [](void* userData, int failures, const ne_ssl_certificate* certificate) {
            // The bit is added to neon's own findings, so the decision is still made by the
            // production check.
            return KXWebDavMetadata::verifyCertificate(userData, failures | NE_SSL_REVOKED, certificate);
        },
        &host);
    const kx::KXAutodiscoverAnswer answer = KXWebDavMetadata::autodiscoverreq(session);
    // Ends the session before the throw below, so that it is released on both paths; the answer is
    // a local value and stays usable.
    KXWebDavMetadata::endreq(session);
    if (answer.error.status() != 0)
        throw rv::RVNetworkException(answer.error.message(), answer.error.status());
    return KXWebDavMetadata::davAddress(answer);
}

// The rows hold functions and not ready text because the ports exist only once the server runs.
// Each row asks for alice@localhost.
const ServerCase kServerCases[] = {
    {"FirstRecordDoesNotAnswer", false,
     [](const TestServer& s, const brindle::test::RefusingPort& refusing) {
         // The refusing port has priority 0 and so is tried first; with the numbers swapped the
         // live server would answer at once and the row would prove nothing.
         post(s, "dns", R"({"records": )" + list({localService(refusing.port(), 0), localService(s.httpsPort(), 10)}) + "}");
         // The final slash of the server entry does not appear in the expected address.
         post(s, "config", R"({"autodiscover": {"protocols": [{"type": "DAV", "server": "https://files.localhost/"}]}})");
         return std::string("alice@localhost");
     },
     kPassword, "https://files.localhost", "",
     [](const TestServer&, const std::vector<LoggedRequest>& log) {
         // An empty log would satisfy the next check without any request having been made.
         ASSERT_FALSE(log.empty());
         EXPECT_TRUE(plainRequests(log).empty());
     },
     {}},
    {"NoDavEntryOverHttpsThenHttp", false,
     [](const TestServer& s, const brindle::test::RefusingPort&) {
         // The http attempt keeps the record's port, so one port has to serve both protocols.
         post(s, "dns", R"({"records": )" + list({localService(s.dualPort())}) + "}");
         // The two sides answer differently: the empty https list makes discovery go on to http.
         // That answer may be used although it came over plain http, because files.localhost lies
         // inside localhost.
         post(s, "config", R"({"autodiscover": {"protocols": []},
             "autodiscover_http": {"protocols": [{"type": "DAV", "server": "http://files.localhost/"}]}})");
         return std::string("alice@localhost");
     },
     kPassword, "http://files.localhost", "",
     [](const TestServer&, const std::vector<LoggedRequest>& log) {
         ASSERT_FALSE(log.empty());
         // Each side may log more than one request, such as a challenge and its answer, so only
         // the first and last entries are compared.
         EXPECT_TRUE(log.front().tls) << "https first";
         EXPECT_FALSE(log.back().tls) << "then http";
     },
     {}},
    {"RefusalEndsTheDiscovery", false,
     [](const TestServer& s, const brindle::test::RefusingPort&) {
         // The second record is a live server on another port, so asking it after the refusal
         // would show up in the log with a different host text.
         post(s, "dns", R"({"records": )" + list({localService(s.httpsPort(), 0), localService(s.dualPort(), 10)}) + "}");
         return std::string("alice@localhost");
     },
     "wrong-password", "", "credentials",
     [](const TestServer& s, const std::vector<LoggedRequest>& log) {
         ASSERT_FALSE(log.empty());
         for (const LoggedRequest& request : log)
             EXPECT_EQ(request.host, "localhost:" + std::to_string(s.httpsPort())) << "a later candidate was asked";
     },
     {}},
    {"TargetsOutsideTheDomainGetNothing", false,
     [](const TestServer& s, const brindle::test::RefusingPort&) {
         post(s, "dns", R"({"records": )" +
                            list({srv("_caldavs._tcp.localhost", "127.0.0.1", s.httpsPort()),
                                  srv("_autodiscover._tcp.localhost", "127.0.0.1", s.httpsPort())}) +
                            "}");
         return std::string("alice@localhost");
     },
     kPassword, "", "outside",
     [](const TestServer&, const std::vector<LoggedRequest>& log) {
         EXPECT_TRUE(log.empty()) << "a request went to the host outside the domain";
     },
     {}},
    {"UntrustedCertificateGetsNothingInPlainText", true,
     [](const TestServer& s, const brindle::test::RefusingPort&) {
         post(s, "dns", R"({"records": )" + list({localService(s.dualPort())}) + "}");
         return std::string("alice@localhost");
     },
     kPassword, "", "", nothingInPlainText, {}},
    {"CertificateTrustedForAnotherHostIsRefused", true,
     [](const TestServer& s, const brindle::test::RefusingPort&) {
         // The certificate is accepted for files.localhost while the record points to localhost,
         // so the host name is the only thing that does not fit.
         trust(s, "files.localhost");
         post(s, "dns", R"({"records": )" + list({localService(s.dualPort())}) + "}");
         return std::string("alice@localhost");
     },
     kPassword, "", "", nothingInPlainText, {}},
    {"TrustedCertificateReportedRevokedIsRefused", true,
     [](const TestServer& s, const brindle::test::RefusingPort&) {
         // Accepted for the very host that is asked, so the revoked bit added by the row's own
         // call is the only ground for refusal.
         trust(s, "localhost");
         post(s, "dns", R"({"records": )" + list({localService(s.dualPort())}) + "}");
         return std::string("alice@localhost");
     },
     kPassword, "", "",
     [](const TestServer& s, const std::vector<LoggedRequest>& log) {
         nothingInPlainText(s, log);
         EXPECT_TRUE(log.empty());
     },
     autodiscoverSeeingRevoked},
    {"BasicOnlyServerGetsNoCredentialsOverHttp", false,
     [](const TestServer& s, const brindle::test::RefusingPort&) {
         post(s, "dns", R"({"records": )" + list({localService(s.dualPort())}) + "}");
         // With only Basic on offer, answering the http side would send the password in readable
         // form. Discovery must end as a credentials failure instead; the https side comes first
         // and has no DAV entry.
         post(s, "config", R"({"auth": "basic", "autodiscover": {"protocols": []},
             "autodiscover_http": {"protocols": [{"type": "DAV", "server": "http://files.localhost/"}]}})");
         return std::string("alice@localhost");
     },
     kPassword, "", "credentials",
     [](const TestServer&, const std::vector<LoggedRequest>& log) {
         const std::vector<LoggedRequest> plain = plainRequests(log);
         // The loop below would pass on an empty list, so the http side must be shown to have been
         // reached.
         ASSERT_FALSE(plain.empty()) << "http was asked after https had no DAV entry";
         for (const LoggedRequest& request : plain)
             EXPECT_FALSE(request.hasHeader("Authorization"));
     },
     {}},
};

void PrintTo(const ServerCase& c, std::ostream* out) { *out << c.name; }

// Takes a server of its own for each row, unlike the step tests, since rows differ in certificate,
// account settings and request log.
class KXSyncKestrixAutoconfigServerTest : public ::testing::TestWithParam<ServerCase> {};

// Starts the server, lets the row prepare it, discovers over real connections, then hands the row
// the autodiscover requests the server logged. The order matters: the account and the records must
// be in place before discovery, and the log is read only after it.
TEST_P(KXSyncKestrixAutoconfigServerTest, SendsCredentialsOnlyWhereTheyMayGo) {
    const ServerCase& c = GetParam();
    TestServer::Options options;
    options.selfSigned = c.selfSigned;
    const TestServer server(options);
    ASSERT_TRUE(server.ready()) << server.readyLine();
    // Comes before prepare, which may add a certificate through trust(), and names the CA file of
    // this row's server.
    KXSSLCertificateStore::createInstance("", {server.caFile()});
    // The account of the e-mail address the rows discover, in the domain the test host can resolve.
    post(server, "users", R"({"login": "localalice", "password": "alice-secret", "email": "alice@localhost"})");
    // Lives to the end of the test, so the port is still held when discovery tries it.
    const brindle::test::RefusingPort refusing;
    const std::string email = c.prepare(server, refusing);

    // The row's own call is used if it has one; an empty std::function tests as false.
    KXSyncKestrixAutoconfig discovery(
        server.nameServer(),
        c.call ? c.call : KXSyncKestrixAutoconfig::metadataCall({kTestTimeoutSeconds, kTestTimeoutSeconds}));
    const Outcome outcome = discover(discovery, email, stored(c.password));
    EXPECT_EQ(outcome.raised, c.raised) << outcome.message;
    EXPECT_EQ(outcome.address, c.address);
    if (c.raised == "outside") {
        // The CalDAV record is met before the autodiscover one, so the address named has the https
        // form and not the bare host and port.
        EXPECT_EQ(outcome.outsideAddress, "https://127.0.0.1:" + std::to_string(server.httpsPort()));
    }
    std::vector<LoggedRequest> autodiscover;
    // rfind with position 0 matches only at the start of the path, so this is a prefix test. Other
    // requests, such as those that set the server up, do not reach the row's check.
    for (LoggedRequest& request : brindle::test::requestLog(server))
        if (request.path.rfind("/autodiscover", 0) == 0)
            autodiscover.push_back(std::move(request));
    c.check(server, autodiscover);
}

INSTANTIATE_TEST_SUITE_P(Server, KXSyncKestrixAutoconfigServerTest, ::testing::ValuesIn(kServerCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
