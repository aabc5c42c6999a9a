// Optionally told of the notification connection's events, on its service thread: the connection
// opened, failed or closed, and the server's answers to the login and the subscription (the message
// texts as received).
#pragma once

#include <string>

#include "corelib/RVRef.h"

class KXNotificationClientConnectionEventListener : public rv::RVRef {
public:
    ~KXNotificationClientConnectionEventListener() override = default;

    virtual void onOpened() = 0;
    virtual void onError() = 0;
    virtual void onSuccess(const std::string& message) = 0;
    virtual void onFailure(const std::string& message) = 0;
    virtual void onSubscribe(const std::string& message) = 0;
    virtual void onClosed() = 0;
};
