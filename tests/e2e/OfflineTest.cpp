// Offline: the server unreachable while both sides change, and the notification connection dropped
// while the server changes. Nothing is lost; the changes arrive once the connection is back.
#include <gtest/gtest.h>

#include "tests/e2e/E2EFixture.h"
#include "tests/support/RequestLog.h"
#include "tests/support/WaitFor.h"

namespace brindle::test::e2e {
namespace {

// A few passes, each failing at its first listing, on a loaded machine.
constexpr std::chrono::seconds kFailureDeadline{90};
constexpr int kTriesOffline = 3;

class OfflineTest : public E2ETest {
protected:
    // WebDAV requests the server hung up on.
    int hungUp() const {
        int count = 0;
        for (const LoggedRequest& request : requestLog(*server))
            if (request.path.rfind("/webdav/", 0) == 0 && request.status == 0)
                ++count;
        return count;
    }
};

TEST_F(OfflineTest, ChangesOnBothSidesWhileTheServerCannotBeReachedAllArrive) {
    serverWrite("Documents/f.txt", "base f");
    ASSERT_NO_FATAL_FAILURE(syncStart());
    // Every WebDAV request hung up on, the notifications gone with their connection.
    control("POST", "faults", R"({"method": "*", "path": "^/webdav/", "action": "hangup", "count": 1000000})");
    control("POST", "ws", R"({"action": "drop_next", "count": 1000000})");
    control("POST", "ws", R"({"action": "drop"})");
    localWrite("Documents/local.txt", "made here while offline");
    serverWrite("Documents/remote.txt", "made there while offline");
    serverWrite("Documents/f.txt", "f changed there while offline");
    // The runtime keeps trying while nothing answers.
    ASSERT_TRUE(waitFor([this] { return hungUp() >= kTriesOffline; }, kFailureDeadline))
        << "no try reached the server while it was unreachable";

    control("DELETE", "faults", "");
    control("POST", "ws", R"({"action": "drop_next", "count": 0})");
    checkEnd();
}

TEST_F(OfflineTest, ServerChangeWhileTheNotificationsAreDroppedArrivesAfterReconnecting) {
    serverWrite("Documents/f.txt", "base f");
    ASSERT_NO_FATAL_FAILURE(syncStart());
    control("POST", "ws", R"({"action": "drop_next", "count": 2})");
    control("POST", "ws", R"({"action": "drop"})");
    serverWrite("Documents/dropped.txt", "made there while the notifications were down");
    checkEnd();
}

}  // namespace
}  // namespace brindle::test::e2e
