/*
 * Opens sessions through the connection factory and starts statements on them. A session is just a
 * counted pointer to its provider, and startStatement checks on each call that the provider exists
 * and is connected before asking it for a statement.
 */
#include "corelib/db/RVDBSession.h"

#include "corelib/RVException.h"
#include "corelib/db/RVDBConnectionFactory.h"

namespace rv::db {

void RVIDBSessionProvider::reconnect() {
    close();
    open(std::string());
}

RVDBSession::RVDBSession(const std::string& connectorName, const std::string& connectionString,
                         unsigned long timeout)
    : RVDBSession(RVDBConnectionFactory::instance().create(connectorName, connectionString, timeout)) {}

RVDBSession::RVDBSession(RVAutoPtr<RVIDBSessionProvider> provider)
    : sessionProvider(std::move(provider)) {}

// `other` already holds its own count, so self-assignment is harmless; it leaves with the old
// provider and releases it.
RVDBSession& RVDBSession::operator=(RVDBSession other) noexcept {
    swap(other);
    return *this;
}

RVDBSession::~RVDBSession() = default;

void RVDBSession::swap(RVDBSession& other) noexcept { sessionProvider.swap(other.sessionProvider); }

RVAutoPtr<RVIDBStatement> RVDBSession::startStatement() {
    if (!sessionProvider)
        throw RVNullPointerException(0);
    if (!sessionProvider->isConnected())
        throw RVException(sessionProvider->connectionString(), 0);
    return RVAutoPtr<RVIDBStatement>(sessionProvider->createStatement());
}

}  // namespace rv::db
