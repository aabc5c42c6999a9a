// One WebSocket connection (subprotocol "xmpp") to the account's server, kept on a service thread of
// its own: it connects, reconnects with a growing delay, verifies the server certificate and writes
// text messages. Owners send either one pending message (no reply pairing) or queued requests whose
// replies are paired with them in order: a request is written only once the one before it has its
// reply, so the server never holds two of them. Every request future is fulfilled or failed exactly
// once (stop, a lost connection, an oversized message). Handlers run on the service thread and must
// not call stop(true).
//
// A request's failure is an exception of its own, made on the service thread, which drops every
// reference it holds (the request's promise with the rest) before it touches the next request. The
// last reference is then the taker's, released in an order ThreadSanitizer sees, as long as the
// taker reads the failure while it still holds the shared state (a shared_future, not the plain
// future, whose get() lets the state go) and passes on a copy of it (rv::RVException::raise), as
// kx::WSCommandsQueue::ask does.
#pragma once

#include <openssl/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct lws;
struct lws_context;

class KXWebsocketClient {
public:
    using Handler = std::function<void()>;
    using MessageHandler = std::function<void(const std::string&)>;

    struct Options {
        // Longest wait of one service pass; also bounds how late a queued request is written.
        std::chrono::milliseconds serviceStep{100};
        // Delay before the next attempt after a lost or failed connection; it doubles after each
        // loss until the owner reports a good session (resetReconnectDelay), at most the maximum.
        std::chrono::milliseconds reconnectDelay{4000};
        std::chrono::milliseconds maxReconnectDelay{std::chrono::minutes(5)};
        // A received message longer than this is dropped whole.
        std::size_t maxMessageBytes = 1024 * 1024;
        // Adds the system roots the verification accepts to the TLS store at context creation;
        // left empty, the certificate store's system certificates are added.
        std::function<void(X509_STORE*)> addSystemRoots;
        // Whether the user accepted exactly this leaf certificate for this host; left empty, the
        // certificate store answers.
        std::function<bool(const std::string& host, X509* leaf)> isUserTrusted;
    };

    // The code of the KXNetworkException of a request whose connection ended before it was
    // written: the server never saw it, so it may be sent again on the next connection.
    static constexpr int32_t kNotSent = 1;

    static constexpr std::size_t kMaxWrittenMessage = 10000;  // bytes
    static constexpr std::size_t kReceiveBuffer = 10000;      // bytes
    static constexpr std::size_t kLoggedIncomingBytes = 300;  // of the element names logged

    // Throws KXException "Cannot parse host URI", "Creating TLS context failed" or "Creating
    // libwebsocket context failed\n".
    KXWebsocketClient(const std::string& url, const std::string& clientName);
    KXWebsocketClient(const std::string& url, const std::string& clientName, Options options);
    KXWebsocketClient(const KXWebsocketClient&) = delete;
    KXWebsocketClient& operator=(const KXWebsocketClient&) = delete;
    virtual ~KXWebsocketClient();

    // Installed before startAsync. `lost` is told of every connection that ends or fails while not
    // stopping; the requests written on it have been failed by then.
    Handler onOpen;
    Handler onClose;
    Handler onError;
    Handler onLost;
    MessageHandler onMessage;

    // False when the service thread still runs.
    bool startAsync();
    // Fails every request not yet answered with RVOperationCanceledException, ends the service loop
    // (joined when `wait`), then calls the close handler. A second call does nothing.
    void stop(bool wait);

    // Service thread only (from a handler). False when not running, not connected or a message is
    // still pending.
    bool send(const std::string& text);
    // An empty future (no shared state) unless running with a connection. A request queued while
    // connectionId() is N goes out on connection N or is failed when N ends: with code kNotSent
    // when it was not written by then.
    std::future<std::string> queueMessage(const std::string& text);
    // The number of the current (or last) connection attempt; it grows with every attempt.
    std::uint64_t connectionId() const { return connectionNumber; }
    // Ends the current connection soon; the next attempt follows after the reconnection delay.
    void closeConnection();
    // Ends connection `id` soon, unless it has ended already.
    void closeConnection(std::uint64_t id);
    // The owner's session on this connection is good: the next loss retries after the first delay.
    void resetReconnectDelay();

    bool isRunning() const { return running; }
    bool isConnected() const { return connected; }
    void isConnected(bool value) { connected = value; }
    bool isSecure() const { return tls; }
    const std::string& host() const { return address; }
    void flush() {}

    // The decision on a certificate that the library's verification refused: only a leaf that the
    // user trusts for this host, and never a revoked one.
    static bool acceptRefusedCertificate(const std::string& host, int verifyError, X509* leaf,
                                         const std::function<bool(const std::string&, X509*)>& isUserTrusted);
    // The text as written to the log: login payload and digest response masked.
    static std::string maskCredentials(const std::string& text);
    // A received message as written to the log: the names of its elements in order and its size,
    // never its text, which the server may have built by quoting a login.
    static std::string describeIncoming(const std::string& text);

    static int callback(lws* connection, int reason, void* user, void* in, std::size_t length);

private:
    struct Request {
        std::string text;
        std::promise<std::string> reply;
    };
    struct Timer;
    struct TlsContextFree {
        void operator()(SSL_CTX* tlsContext) const;
    };

    void loop();
    void connect();
    int onWritable(lws* connection);
    void onReceive(lws* connection, const char* data, std::size_t length);
    void onConnectionEnded();
    [[nodiscard]] bool write(lws* connection, const std::string& text);
    bool replyAwaited();
    // Each request gets a failure of its own from `failure`: one shared by several would be
    // released last on whichever thread happened to let go last.
    using Failure = std::exception_ptr (*)(bool written);
    void failRequests(bool includingUnwritten, Failure failure);
    void failOldestReply(lws* connection, std::exception_ptr failure);
    void call(const Handler& handler, const char* what) noexcept;

    const Options options;
    std::mutex sendMutex;
    std::string pendingMessage;  // guarded by sendMutex
    bool pending = false;        // guarded by sendMutex
    const std::string name;

    std::mutex requestMutex;
    std::deque<Request> requests;  // guarded by requestMutex
    std::mutex replyMutex;
    std::deque<Request> replies;  // guarded by replyMutex

    // Service thread only, except where atomic.
    lws* connection = nullptr;
    std::atomic<bool> hasConnection{false};
    lws_context* context = nullptr;
    // The client TLS context of a wss client: ours, not the library's, and freed after the library
    // context. The library frees its own through a process-wide index that every new library context
    // moves, so with two clients alive the first one's (the whole system root store) was never freed.
    std::unique_ptr<SSL_CTX, TlsContextFree> tlsContext;
    std::string url;
    std::string address;
    std::string path;
    int port = 80;
    bool tls = false;
    std::string incoming;
    bool incomingTooLong = false;
    unsigned endedConnections = 0;
    std::vector<unsigned char> writeBuffer;
    std::chrono::steady_clock::time_point nextAttempt;
    std::chrono::milliseconds currentDelay;
    std::atomic<bool> delayReset{false};
    Timer* tick = nullptr;

    std::thread thread;
    std::atomic<bool> running{false};
    std::atomic<bool> stopping{false};
    std::atomic<bool> connected{false};
    std::atomic<std::uint64_t> connectionNumber{0};  // written by the service thread only
    std::atomic<std::uint64_t> closeTarget{0};       // the connection to end; 0 for none
};
