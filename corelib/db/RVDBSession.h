// A session is the handle through which code reaches one database connection. The provider behind it
// owns the connection and is shared by the session's copies; it closes when the last copy goes.
// The counts are not meant for sharing across threads at once: a session and its copies belong to
// one thread at a time, or their owner serialises them. Failures throw RVException.
#pragma once

#include <cstddef>
#include <string>

#include "corelib/RVRef.h"
#include "corelib/db/RVDBStatement.h"

namespace rv::db {

class RVIDBSessionProvider : public RVRef {
public:
    RVIDBSessionProvider(std::string connectionString, unsigned long timeout)
        : connection(std::move(connectionString)), timeoutValue(timeout) {}

    // A new statement implementation with a count of 1.
    virtual RVIDBStatement* createStatement() = 0;
    // An empty text opens the stored connection string.
    virtual void open(const std::string& text) = 0;
    virtual void close() = 0;
    virtual void reconnect();
    virtual bool isConnected() const = 0;

    const std::string& connectionString() const noexcept { return connection; }
    unsigned long timeout() const noexcept { return timeoutValue; }

protected:
    void setConnectionString(const std::string& text) { connection = text; }

private:
    std::string connection;
    unsigned long timeoutValue;
};

class RVDBSession {
public:
    // Opens a connection through the named connector of RVDBConnectionFactory.
    RVDBSession(const std::string& connectorName, const std::string& connectionString,
                unsigned long timeout);
    // An empty pointer gives an empty session.
    explicit RVDBSession(RVAutoPtr<RVIDBSessionProvider> provider = nullptr);
    RVDBSession(const RVDBSession& other) = default;
    RVDBSession& operator=(RVDBSession other) noexcept;
    ~RVDBSession();

    void swap(RVDBSession& other) noexcept;

    // Starts a statement with fixed program text.
    template <std::size_t N>
    RVDBStatement operator<<(const char (&text)[N]) {
        RVDBStatement statement(startStatement());
        statement << text;
        return statement;
    }

    RVIDBSessionProvider* provider() const noexcept { return sessionProvider.get(); }

private:
    RVAutoPtr<RVIDBStatement> startStatement();

    RVAutoPtr<RVIDBSessionProvider> sessionProvider;
};

}  // namespace rv::db
