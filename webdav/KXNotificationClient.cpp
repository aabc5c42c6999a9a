#include "webdav/KXNotificationClient.h"

#include <expat.h>

#include <cstring>
#include <regex>
#include <utility>

#include "corelib/RVLog.h"
#include "corelib/RVString.h"
#include "corelib/crypto/RVDigest.h"
#include "webdav/KXApiNamespace.h"
#include "webdav/KXServerExceptions.h"

namespace {

constexpr char kClientName[] = "KXNotificationClient";
constexpr char kSaslNamespace[] = "urn:ietf:params:xml:ns:xmpp-sasl";
constexpr std::size_t kMaxChallengeBytes = 4096;

std::string iqOpen(bool withId) {
    return std::string("<iq xmlns=\"") + kKestrixApiNamespace + (withId ? "\" id=\"\">" : "\">");
}

}  // namespace

const std::string KXNotificationClient::kServiceFilter = "GW";

int KXNotificationClient::KXNotification::getAction() const {
    if (action == "add")
        return 1;
    if (action == "update")
        return 2;
    if (action == "delete")
        return 3;
    return 0;
}

int KXNotificationClient::KXNotification::getType() const {
    if (type == "folder")
        return 1;
    if (type == "item")
        return 2;
    if (type == "acl")
        return 3;
    return 0;
}

int KXNotificationClient::KXNotification::getFolderType() const {
    static const char* const kTypes[] = {"F", "U", "C", "E", "T", "N"};
    for (int i = 0; i < 6; ++i)
        if (folderType == kTypes[i])
            return i + 1;
    return 0;
}

void KXNotificationClient::KXNotificationParser::startXMLElementHandler(void* userData, const char* name,
                                                                         const char** attributes) {
    if (std::strcmp(name, "notify") != 0)
        return;
    KXNotification notification;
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
    if (notification.service == kServiceFilter)
        static_cast<std::vector<KXNotification>*>(userData)->push_back(std::move(notification));
}

void KXNotificationClient::KXNotificationParser::endXMLElementHandler(void*, const char*) {}

std::vector<KXNotificationClient::KXNotification> KXNotificationClient::KXNotificationParser::parseNotifications(
    const std::string& text) {
    std::vector<KXNotification> notifications;
    if (text.size() > static_cast<std::size_t>(INT32_MAX))
        return notifications;
    XML_Parser parser = XML_ParserCreate(nullptr);
    if (!parser)
        return notifications;
    XML_SetUserData(parser, &notifications);
    XML_SetElementHandler(parser, &startXMLElementHandler, &endXMLElementHandler);
    const XML_Status status = XML_Parse(parser, text.data(), static_cast<int>(text.size()), XML_TRUE);
    XML_ParserFree(parser);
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
    socket->onOpen = [this] { onOpen(); };
    socket->onClose = [this] { onClose(); };
    socket->onError = [this] { onError(); };
    socket->onMessage = [this](const std::string& text) { onMessage(text); };
}

KXNotificationClient::~KXNotificationClient() {
    socket.reset();  // stops and joins the service thread before the listeners go
}

void KXNotificationClient::setListener(rv::RVAutoPtr<KXNotificationClientListener>& given) {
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

std::string KXNotificationClient::loginMessage(const std::string& user, const std::string& secret) {
    return iqOpen(false) + "<auth><mechanism>plain</mechanism>" + rv::RVString::base64encode(user + " " + secret) +
           "</auth></iq>";
}

std::string KXNotificationClient::subscribeMessage() {
    return iqOpen(true) + "<subscribe xmlns=\"api:iq:control\"><deviceid></deviceid><items><all/></items></subscribe></iq>";
}

std::string KXNotificationClient::digestResponse(const std::string& user, const std::string& secret,
                                                 const std::string& realm, const std::string& nonce) {
    const std::string cnonce;
    const std::string nonceCount;
    const std::string digestUri;
    const std::string command = "AUTHENTICATION";
    const std::string ha1 = rv::crypto::md5(user + ":" + realm + ":" + secret + ":" + nonce + ":" + cnonce);
    const std::string ha2 = rv::crypto::md5(command + ":" + digestUri);
    const std::string response =
        rv::crypto::md5(ha1 + ":" + nonce + ":" + nonceCount + ":" + cnonce + ":" + "auth" + ":" + ha2);
    const std::string answer = "Digest username=\"" + user + "\",command=\"AUTHENTICATION\",realm=\"" + realm +
                               "\",nonce=\"" + nonce + "\",cnonce=\"" + cnonce +
                               "\",nc=,qop=auth,algorithm=md5-sess,uri=\"\",response=\"" + response +
                               "\",opaque=\"\"";
    return rv::RVString::base64encode(answer);
}

void KXNotificationClient::sendMessage(const std::string& text) {
    if (!socket->send(text))
        RV_LOG_INFO("[{0}] Message not sent: an earlier one is still waiting or the connection is gone\n",
                    kClientName);
}

void KXNotificationClient::onOpen() {
    if (connectionEventListener)
        connectionEventListener->onOpened();
    if (!socket->isSecure() && !userChosePlainHttp) {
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
        RV_LOG_ERROR("[{0}] Message dropped: {1}\n", kClientName, e.message());
    }
}

void KXNotificationClient::processChallengeResponse(const std::string& text) {
    static const std::regex kChallenge(".*<challenge.*?>(.*)</challenge>.*");
    std::smatch match;
    // The standard regex recurses per character: a long message would exhaust the stack.
    if (text.size() > kMaxChallengeBytes || !std::regex_search(text, match, kChallenge))
        throw KXException("Incorrect challenge format", 0);
    std::string challenge;
    try {
        challenge = rv::RVString::base64decode(match[1].str());
    } catch (const rv::RVException&) {
        throw KXException("Incorrect challenge format", 0);
    }
    if (challenge.find("rspauth") != std::string::npos) {
        sendMessage(iqOpen(true) + "<response xmlns=\"" + kSaslNamespace + "\"/></iq>");
        return;
    }
    static const std::regex kFields("realm=\"(.*?)\",nonce=\"(.*?)\",qop=\"(.*?)\",algorithm=(.*)");
    std::smatch fields;
    if (!std::regex_search(challenge, fields, kFields))
        return;
    if (fields[3].str() != "auth" || fields[4].str() != "md5-sess")
        throw KXException("qop != \"auth\" || algorithm != \"md5-sess\"", 0);
    sendMessage(iqOpen(true) + "<response xmlns=\"" + kSaslNamespace + "\">" +
                digestResponse(userName, password, fields[1].str(), fields[2].str()) + "</response></iq>");
}

void KXNotificationClient::processSuccessResponse(const std::string& text) {
    if (connectionEventListener)
        connectionEventListener->onSuccess(text);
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
    if (!listener)
        return;
    for (const KXNotification& notification : KXNotificationParser::parseNotifications(text))
        dispatch(notification);
}

void KXNotificationClient::dispatch(const KXNotification& n) {
    const int folderType = n.getFolderType();
    const int type = n.getType();
    const int action = n.getAction();
    if (folderType == 2) {  // "U"
        if (type == 2 && action == 1)
            listener->onFileCreated(n.email, n.item, n.folder);
        return;
    }
    if (folderType != 0 && folderType != 1)
        return;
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
    case 31:
        listener->onSharedDirectoryCreated(n.email, n.folder);
        break;
    case 33:
        listener->onDirectoryDeleted(n.email, n.folder);
        break;
    default:
        break;
    }
}
