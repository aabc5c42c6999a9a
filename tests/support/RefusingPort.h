// A port on 127.0.0.1 that refuses connections: bound, never listening, held while the test runs, so
// no other process can take it meanwhile.
#pragma once

#include "tests/support/LoopbackSocket.h"

namespace brindle::test {

class RefusingPort {
public:
    int port() const { return socket_.port(); }

private:
    LoopbackSocket socket_;
};

}  // namespace brindle::test
