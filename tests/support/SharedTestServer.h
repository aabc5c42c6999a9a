// One test server for every test of a suite: started before the suite's first test and stopped
// after its last, so the suite pays for the server's start once. Tests reset it as they need.
#pragma once

#include <gtest/gtest.h>

#include "tests/support/TestServer.h"

namespace brindle::test {

template <class Base = ::testing::Test>
class SharedTestServer : public Base {
public:
    static void SetUpTestSuite() { server = new TestServer(); }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }

    static inline TestServer* server = nullptr;
};

}  // namespace brindle::test
