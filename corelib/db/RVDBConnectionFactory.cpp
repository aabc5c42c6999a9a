/*
 * Keeps connectors in a map by name and opens a session by finding the connector and delegating to
 * it.
 */
#include "corelib/db/RVDBConnectionFactory.h"

#include "corelib/RVException.h"
#include "corelib/RVString.h"

namespace rv::db {

RVDBConnectionFactory& RVDBConnectionFactory::instance() {
    static RVDBConnectionFactory factory;
    return factory;
}

void RVDBConnectionFactory::add(RVIDBConnector* connector) {
    // Declared before the lock, so a rejected duplicate is destroyed only after the mutex is
    // released.
    RVSharedPtr<RVIDBConnector> owned(connector);
    if (!owned)
        throw RVNullPointerException(0);
    std::lock_guard<std::mutex> lock(mutex);
    connectors.emplace(owned->name(), owned);
}

void RVDBConnectionFactory::remove(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex);
    connectors.erase(name);
}

RVDBSession RVDBConnectionFactory::create(const std::string& name, const std::string& connectionString,
                                          unsigned long timeout) {
    // Held through createSession, so remove cannot drop the connector meanwhile; a connector must
    // not call back into the factory from there, as the mutex is not recursive.
    std::lock_guard<std::mutex> lock(mutex);
    const auto found = connectors.find(name);
    if (found == connectors.end())
        throw RVException(RVString::format("Unknown connector {0}: {1}", name, connectionString), 0);
    return RVDBSession(found->second->createSession(connectionString, timeout));
}

}  // namespace rv::db
