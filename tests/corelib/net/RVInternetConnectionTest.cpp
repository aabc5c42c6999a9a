/*
 * Tests the reachability probe and its state notifier against TCP sockets on the loopback address,
 * so no outside network is needed. A listener class gives each test a port that can be open or
 * closed at will, and the notifier is driven by calling it directly instead of by a scheduler.
 * Most checks follow one path: set the mode, open or shut the port, run the probe or notifier,
 * then look at the result, the recorded reports or the captured output. The check mode is shared
 * by the whole process, so the fixture puts it back after each test.
 */
#include "corelib/net/RVInternetConnection.h"

#include "tests/support/StdoutCapture.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace rv::net {
namespace {

using brindle::test::StdoutCapture;

// A TCP listener on 127.0.0.1 that can be closed and opened again on the same port.
class LoopbackListener {
public:
    // Port 0 lets the kernel pick a free port. getsockname reads the choice back into port_, so
    // that a later open() can bind the same number again.
    LoopbackListener() {
        open(0);
        sockaddr_in address{};
        socklen_t size = sizeof address;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
        port_ = ntohs(address.sin_port);
    }
    ~LoopbackListener() { shut(); }

    // Call this only after shut(), because it overwrites fd_ with a new descriptor.
    void open() { open(port_); }
    void shut() {
        if (fd_ >= 0)
            close(fd_);
        // The reset makes a second call harmless: a test may shut the listener itself and the
        // destructor still runs shut() afterwards.
        fd_ = -1;
    }
    std::string port() const { return std::to_string(port_); }

private:
    void open(uint16_t port) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        const int yes = 1;
        // Lets bind succeed on the same port straight after shut(), even while earlier probe
        // connections linger in the kernel.
        setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        ASSERT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        // Nothing here calls accept. The kernel completes handshakes for the queue by itself,
        // which is enough for a probe to connect.
        ASSERT_EQ(listen(fd_, 8), 0);
    }

    int fd_ = -1;
    uint16_t port_ = 0;
};

// Restores the process-wide mode whatever the test did.
class ReachabilityTest : public ::testing::Test {
protected:
    void TearDown() override { setNetworkConnectionCheck(RV_NET_AUTO); }
};

TEST_F(ReachabilityTest, ProbeSeesAnOpenAndAClosedPort) {
    LoopbackListener listener;
    EXPECT_TRUE(hasInternetConnection("127.0.0.1", listener.port()));
    listener.shut();
    EXPECT_FALSE(hasInternetConnection("127.0.0.1", listener.port()));
    EXPECT_FALSE(hasInternetConnection("", listener.port()));
}

TEST_F(ReachabilityTest, NotifierReportsTheFirstStateAndThenOnlyChanges) {
    LoopbackListener listener;
    std::vector<bool> reports;
    RVInternetConnectionStateNotifier notifier{[&](bool online) { reports.push_back(online); }, "127.0.0.1", true,
                                               false, 1000, listener.port()};
    // All five runs get the same time, so the reports cannot depend on the clock moving on.
    const auto now = std::chrono::system_clock::now();
    // The result is the 1000 given to the constructor, whether or not the state changed.
    EXPECT_EQ(notifier(now), 1000);  // open
    EXPECT_EQ(notifier(now), 1000);  // open
    listener.shut();
    notifier(now);  // closed
    notifier(now);  // closed
    listener.open();
    notifier(now);  // open
    // The states seen are open, open, closed, closed, open. The two repeats are silent, which
    // leaves three reports.
    EXPECT_EQ(reports, (std::vector<bool>{true, false, true}));
}

TEST_F(ReachabilityTest, ThrowingCallbackIsLoggedAndReportedAgainNextRun) {
    LoopbackListener listener;
    int calls = 0;
    RVInternetConnectionStateNotifier notifier{[&](bool) {
                                                   // Only the first call throws, so the second run can
                                                   // show that the report is made again.
                                                   if (++calls == 1)
                                                       throw std::runtime_error("listener failed");
                                               },
                                               "127.0.0.1", true, false, 250, listener.port()};
    StdoutCapture capture;
    EXPECT_EQ(notifier(std::chrono::system_clock::now()), 250);
    EXPECT_NE(capture.finish().find("Ignored exception: "), std::string::npos);
    // The failed report does not count as delivered: firstRun stays true, and the next run calls
    // back although the port is still open.
    EXPECT_TRUE(notifier.firstRun);
    EXPECT_EQ(notifier(std::chrono::system_clock::now()), 250);
    EXPECT_EQ(calls, 2);
    EXPECT_FALSE(notifier.firstRun);
    EXPECT_TRUE(notifier.lastState);
}

TEST_F(ReachabilityTest, OfflineModeNeverProbes) {
    LoopbackListener listener;
    StdoutCapture capture;
    // The first call logs the change from 0 to 1. The second finds the mode already set and must
    // log nothing, as the last check of this test verifies.
    setNetworkConnectionCheck(RV_NET_OFFLINE);
    setNetworkConnectionCheck(RV_NET_OFFLINE);
    // The port is open, so false can only come from the mode.
    EXPECT_FALSE(hasInternetConnection("127.0.0.1", listener.port()));

    std::vector<bool> reports;
    RVInternetConnectionStateNotifier notifier{[&](bool online) { reports.push_back(online); }, "127.0.0.1", true,
                                               false, 1000, listener.port()};
    notifier(std::chrono::system_clock::now());
    notifier(std::chrono::system_clock::now());
    // Being offline is still a first state and is reported once; the second run brings no change.
    EXPECT_EQ(reports, std::vector<bool>{false});

    const std::string out = capture.finish();
    // The text is matched letter for letter with the printed message, so the two must change
    // together.
    EXPECT_NE(out.find("Changing netwok check type from 0 to 1\n"), std::string::npos);
    EXPECT_EQ(out.find("Changing netwok check type from 1 to 1"), std::string::npos);
}

TEST_F(ReachabilityTest, UnknownModeLogsOnEveryCallAndProbes) {
    LoopbackListener listener;
    // Set before the capture starts, which keeps any message about the mode change out of the
    // captured text.
    setNetworkConnectionCheck(static_cast<RVNetworkCheck>(7));
    StdoutCapture capture;
    EXPECT_TRUE(hasInternetConnection("127.0.0.1", listener.port()));
    EXPECT_TRUE(hasInternetConnection("127.0.0.1", listener.port()));
    const std::string out = capture.finish();
    const std::string line = "Unknow network check type 7 force RVNetworkCheck::RV_NET_AUTO\n";
    const size_t first = out.find(line);
    ASSERT_NE(first, std::string::npos);
    // The second search begins behind the first match, so one printed line cannot satisfy both
    // checks.
    EXPECT_NE(out.find(line, first + line.size()), std::string::npos);
}

TEST_F(ReachabilityTest, NotifierWithoutCallbackProbesOnce) {
    LoopbackListener listener;
    // With an empty callback the first run still probes and stores the state, but later runs have
    // nobody to tell and skip the probe.
    RVInternetConnectionStateNotifier notifier{{}, "127.0.0.1", true, false, 1000, listener.port()};
    EXPECT_EQ(notifier(std::chrono::system_clock::now()), 1000);
    EXPECT_FALSE(notifier.firstRun);
    EXPECT_TRUE(notifier.lastState);
    listener.shut();
    notifier(std::chrono::system_clock::now());
    EXPECT_TRUE(notifier.lastState) << "no probe may run after the first";
}

}  // namespace
}  // namespace rv::net

namespace rv::net {
namespace {

// A listener that accepts nothing and whose queue is full drops further handshakes: a connect to it
// hangs like one to a dead network. The probe must give up by its own deadline.
TEST_F(ReachabilityTest, ProbeGivesUpOnAConnectThatHangs) {
    const int server = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // A backlog of 0 keeps the queue as short as the kernel allows, so a few connections fill it.
    ASSERT_EQ(listen(server, 0), 0);
    socklen_t size = sizeof address;
    // The port was left at 0 for the bind. This writes the chosen one into address, which the
    // fillers and the probe both use.
    getsockname(server, reinterpret_cast<sockaddr*>(&address), &size);

    // Fill the accept queue with connections nobody accepts.
    std::vector<int> fillers;
    for (int i = 0; i < 4; ++i) {
        // Non-blocking, because a blocking connect to the full queue would hang the test itself.
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        fillers.push_back(fd);
    }
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(hasInternetConnection("127.0.0.1", std::to_string(ntohs(address.sin_port))));
    // Without its own time-out the connect would wait for the kernel's, about two minutes; the
    // margin is for a machine busy with other builds.
    EXPECT_LT(std::chrono::steady_clock::now() - start, kProbeTimeout + std::chrono::seconds(30));
    // The fillers stay open until the probe has returned; closing them sooner could free room in
    // the queue.
    for (int fd : fillers)
        close(fd);
    close(server);
}

}  // namespace
}  // namespace rv::net
