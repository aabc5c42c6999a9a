// The process-wide registry of database connectors by name. The application registers its connectors
// at start; sessions are opened through it. One mutex serialises registration and the opening of
// every connection in the process. Unknown names throw RVException.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "corelib/RVRef.h"
#include "corelib/RVSharedPtr.h"
#include "corelib/db/RVDBSession.h"

namespace rv::db {

// Opens sessions of one database kind.
class RVIDBConnector {
public:
    virtual ~RVIDBConnector() = default;
    virtual const std::string& name() const = 0;
    virtual RVAutoPtr<RVIDBSessionProvider> createSession(const std::string& connectionString,
                                                          unsigned long timeout) = 0;
};

class RVDBConnectionFactory {
public:
    static RVDBConnectionFactory& instance();

    // Takes ownership. A name already registered keeps its connector and the new one is destroyed.
    void add(RVIDBConnector* connector);
    void remove(const std::string& name);
    RVDBSession create(const std::string& name, const std::string& connectionString,
                       unsigned long timeout);

private:
    RVDBConnectionFactory() = default;

    std::mutex mutex;
    std::map<std::string, RVSharedPtr<RVIDBConnector>> connectors;  // guarded by mutex
};

}  // namespace rv::db
