/*
 * Logs in to the server over a WebSocket, subscribes to its change messages and turns those it
 * accepts into listener calls. Opening the connection sends the login, a challenge gets a computed
 * answer, a success triggers the subscription, and notify messages are parsed with expat and
 * dispatched by folder type, type and action. A failure closes the connection, and the next one
 * runs the same sequence from the login. The socket's callbacks drive all of this and read the two
 * listener pointers without a lock, so both belong in place before start().
 */
#include "webdav/KXNotificationClient.h"

#include <expat.h>

#include <cstring>
#include <string_view>
#include <utility>

#include "corelib/RVLog.h"
#include "corelib/RVString.h"
#include "corelib/crypto/RVDigest.h"
#include "webdav/KXApiNamespace.h"
#include "webdav/KXServerExceptions.h"

namespace {

constexpr char kClientName[] = "KXNotificationClient";
constexpr char kSaslNamespace[] = "urn:ietf:params:xml:ns:xmpp-sasl";
// Upper limit for the whole message, not just the encoded part: 4096 bytes pass, 4097 make
// challengeAnswer throw before it searches or decodes anything.
constexpr std::size_t kMaxChallengeBytes = 4096;

// The login goes out without an id attribute; the subscription and the challenge answers carry an
// empty one.
std::string iqOpen(bool withId) {
    return std::string("<iq xmlns=\"") + kKestrixApiNamespace + (withId ? "\" id=\"\">" : "\">");
}

bool isLineEnd(char c) { return c == '\n' || c == '\r'; }

// Lines end at "\n" or "\r". The searches below read what the standard regular expressions
// ".*<challenge.*?>(.*)</challenge>.*" and
// "realm=\"(.*?)\",nonce=\"(.*?)\",qop=\"(.*?)\",algorithm=(.*)" would match, in linear time: the
// standard engine backtracks, and a crafted message of a few kilobytes held the thread for minutes.
std::string_view lineAt(std::string_view text, std::size_t start) {
    std::size_t end = start;
    while (end < text.size() && !isLineEnd(text[end]))
        ++end;
    // A start equal to the text's size yields an empty line; one beyond it would make substr
    // throw, so callers loop while start <= size.
    return text.substr(start, end - start);
}

// On the first line that has one: behind the last "<challenge" whose first ">" comes before the line's
// last "</challenge>", the text from that ">" up to the closing tag.
bool challengeText(std::string_view text, std::string& out) {
    constexpr std::string_view kOpen = "<challenge";
    constexpr std::string_view kClose = "</challenge>";
    // The added 1 steps over the line end and, after the last line, past the size, which ends the
    // loop. For "ab\ncd" the lines start at 0 and 3, and the next start, 6, is greater than 5. A
    // "\r\n" pair merely adds an empty line.
    for (std::size_t start = 0; start <= text.size();) {
        const std::string_view line = lineAt(text, start);
        start += line.size() + 1;
        // The last closing tag counts, so "<challenge>x</challenge>y</challenge>" yields
        // "x</challenge>y".
        const std::size_t close = line.rfind(kClose);
        if (close == std::string_view::npos)
            continue;
        // No ">" lies in [searchEnd, close): an earlier opening finds its ">" before searchEnd or not at all.
        std::size_t searchEnd = close;
        // An opening at position 0 has to end the search here: open - 1 would wrap round to npos
        // and rfind would start over from the line's end.
        for (std::size_t open = line.rfind(kOpen, close); open != std::string_view::npos;
             open = open == 0 ? std::string_view::npos : line.rfind(kOpen, open - 1)) {
            const std::size_t from = open + kOpen.size();
            // In "<challenge</challenge>" from equals close, which leaves no room for a ">".
            if (from >= searchEnd)
                continue;
            const std::size_t gt = line.substr(0, searchEnd).find('>', from);
            if (gt != std::string_view::npos) {
                out = std::string(line.substr(gt + 1, close - gt - 1));
                return true;
            }
            // The stretch behind this opening is now known to hold no ">", so the next round stops
            // where this one began. Each stretch is scanned once, however many openings the line
            // has.
            searchEnd = from;
        }
    }
    return false;
}

struct ChallengeFields {
    std::string realm;
    std::string nonce;
    std::string qop;
    std::string algorithm;
};

// The first "realm=\"" on a line whose rest holds the other markers in order; each field ends at the
// first marker behind it, the algorithm at the line end. Only the first opening of a line can match:
// a later one has less of the line behind it.
bool challengeFields(std::string_view text, ChallengeFields& out) {
    // Each later marker begins with the quote that closes the field before it, so fields may be
    // empty. The line realm="r",nonce="n",qop="auth",algorithm=md5-sess gives r, n, auth and
    // md5-sess. The algorithm has no closing marker, so whatever follows it on the line becomes
    // part of it.
    constexpr std::string_view kRealm = "realm=\"";
    constexpr std::string_view kNonce = "\",nonce=\"";
    constexpr std::string_view kQop = "\",qop=\"";
    constexpr std::string_view kAlgorithm = "\",algorithm=";
    for (std::size_t start = 0; start <= text.size();) {
        const std::string_view line = lineAt(text, start);
        start += line.size() + 1;
        const std::size_t realm = line.find(kRealm);
        if (realm == std::string_view::npos)
            continue;
        const std::size_t nonce = line.find(kNonce, realm + kRealm.size());
        if (nonce == std::string_view::npos)
            continue;
        const std::size_t qop = line.find(kQop, nonce + kNonce.size());
        if (qop == std::string_view::npos)
            continue;
        const std::size_t algorithm = line.find(kAlgorithm, qop + kQop.size());
        if (algorithm == std::string_view::npos)
            continue;
        // Reached with all four markers found, so out is either filled completely or left
        // untouched.
        const auto between = [&line](std::size_t from, std::size_t to) { return std::string(line.substr(from, to - from)); };
        out.realm = between(realm + kRealm.size(), nonce);
        out.nonce = between(nonce + kNonce.size(), qop);
        out.qop = between(qop + kQop.size(), algorithm);
        out.algorithm = between(algorithm + kAlgorithm.size(), line.size());
        return true;
    }
    return false;
}

}  // namespace

// The parser keeps notifications with exactly this service value. onMessage spells the same value
// out in its search text, so the two have to change together.
const std::string KXNotificationClient::kServiceFilter = "GW";

// Gives the units digit of the key that dispatch switches on. An unknown or absent action gives 0,
// which matches no case there.
int KXNotificationClient::KXNotification::getAction() const {
    if (action == "add")
        return 1;
    if (action == "update")
        return 2;
    if (action == "delete")
        return 3;
    return 0;
}

// Gives the tens digit of dispatch's key, so "item" with "delete" becomes 2 * 10 + 3 = 23. Unknown
// types give 0.
int KXNotificationClient::KXNotification::getType() const {
    if (type == "folder")
        return 1;
    if (type == "item")
        return 2;
    if (type == "acl")
        return 3;
    return 0;
}

// The code is the position in the table plus one: "F" is 1, "U" is 2, "N" is 6. dispatch compares
// against these numbers, so reordering the table changes what gets reported. Anything else,
// including a missing attribute, gives 0.
int KXNotificationClient::KXNotification::getFolderType() const {
    static const char* const kTypes[] = {"F", "U", "C", "E", "T", "N"};
    for (int i = 0; i < 6; ++i)
        if (folderType == kTypes[i])
            return i + 1;
    return 0;
}

// expat calls this for every start tag at any depth. The parser is created without namespace
// handling, so the name arrives as written and a prefixed notify tag does not match.
void KXNotificationClient::KXNotificationParser::startXMLElementHandler(void* userData, const char* name,
                                                                         const char** attributes) {
    if (std::strcmp(name, "notify") != 0)
        return;
    KXNotification notification;
    // expat passes names and values in turn and ends the array with a null pointer. Attributes not
    // listed below are skipped, and missing ones leave their field empty.
    for (const char** attribute = attributes; attribute && attribute[0] && attribute[1]; attribute += 2) {
        const std::string key = attribute[0];
        std::string* field = key == "service"       ? &notification.service
                             : key == "email"       ? &notification.email
                             : key == "action"      ? &notification.action
                             : key == "type"        ? &notification.type
                             : key == "item"        ? &notification.item
                             : key == "folder"      ? &notification.folder
                             : key == "folder-type" ? &notification.folderType
                                                    : nullptr;
        if (field)
            *field = attribute[1];
    }
    // userData is the result vector that parseNotifications registered.
    if (notification.service == kServiceFilter)
        static_cast<std::vector<KXNotification>*>(userData)->push_back(std::move(notification));
}

// All data sits in the start tag's attributes, so the end tag has nothing to add.
void KXNotificationClient::KXNotificationParser::endXMLElementHandler(void*, const char*) {}

std::vector<KXNotificationClient::KXNotification> KXNotificationClient::KXNotificationParser::parseNotifications(
    const std::string& text) {
    std::vector<KXNotification> notifications;
    // XML_Parse takes the length as an int; a longer text would not survive the cast below.
    if (text.size() > static_cast<std::size_t>(INT32_MAX))
        return notifications;
    XML_Parser parser = XML_ParserCreate(nullptr);
    if (!parser)
        return notifications;
    XML_SetUserData(parser, &notifications);
    XML_SetElementHandler(parser, &startXMLElementHandler, &endXMLElementHandler);
    // XML_TRUE marks this as the final piece, so a document that breaks off early counts as an
    // error.
    const XML_Status status = XML_Parse(parser, text.data(), static_cast<int>(text.size()), XML_TRUE);
    XML_ParserFree(parser);
    // Elements ahead of a syntax error have already been collected. Clearing them makes a message
    // count as a whole or not at all.
    if (status != XML_STATUS_OK)
        notifications.clear();
    return notifications;
}

KXNotificationClient::KXNotificationClient(const std::string& url, const std::string& userName,
                                           const std::string& domain, const std::string& password)
    : KXNotificationClient(url, userName, domain, password, Options()) {}

KXNotificationClient::KXNotificationClient(const std::string& givenUrl, const std::string& givenUser,
                                           const std::string& givenDomain, const std::string& givenPassword,
                                           Options options)
    : socket(std::make_unique<KXWebsocketClient>(givenUrl, kClientName, std::move(options.socket))),
      url(givenUrl),
      userName(givenUser),
      domain(givenDomain),
      password(givenPassword),
      userChosePlainHttp(options.userChosePlainHttp) {
    // The callbacks are set before start() can open a connection. They capture this, so the socket
    // must not outlive the object.
    socket->onOpen = [this] { onOpen(); };
    socket->onClose = [this] { onClose(); };
    socket->onError = [this] { onError(); };
    socket->onMessage = [this](const std::string& text) { onMessage(text); };
}

KXNotificationClient::~KXNotificationClient() {
    socket.reset();  // stops and joins the service thread before the listeners go
}

void KXNotificationClient::setListener(rv::RVAutoPtr<KXNotificationClientListener>& given) {
    // Passing the listener already held leaves both pointers untouched.
    if (listener.get() != given.get())
        listener = given;
}

void KXNotificationClient::setConnectionEventListener(
    rv::RVAutoPtr<KXNotificationClientConnectionEventListener>& given) {
    if (connectionEventListener.get() != given.get())
        connectionEventListener = given;
}

bool KXNotificationClient::start() { return socket->startAsync(); }

void KXNotificationClient::stop(bool wait) { socket->stop(wait); }

// User and password are joined by one space before encoding: "ann" and "pw" give "YW5uIHB3".
// Base64 hides nothing, which is why onOpen asks loginAllowed() first.
std::string KXNotificationClient::loginMessage(const std::string& user, const std::string& secret) {
    return iqOpen(false) + "<auth><mechanism>plain</mechanism>" + rv::RVString::base64encode(user + " " + secret) +
           "</auth></iq>";
}

std::string KXNotificationClient::subscribeMessage() {
    return iqOpen(true) + "<subscribe xmlns=\"api:iq:control\"><deviceid></deviceid><items><all/></items></subscribe></iq>";
}

std::string KXNotificationClient::digestResponse(const std::string& user, const std::string& secret,
                                                 const std::string& realm, const std::string& nonce) {
    // These three stay empty, in the hashes as well as in the answer text. The server recomputes
    // the response from what it is sent, so a value given to one has to appear in the other.
    const std::string cnonce;
    const std::string nonceCount;
    const std::string digestUri;
    const std::string command = "AUTHENTICATION";
    // For user u, realm r, password p and nonce n the hashed text is "u:r:p:n:", ending in a colon
    // because cnonce is empty.
    const std::string ha1 = rv::crypto::md5(user + ":" + realm + ":" + secret + ":" + nonce + ":" + cnonce);
    const std::string ha2 = rv::crypto::md5(command + ":" + digestUri);
    // With the empty values the hashed text is ha1, then ":n:::auth:", then ha2. The colons around
    // empty values have to stay.
    const std::string response =
        rv::crypto::md5(ha1 + ":" + nonce + ":" + nonceCount + ":" + cnonce + ":" + "auth" + ":" + ha2);
    const std::string answer = "Digest username=\"" + user + "\",command=\"AUTHENTICATION\",realm=\"" + realm +
                               "\",nonce=\"" + nonce + "\",cnonce=\"" + cnonce +
                               "\",nc=,qop=auth,algorithm=md5-sess,uri=\"\",response=\"" + response +
                               "\",opaque=\"\"";
    return rv::RVString::base64encode(answer);
}

void KXNotificationClient::sendMessage(const std::string& text) {
    // A refused message is only logged; nothing here keeps it or tries again.
    if (!socket->send(text))
        RV_LOG_INFO("[{0}] Message not sent: an earlier one is still waiting or the connection is gone\n",
                    kClientName);
}

void KXNotificationClient::onOpen() {
    if (connectionEventListener)
        connectionEventListener->onOpened();
    // The listener has already heard of the opening by now. When the login is held back the
    // connection stays open, just without a login.
    if (!loginAllowed()) {
        RV_LOG_ERROR("[{0}] Login not sent: the connection to {1} is not encrypted\n", kClientName, socket->host());
        return;
    }
    sendMessage(loginMessage(userName, password));
}

void KXNotificationClient::onClose() {
    if (connectionEventListener)
        connectionEventListener->onClosed();
}

void KXNotificationClient::onError() {
    if (connectionEventListener)
        connectionEventListener->onError();
}

void KXNotificationClient::onMessage(const std::string& text) {
    try {
        // The first match wins, so a text holding both a challenge and a success is handled as a
        // challenge. The notify test needs service as the first attribute, in double quotes; a
        // text that matches nothing is ignored.
        if (text.find("<challenge") != std::string::npos)
            processChallengeResponse(text);
        else if (text.find("<success") != std::string::npos)
            processSuccessResponse(text);
        else if (text.find("<subscribe") != std::string::npos)
            processSubscribeResponse(text);
        else if (text.find("<failure") != std::string::npos)
            processFailureResponse(text);
        else if (text.find("<notify service=\"GW\"") != std::string::npos)
            processNotifyResponse(text);
    } catch (const rv::RVException& e) {
        // An exception ends the handling of this one message; it does not leave the socket's
        // callback, and the connection is not closed here.
        RV_LOG_ERROR("[{0}] Message dropped: {1}\n", kClientName, e.message());
    }
}

// Has three outcomes: a message to send, an empty string when the decoded text lacks the digest
// fields, or an exception for a malformed or unsupported challenge.
std::string KXNotificationClient::challengeAnswer(const std::string& text, const std::string& user,
                                                 const std::string& secret) {
    std::string encoded;
    // The size is tested first, so an oversized text is never searched.
    if (text.size() > kMaxChallengeBytes || !challengeText(text, encoded))
        throw KXException("Incorrect challenge format", 0);
    std::string challenge;
    try {
        challenge = rv::RVString::base64decode(encoded);
    } catch (const rv::RVException&) {
        throw KXException("Incorrect challenge format", 0);
    }
    // In digest authentication rspauth is the server's closing proof, which the client
    // acknowledges with an empty response.
    if (challenge.find("rspauth") != std::string::npos)
        return iqOpen(true) + "<response xmlns=\"" + kSaslNamespace + "\"/></iq>";
    ChallengeFields fields;
    if (!challengeFields(challenge, fields))
        return std::string();
    // Both comparisons are exact: an offer such as "auth,auth-int" is refused too.
    if (fields.qop != "auth" || fields.algorithm != "md5-sess")
        throw KXException("qop != \"auth\" || algorithm != \"md5-sess\"", 0);
    return iqOpen(true) + "<response xmlns=\"" + kSaslNamespace + "\">" +
           digestResponse(user, secret, fields.realm, fields.nonce) + "</response></iq>";
}

void KXNotificationClient::processChallengeResponse(const std::string& text) {
    // A challenge can come unasked: its digest answer would give whoever listens on the plain
    // connection something to guess the password against.
    if (!loginAllowed()) {
        RV_LOG_ERROR("[{0}] Challenge not answered: the connection to {1} is not encrypted\n", kClientName,
                     socket->host());
        return;
    }
    const std::string answer = challengeAnswer(text, userName, password);
    // An empty answer means the challenge had no digest fields; nothing is sent then.
    if (!answer.empty())
        sendMessage(answer);
}

void KXNotificationClient::processSuccessResponse(const std::string& text) {
    if (connectionEventListener)
        connectionEventListener->onSuccess(text);
    // The delay is reset here and not in onOpen, so a server that accepts connections but refuses
    // the login still sees growing pauses.
    socket->resetReconnectDelay();
    sendMessage(subscribeMessage());
}

void KXNotificationClient::processSubscribeResponse(const std::string& text) {
    if (connectionEventListener)
        connectionEventListener->onSubscribe(text);
}

void KXNotificationClient::processFailureResponse(const std::string& text) {
    if (connectionEventListener)
        connectionEventListener->onFailure(text);
    // Left open, the connection would carry no change until the next start: a new connection logs
    // in again, later each time while the server keeps refusing.
    RV_LOG_ERROR("[{0}] The server refused the login or subscription; reconnecting\n", kClientName);
    socket->closeConnection();
}

void KXNotificationClient::processNotifyResponse(const std::string& text) {
    // Without a listener the text is not even parsed.
    if (!listener)
        return;
    // Notifications are dispatched in the order they have in the message.
    for (const KXNotification& notification : KXNotificationParser::parseNotifications(text))
        dispatch(notification);
}

// Picks the listener call for one notification; combinations without a case are dropped silently.
void KXNotificationClient::dispatch(const KXNotification& n) {
    const int folderType = n.getFolderType();
    const int type = n.getType();
    const int action = n.getAction();
    // For this folder type only newly created items are reported; updates, deletions and folder
    // changes end here.
    if (folderType == 2) {  // "U"
        if (type == 2 && action == 1)
            listener->onFileCreated(n.email, n.item, n.folder);
        return;
    }
    // A missing or unknown folder type (0) is treated like "F" (1). The codes 3 to 6 are dropped.
    if (folderType != 0 && folderType != 1)
        return;
    // Actions stay below 10, so each pair has its own key: "folder" with "update" is 12, reported
    // as a rename.
    switch (type * 10 + action) {
    case 11:
        listener->onDirectoryCreated(n.email, n.item);
        break;
    case 12:
        listener->onDirectoryRenamed(n.email, n.item, n.folder);
        break;
    case 13:
        listener->onDirectoryDeleted(n.email, n.item);
        break;
    case 21:
        listener->onFileCreated(n.email, n.item, n.folder);
        break;
    case 22:
        listener->onFileModified(n.email, n.item, n.folder);
        break;
    case 23:
        listener->onFileDeleted(n.email, n.item, n.folder);
        break;
    // Share entries pass the folder attribute where the folder cases pass the item. An "acl"
    // update, 32, has no case.
    case 31:
        listener->onSharedDirectoryCreated(n.email, n.folder);
        break;
    // A withdrawn share reaches the listener as a deleted directory.
    case 33:
        listener->onDirectoryDeleted(n.email, n.folder);
        break;
    default:
        break;
    }
}
