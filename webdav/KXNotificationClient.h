// The account's change notifications: one WebSocket connection on which the client logs in (plain,
// or the server's digest exchange), subscribes to all items and turns every notify element of the
// service "GW" into one listener call. The login and subscription run again on every new connection;
// a refused login closes the connection, so the next one (after a growing delay) tries again. The
// login and any answer to a challenge go out only over TLS, or over plain ws when the user chose
// plain http. Everything but the constructor, the setters, start and stop runs on the WebSocket
// client's service thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "corelib/RVRef.h"
#include "webdav/KXNotificationClientConnectionEventListener.h"
#include "webdav/KXNotificationClientListener.h"
#include "webdav/KXWebsocketClient.h"

class KXNotificationClient {
public:
    struct Options {
        KXWebsocketClient::Options socket;
        // The user chose plain http for this server: the login may then go over ws.
        bool userChosePlainHttp = false;
    };

    // One notify element; an absent attribute is empty.
    class KXNotification {
    public:
        std::string service;
        std::string email;
        std::string action;
        std::string type;
        std::string item;
        std::string folder;
        std::string folderType;

        // "add" 1, "update" 2, "delete" 3, else 0.
        int getAction() const;
        // "folder" 1, "item" 2, "acl" 3, else 0.
        int getType() const;
        // "F" 1, "U" 2, "C" 3, "E" 4, "T" 5, "N" 6, else 0.
        int getFolderType() const;
    };

    class KXNotificationParser {
    public:
        // The notify elements of service "GW" in document order; empty unless the whole message is
        // well-formed XML. Takes any text from the server.
        static std::vector<KXNotification> parseNotifications(const std::string& text);
        static void startXMLElementHandler(void* userData, const char* name, const char** attributes);
        static void endXMLElementHandler(void* userData, const char* name);
    };

    static const std::string kServiceFilter;

    KXNotificationClient(const std::string& url, const std::string& userName, const std::string& domain,
                         const std::string& password);
    KXNotificationClient(const std::string& url, const std::string& userName, const std::string& domain,
                         const std::string& password, Options options);
    KXNotificationClient(const KXNotificationClient&) = delete;
    KXNotificationClient& operator=(const KXNotificationClient&) = delete;
    virtual ~KXNotificationClient();

    void setListener(rv::RVAutoPtr<KXNotificationClientListener>& listener);
    void setConnectionEventListener(rv::RVAutoPtr<KXNotificationClientConnectionEventListener>& listener);

    bool start();
    void stop(bool wait);
    bool isConnected() const { return socket->isConnected(); }

    void onOpen();
    void onMessage(const std::string& text);
    void onClose();
    void onError();

    void processChallengeResponse(const std::string& text);
    void processSuccessResponse(const std::string& text);
    void processSubscribeResponse(const std::string& text);
    void processFailureResponse(const std::string& text);
    void processNotifyResponse(const std::string& text);

    // The messages this client writes.
    static std::string loginMessage(const std::string& userName, const std::string& password);
    static std::string subscribeMessage();
    // The Base64 text of the digest answer for one challenge (realm, nonce of the decoded challenge).
    // The message that answers a login challenge (an empty one to the server's "rspauth", the digest
    // answer to a digest challenge), empty when there is nothing to answer. Throws KXException
    // "Incorrect challenge format", or when the challenge asks for another qop or algorithm. Linear
    // in the length of the message.
    static std::string challengeAnswer(const std::string& text, const std::string& userName,
                                       const std::string& password);
    static std::string digestResponse(const std::string& userName, const std::string& password,
                                      const std::string& realm, const std::string& nonce);

private:
    // Over ws the password and the digest answer go out only when the user chose plain http.
    bool loginAllowed() const { return socket->isSecure() || userChosePlainHttp; }
    void sendMessage(const std::string& text);
    void dispatch(const KXNotification& notification);

    std::unique_ptr<KXWebsocketClient> socket;
    rv::RVAutoPtr<KXNotificationClientListener> listener;
    rv::RVAutoPtr<KXNotificationClientConnectionEventListener> connectionEventListener;
    std::string url;
    std::string userName;
    std::string domain;
    std::string password;
    bool userChosePlainHttp = false;
};
