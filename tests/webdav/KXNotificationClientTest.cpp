/*
 * These tests check KXNotificationClient at two levels. Some hand messages straight to a client
 * that was never started, or call its static message builders, and compare the results at once.
 * The others connect a client to a TestServer, steer that server through its control API and wait
 * for events, since those arrive while the test is running on. In both, Notified ties a client to
 * two recording listeners, whose records are what the tests compare. Several connected tests also
 * search the server's log, or the client's captured output, for what must or must not have been
 * sent or printed.
 */
#include "webdav/KXNotificationClient.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "corelib/RVString.h"
#include "corelib/crypto/RVDigest.h"
#include "tests/support/StdoutCapture.h"
#include "tests/support/TestServer.h"
#include "tests/support/WaitFor.h"
#include "tests/webdav/WsTestSupport.h"
#include "webdav/KXServerExceptions.h"

namespace brindle::test {
namespace {

using std::chrono::milliseconds;

// Each callback becomes one string of its name and arguments in the order received, so a test can
// compare a whole sequence of calls, arguments included, with one equality.
class RecordingListener : public KXNotificationClientListener {
public:
    void onDirectoryCreated(const std::string& email, const std::string& item) override {
        calls.add("onDirectoryCreated(" + email + "," + item + ")");
    }
    void onSharedDirectoryCreated(const std::string& email, const std::string& folder) override {
        calls.add("onSharedDirectoryCreated(" + email + "," + folder + ")");
    }
    void onDirectoryRenamed(const std::string& email, const std::string& item, const std::string& folder) override {
        calls.add("onDirectoryRenamed(" + email + "," + item + "," + folder + ")");
    }
    void onDirectoryDeleted(const std::string& email, const std::string& id) override {
        calls.add("onDirectoryDeleted(" + email + "," + id + ")");
    }
    void onFileCreated(const std::string& email, const std::string& item, const std::string& folder) override {
        calls.add("onFileCreated(" + email + "," + item + "," + folder + ")");
    }
    void onFileModified(const std::string& email, const std::string& item, const std::string& folder) override {
        calls.add("onFileModified(" + email + "," + item + "," + folder + ")");
    }
    void onFileDeleted(const std::string& email, const std::string& item, const std::string& folder) override {
        calls.add("onFileDeleted(" + email + "," + item + "," + folder + ")");
    }
    Recorder calls;
};

// Records just the event names and drops the texts that come with success, failure and subscribe.
// The tests count how often an event came, and the counts add up over all connections of one
// client.
class RecordingConnectionListener : public KXNotificationClientConnectionEventListener {
public:
    void onOpened() override { events.add("opened"); }
    void onError() override { events.add("error"); }
    void onSuccess(const std::string&) override { events.add("success"); }
    void onFailure(const std::string&) override { events.add("failure"); }
    void onSubscribe(const std::string&) override { events.add("subscribe"); }
    void onClosed() override { events.add("closed"); }
    Recorder events;
};

// A client with both listeners; not started.
struct Notified {
    // Tests that only hand messages in pass a url that is never connected to, because they do not
    // call start().
    explicit Notified(const std::string& url, const std::string& password = "alice-secret",
                      bool userChosePlainHttp = true)
        : client(url, "alice@example.test", "example.test", password, options(userChosePlainHttp)),
          listener(new RecordingListener),
          connection(new RecordingConnectionListener) {
        rv::RVAutoPtr<KXNotificationClientListener> l(listener);
        // This reference is the one the destructor gives back. It keeps the listener readable
        // through the raw pointer for as long as this object lives, apart from what the client
        // does with its own.
        l->addRef();
        client.setListener(l);
        rv::RVAutoPtr<KXNotificationClientConnectionEventListener> c(connection);
        c->addRef();
        client.setConnectionEventListener(c);
    }
    // The client is stopped while this object still holds its references, so a late callback finds
    // its listener alive. This also runs after an ASSERT has left a test early, for clients that
    // never started and for those a test has already stopped, so stop(true) has to bear being
    // called in each of these states.
    ~Notified() {
        client.stop(true);
        listener->releaseRef();
        connection->releaseRef();
    }
    // Static because the constructor's initialiser list calls it before the members are built.
    static KXNotificationClient::Options options(bool userChosePlainHttp) {
        KXNotificationClient::Options o;
        o.socket = fastSocket();
        o.userChosePlainHttp = userChosePlainHttp;
        return o;
    }
    std::vector<std::string> calls() const { return listener->calls.all(); }

    KXNotificationClient client;
    RecordingListener* listener;
    RecordingConnectionListener* connection;
};

std::string iq(const std::string& inner) { return "<iq xmlns=\"http://kestrix.com/api/\">" + inner + "</iq>"; }

std::string notify(const std::string& folderType, const std::string& type, const std::string& action) {
    std::string element = "<notify service=\"GW\" email=\"o@x\" action=\"" + action + "\" type=\"" + type +
                          "\" item=\"I\" folder=\"P\"";
    // The marker "(absent)" leaves the attribute out altogether, which is a different case from an
    // unknown or empty value.
    if (folderType != "(absent)")
        element += " folder-type=\"" + folderType + "\"";
    return iq(element + "/>");
}

struct RouteCase {
    // Becomes part of the test's name, so it must be unique in the table and made of letters,
    // digits and underscores.
    std::string name;
    std::string folderType;
    std::string type;
    std::string action;
    std::string call;  // empty: no call
};

class NotificationRouteTest : public ::testing::TestWithParam<RouteCase> {};

// The element goes straight to processNotifyResponse, past the sorting of messages in onMessage.
// The calls are read as soon as it returns, so the listener has to be called before that and not
// later from another thread.
TEST_P(NotificationRouteTest, EachNotifyElementReachesItsListenerOperation) {
    const RouteCase& c = GetParam();
    Notified n("ws://127.0.0.1:1/");
    n.client.processNotifyResponse(notify(c.folderType, c.type, c.action));
    const std::vector<std::string> calls = n.calls();
    const std::vector<std::string> expected = c.call.empty() ? std::vector<std::string>() : std::vector<std::string>{c.call};
    EXPECT_EQ(expected, calls);
}

// The rows fix these rules. A change to an item or folder names the item, while an acl add or
// delete names the folder, P. A missing or unknown folder type is handled like "F" in the rows
// that try it. "U" lets an item add through but neither an item delete nor a folder add, and the
// rows for "C", "E", "T" and "N" expect no call. Actions match by exact case, so "Add" does
// nothing.
INSTANTIATE_TEST_SUITE_P(
    Table, NotificationRouteTest,
    ::testing::Values(
        RouteCase{"FolderAdd", "F", "folder", "add", "onDirectoryCreated(o@x,I)"},
        RouteCase{"FolderUpdate", "F", "folder", "update", "onDirectoryRenamed(o@x,I,P)"},
        RouteCase{"FolderDelete", "F", "folder", "delete", "onDirectoryDeleted(o@x,I)"},
        RouteCase{"ItemAdd", "F", "item", "add", "onFileCreated(o@x,I,P)"},
        RouteCase{"ItemUpdate", "F", "item", "update", "onFileModified(o@x,I,P)"},
        RouteCase{"ItemDelete", "F", "item", "delete", "onFileDeleted(o@x,I,P)"},
        RouteCase{"AclAdd", "F", "acl", "add", "onSharedDirectoryCreated(o@x,P)"},
        RouteCase{"AclDelete", "F", "acl", "delete", "onDirectoryDeleted(o@x,P)"},
        RouteCase{"AclUpdate", "F", "acl", "update", ""},
        RouteCase{"AbsentFolderTypeItemAdd", "(absent)", "item", "add", "onFileCreated(o@x,I,P)"},
        RouteCase{"UnknownFolderTypeFolderAdd", "X", "folder", "add", "onDirectoryCreated(o@x,I)"},
        RouteCase{"CapitalAction", "F", "item", "Add", ""},
        RouteCase{"UnknownType", "F", "thing", "add", ""},
        RouteCase{"UserFolderItemAdd", "U", "item", "add", "onFileCreated(o@x,I,P)"},
        RouteCase{"UserFolderItemDelete", "U", "item", "delete", ""},
        RouteCase{"UserFolderFolderAdd", "U", "folder", "add", ""},
        RouteCase{"CalendarItemAdd", "C", "item", "add", ""},
        RouteCase{"ContactsFolderAdd", "E", "folder", "add", ""},
        RouteCase{"TasksAclAdd", "T", "acl", "add", ""},
        RouteCase{"NotesItemDelete", "N", "item", "delete", ""}),
    [](const ::testing::TestParamInfo<RouteCase>& info) { return info.param.name; });

TEST(KXNotificationParserTest, MessagesAsAWhole) {
    struct Case {
        std::string name;
        std::string message;
        std::vector<std::string> calls;
    };
    const std::string first = "<notify service=\"GW\" email=\"a@x\" action=\"add\" type=\"item\" item=\"1\" folder=\"F1\"/>";
    const std::string second =
        "<notify service=\"GW\" email=\"a@x\" action=\"delete\" type=\"folder\" item=\"2\" folder=\"F2\"/>";
    // Valid in every other respect, so the service name alone decides that it is skipped.
    const std::string other = "<notify service=\"XX\" email=\"a@x\" action=\"add\" type=\"item\" item=\"3\" folder=\"F3\"/>";
    // The two broken messages each still hold a complete first element, yet no call is expected:
    // nothing may be delivered before the whole message has parsed. In the "cut short" row the iq
    // opening tag takes 36 characters, so a length of 60 plus the first element ends 24 characters
    // into the second one. The last row expects the entity decoded, with "&" in the address.
    const Case cases[] = {
        {"two in document order", iq(first + second), {"onFileCreated(a@x,1,F1)", "onDirectoryDeleted(a@x,2)"}},
        {"another service", iq(first + other), {"onFileCreated(a@x,1,F1)"}},
        {"not well-formed", iq(first + second) + "<", {}},
        {"cut short", iq(first + second).substr(0, 60 + first.size()), {}},
        {"entity in an attribute", iq("<notify service=\"GW\" email=\"a&amp;b@x\" action=\"add\" type=\"folder\" item=\"9\"/>"),
         {"onDirectoryCreated(a&b@x,9)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new client for each case, so that calls recorded for one do not show up in the next.
        Notified n("ws://127.0.0.1:1/");
        n.client.onMessage(c.message);
        EXPECT_EQ(c.calls, n.calls());
    }
}

// The message is a success iq followed by a second iq with a notify that would give a call on its
// own. Once a message counts as success, its notify is not delivered.
TEST(KXNotificationParserTest, SuccessWithANotifyIsHandledAsSuccessOnly) {
    Notified n("ws://127.0.0.1:1/");
    n.client.onMessage(iq("<success/>") + notify("F", "item", "add"));
    EXPECT_TRUE(n.calls().empty());
    EXPECT_EQ(1u, n.connection->events.count("success"));
}

// The values are the numeric codes of the classifiers. 0 is the result for text that is not
// recognised, and matching is by exact case: "f" and "Folder" both give 0.
TEST(KXNotificationParserTest, ClassifiersAreExact) {
    KXNotificationClient::KXNotification n;
    n.action = "update";
    n.type = "acl";
    n.folderType = "N";
    EXPECT_EQ(2, n.getAction());
    EXPECT_EQ(3, n.getType());
    EXPECT_EQ(6, n.getFolderType());
    n.folderType = "f";
    n.type = "Folder";
    EXPECT_EQ(0, n.getFolderType());
    EXPECT_EQ(0, n.getType());
}

// Rebuilds the expected response by hand. Unlike standard md5-sess, which hashes user, realm and
// password first, ha1 here is a single MD5 over user, realm, password, nonce and an empty cnonce,
// hence the colon at its end. The empty nc and cnonce leave the three colons before "auth", and
// the empty uri leaves ha2 with nothing after its colon. A change to either side of this scheme
// breaks the login.
TEST(KXNotificationClientMessagesTest, DigestResponseFollowsTheServersHashing) {
    const std::string nonce = "bm9uY2U=";
    const std::string ha1 = rv::crypto::md5("alice:kestrix:alice-secret:" + nonce + ":");
    const std::string ha2 = rv::crypto::md5("AUTHENTICATION:");
    const std::string response = rv::crypto::md5(ha1 + ":" + nonce + ":::auth:" + ha2);
    EXPECT_EQ("Digest username=\"alice\",command=\"AUTHENTICATION\",realm=\"kestrix\",nonce=\"" + nonce +
                  "\",cnonce=\"\",nc=,qop=auth,algorithm=md5-sess,uri=\"\",response=\"" + response + "\",opaque=\"\"",
              rv::RVString::base64decode(KXNotificationClient::digestResponse("alice", "alice-secret", "kestrix", nonce)));
    // The plain payload is the user name, one space and the password, encoded together in base64.
    EXPECT_EQ("<iq xmlns=\"http://kestrix.com/api/\"><auth><mechanism>plain</mechanism>" +
                  rv::RVString::base64encode("alice alice-secret") + "</auth></iq>",
              KXNotificationClient::loginMessage("alice", "alice-secret"));
}

TEST(KXNotificationClientMessagesTest, BadChallengesSendNothingAndKeepTheThreadAlive) {
    Notified n("ws://127.0.0.1:1/");
    const std::string challenges[] = {
        iq("<challenge xmlns=\"urn:ietf:params:xml:ns:xmpp-sasl\">" +
           rv::RVString::base64encode("realm=\"k\",nonce=\"n\",qop=\"auth-int\",algorithm=md5-sess") + "</challenge>"),
        iq("<challenge xmlns=\"urn:ietf:params:xml:ns:xmpp-sasl\">!!not base64!!</challenge>"),
        iq("<challenge>" + std::string(100000, 'A') + "</challenge>"),
        "<challenge",
    };
    // challengeAnswer reports a refused challenge by throwing, as the next test shows. onMessage
    // must keep that exception in, or it would escape into the code that delivers messages.
    for (const std::string& challenge : challenges)
        EXPECT_NO_THROW(n.client.onMessage(challenge));
}

// A message has one of three outcomes: an answer to send, an empty string when there is nothing to
// answer, or a KXException when the challenge is refused.
TEST(KXNotificationClientMessagesTest, ChallengeAnswersIncludingCraftedMessages) {
    const auto challenge = [](const std::string& decoded) {
        return iq("<challenge xmlns=\"urn:ietf:params:xml:ns:xmpp-sasl\">" + rv::RVString::base64encode(decoded) +
                  "</challenge>");
    };
    // The expected text is built with digestResponse itself, whose content
    // DigestResponseFollowsTheServersHashing checks on its own. This test is about which realm and
    // nonce are picked out of the message.
    const auto digest = [](const std::string& realm, const std::string& nonce) {
        return "<iq xmlns=\"http://kestrix.com/api/\" id=\"\"><response xmlns=\"urn:ietf:params:xml:ns:xmpp-sasl\">" +
               KXNotificationClient::digestResponse("alice", "alice-secret", realm, nonce) + "</response></iq>";
    };
    // The reply to the server's closing rspauth message: a response element with no content.
    const std::string empty = "<iq xmlns=\"http://kestrix.com/api/\" id=\"\"><response xmlns=\"urn:ietf:params:xml:ns:xmpp-sasl\"/></iq>";
    const std::string fields = "realm=\"kestrix\",nonce=\"bm9uY2U=\",qop=\"auth\",algorithm=md5-sess";
    // The tag has 11 characters, so the loop ends after 364 of them, at 4004. With the closing tag
    // the message is 4016 characters long, below the 5000 that the size case shows to be refused.
    std::string openings;
    while (openings.size() < 4000)
        openings += "<challenge>";
    // One round is 23 characters, so 87 rounds give 2001. The text offers many places where a
    // field list seems to start, but none is completed by an algorithm, so the result is an empty
    // answer and not a refusal.
    std::string noAlgorithm;
    while (noAlgorithm.size() < 2000)
        noAlgorithm += "realm=\"\",nonce=\"\",qop=\"";
    struct Case {
        std::string name;
        std::string message;
        bool refused;
        std::string answer;
    };
    // A second nonce after the algorithm does not replace the first but gets the challenge
    // refused. Fields must stand together on one line: an incomplete first line is passed over for
    // a complete second one. Of two opening tags on a line the last one counts, and a line end
    // between the tag and its payload is refused.
    const Case cases[] = {
        {"digest", challenge(fields), false, digest("kestrix", "bm9uY2U=")},
        {"server's proof", challenge("rspauth=0123"), false, empty},
        {"no fields", challenge("hello"), false, ""},
        {"first field marker wins", challenge("realm=\"a\",nonce=\"b\",qop=\"auth\",algorithm=md5-sess,nonce=\"c\""),
         true, ""},
        {"fields on the second line", challenge("realm=\"x\"\n" + fields), false, digest("kestrix", "bm9uY2U=")},
        {"wrong qop", challenge("realm=\"k\",nonce=\"n\",qop=\"auth-int\",algorithm=md5-sess"), true, ""},
        {"last opening on the line", "<challenge <challenge>" + rv::RVString::base64encode(fields) + "</challenge>",
         false, digest("kestrix", "bm9uY2U=")},
        {"not across a line end", "<challenge>\n" + rv::RVString::base64encode(fields) + "</challenge>", true, ""},
        {"over 4 KB", iq("<challenge>" + std::string(5000, 'A') + "</challenge>"), true, ""},
        {"thousands of openings", openings + "</challenge>", false, ""},
        {"markers without an algorithm", challenge(noAlgorithm), false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string answer;
        bool refused = false;
        // A throw leaves `answer` empty, which is why the refused rows expect "". Any exception
        // other than a KXException is not caught here and fails the test.
        try {
            answer = KXNotificationClient::challengeAnswer(c.message, "alice", "alice-secret");
        } catch (const KXException&) {
            refused = true;
        }
        EXPECT_EQ(c.refused, refused);
        EXPECT_EQ(c.answer, answer);
    }
}

// Each test gets a server of its own, so settings, sessions and log entries do not carry over. A
// client made in the test body is destroyed before the fixture's server, so it stops while the
// server still runs.
class KXNotificationClientTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running against a server that has no ports.
    void SetUp() override { ASSERT_TRUE(server.ready()) << server.readyLine(); }

    std::string sessions() { return server.control("POST", "ws", R"({"action": "sessions"})").body; }

    TestServer server;
};

TEST_F(KXNotificationClientTest, PlainLoginSubscribesAndDeliversChanges) {
    Notified n(wsUrl(server));
    ASSERT_TRUE(n.client.start());
    ASSERT_TRUE(waitFor([&] { return n.connection->events.count("subscribe") == 1; }));
    EXPECT_EQ(1u, n.connection->events.count("success"));
    // The reply is searched as plain text, so the match depends on the order and spacing of the
    // keys in the server's JSON.
    EXPECT_NE(std::string::npos, sessions().find("\"user\": \"alice\", \"subscribed\": true")) << sessions();

    ASSERT_EQ(200, server.control("POST", "act",
                                  R"({"user": "alice", "op": "create", "path": "note.txt", "text": "hi"})")
                       .status);
    ASSERT_TRUE(waitFor([&] { return n.calls().size() == 1; }));
    // Position 0 means the call begins with this text. The item and folder that follow are chosen
    // by the server, so they are not compared.
    EXPECT_EQ(0u, n.calls().front().find("onFileCreated(alice@example.test,"));
}

TEST_F(KXNotificationClientTest, DigestLoginWithTheRspauthRound) {
    // Set before the client starts, because the login begins as soon as the connection is open.
    ASSERT_EQ(200, server.control("POST", "config", R"({"ws_auth": "digest"})").status);
    // Capturing starts before the client exists, so that its login is in the captured text.
    StdoutCapture capture;
    std::string log;
    {
        Notified n(wsUrl(server));
        ASSERT_TRUE(n.client.start());
        ASSERT_TRUE(waitFor([&] { return n.connection->events.count("subscribe") == 1; }));
        EXPECT_EQ(1u, n.connection->events.count("success"));
        EXPECT_EQ(0u, n.connection->events.count("failure"));
        // Stopped before the capture is read, so that what the client prints while stopping is
        // included.
        n.client.stop(true);
        log = capture.finish();
    }
    // Neither the password (inside the plain payload) nor the digest response reaches the log.
    const std::string serverLog = server.control("GET", "log").body;
    // The server's log is JSON, where the quotes of the message appear with a backslash before
    // them. The search text therefore needs both characters.
    const std::string::size_type at = serverLog.find("<response xmlns=\\\"urn:ietf:params:xml:ns:xmpp-sasl\\\">");
    ASSERT_NE(std::string::npos, at) << serverLog;
    const std::string::size_type start = serverLog.find('>', at) + 1;
    const std::string response = serverLog.substr(start, serverLog.find('<', start) - start);
    // Makes sure a real payload was cut out. An empty string would be found at position 0 of any
    // log and make the next check meaningless.
    ASSERT_GT(response.size(), 20u);
    EXPECT_EQ(std::string::npos, log.find(response)) << log;
    EXPECT_EQ(std::string::npos, log.find(rv::RVString::base64encode("alice@example.test alice-secret"))) << log;
    EXPECT_EQ(std::string::npos, log.find("alice-secret"));
    // Shows that the capture does hold the client's log. Without this, the checks above would also
    // pass on empty output.
    EXPECT_NE(std::string::npos, log.find("Sending Message"));
}

// A second failure shows that the login was tried again, and a second opening that it happened on
// a new connection. Both are lower bounds because the client goes on trying while the test reads
// the counts.
TEST_F(KXNotificationClientTest, RefusedLoginClosesAndTriesAgainAfterTheDelay) {
    Notified n(wsUrl(server), "wrong-password");
    ASSERT_TRUE(n.client.start());
    ASSERT_TRUE(waitFor([&] { return n.connection->events.count("failure") >= 2; }));
    EXPECT_GE(n.connection->events.count("opened"), 2u);
    EXPECT_EQ(0u, n.connection->events.count("success"));
}

// The counts run on across connections, so the login after the drop shows as the second success
// and the second subscribe.
TEST_F(KXNotificationClientTest, DroppedConnectionLogsInAndSubscribesAgain) {
    Notified n(wsUrl(server));
    ASSERT_TRUE(n.client.start());
    ASSERT_TRUE(waitFor([&] { return n.connection->events.count("subscribe") == 1; }));
    ASSERT_EQ(200, server.control("POST", "ws", R"({"action": "drop"})").status);
    ASSERT_TRUE(waitFor([&] { return n.connection->events.count("subscribe") == 2; }));
    EXPECT_EQ(2u, n.connection->events.count("success"));
    EXPECT_NE(std::string::npos, sessions().find("\"subscribed\": true"));
}

// The connection itself is still made and reported as opened; what is held back is the login. The
// server's log confirms that no plain login arrived.
TEST_F(KXNotificationClientTest, NoLoginOverPlainWsUnlessTheUserChoseHttp) {
    Notified n(wsUrl(server), "alice-secret", false);
    ASSERT_TRUE(n.client.start());
    ASSERT_TRUE(waitFor([&] { return n.connection->events.count("opened") == 1; }));
    std::this_thread::sleep_for(milliseconds(300));  // time in which a login would have been answered
    EXPECT_EQ(0u, n.connection->events.count("success"));
    EXPECT_EQ(std::string::npos, server.control("GET", "log").body.find("<mechanism>plain</mechanism>"));
}

TEST_F(KXNotificationClientTest, UnaskedChallengeIsAnsweredOnlyWhereALoginMayGo) {
    const auto challenge = [](const std::string& decoded) {
        return iq("<challenge xmlns=\"urn:ietf:params:xml:ns:xmpp-sasl\">" + rv::RVString::base64encode(decoded) +
                  "</challenge>");
    };
    const std::string digest = challenge("realm=\"kestrix\",nonce=\"bm9uY2U=\",qop=\"auth\",algorithm=md5-sess");
    struct Case {
        std::string name;
        std::string message;
        bool userChosePlainHttp;
        bool answered;
    };
    const Case cases[] = {
        {"digest challenge over ws", digest, false, false},
        {"server's proof over ws", challenge("rspauth=0123"), false, false},
        {"digest challenge over ws the user chose", digest, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one server, so the log is emptied before each client starts. Otherwise
        // an answer from an earlier case could be taken for one from this case.
        ASSERT_EQ(200, server.control("DELETE", "log").status);
        Notified n(wsUrl(server), "alice-secret", c.userChosePlainHttp);
        ASSERT_TRUE(n.client.start());
        // Where the login goes, it is over first: the client holds one unsent message at a time.
        ASSERT_TRUE(waitFor([&] {
            return n.connection->events.count(c.userChosePlainHttp ? "subscribe" : "opened") == 1;
        }));
        ASSERT_EQ(200, sendFromServer(server, c.message));
        // The login on this server is the plain one, which has a mechanism element and no response
        // element. A "<response" in the log can therefore come only from an answered challenge.
        const auto answerSeen = [&] { return server.control("GET", "log").body.find("<response") != std::string::npos; };
        if (c.answered) {
            EXPECT_TRUE(waitFor(answerSeen));
        } else {
            ASSERT_EQ(200, sendFromServer(server, notify("F", "folder", "add")));
            ASSERT_TRUE(waitFor([&] { return n.calls().size() == 1; }));  // the challenge was handled before it
            // An answer would be written within a service step (100 ms) of the challenge.
            std::this_thread::sleep_for(milliseconds(1000));
            EXPECT_FALSE(answerSeen());
            // Being challenged must not set off the withheld plain login either.
            EXPECT_EQ(std::string::npos, server.control("GET", "log").body.find("<mechanism>"));
        }
    }
}

// The server sends the client's own login back inside an error. The client logs incoming messages,
// so it must not print their text content.
TEST_F(KXNotificationClientTest, ServerMessageQuotingTheLoginStaysOutOfTheLog) {
    StdoutCapture capture;
    std::string log;
    {
        Notified n(wsUrl(server));
        ASSERT_TRUE(n.client.start());
        ASSERT_TRUE(waitFor([&] { return n.connection->events.count("subscribe") == 1; }));
        const std::string login = KXNotificationClient::loginMessage("alice@example.test", "alice-secret");
        ASSERT_EQ(200, sendFromServer(server, iq("<error><request>" + login + "</request></error>")));
        // Sent after the error as a marker: once its call is recorded, the error before it has
        // been handled and logged.
        ASSERT_EQ(200, sendFromServer(server, notify("F", "folder", "add")));
        ASSERT_TRUE(waitFor([&] { return n.calls().size() == 1; }));
        n.client.stop(true);
        log = capture.finish();
    }
    EXPECT_EQ(std::string::npos, log.find(rv::RVString::base64encode("alice@example.test alice-secret"))) << log;
    // The log line lists the nested element names from the outside in: iq, error and request from
    // the wrapper, then iq, auth and mechanism from the quoted login. Finding it also proves that
    // the message was logged, so the check above did not pass for want of output.
    EXPECT_NE(std::string::npos, log.find("Incoming Message: iq error request iq auth mechanism (")) << log;
}

}  // namespace
}  // namespace brindle::test
