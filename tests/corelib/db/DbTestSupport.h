// Shared ground for the database tests: the SQLite connector registered, a fresh database path in a
// temporary folder, and a short way to make result targets.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "corelib/RVSharedPtr.h"
#include "corelib/db/RVDBConnectionFactory.h"
#include "corelib/db/RVDBExtraction.h"
#include "corelib/db/RVDBSQLiteConnector.h"
#include "corelib/db/RVDBSession.h"
#include "tests/support/TempDir.h"

namespace rv::db::test {

template <class T>
RVSharedPtr<RVDBAbstractExtraction> into(T& target) {
    return RVSharedPtr<RVDBAbstractExtraction>(new RVDBExtraction<T>(target));
}

class DbTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Registering again is harmless: the first connector of a name stays.
        RVDBConnectionFactory::instance().add(new RVDBSQLiteConnector);
    }

    RVDBSession open() { return RVDBSession(RVDBSQLiteConnector::NAME, path, 0); }

    brindle::test::TempDir dir;
    const std::string path = dir.str() + "test.db";
};

}  // namespace rv::db::test
