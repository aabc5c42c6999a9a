#include "webdav/KXWebsocketClient.h"

#include <libwebsockets.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <utility>

#include "corelib/RVException.h"
#include "corelib/RVLog.h"
#include "webdav/KXSSLCertificate.h"
#include "webdav/KXSSLCertificateStore.h"
#include "webdav/KXServerExceptions.h"

namespace {

constexpr char kProtocolName[] = "xmpp";
constexpr char kMask[] = "*****";

const lws_extension kExtensions[] = {
    // Only the extension the library implements; it carries deflate-frame no longer.
    {"permessage-deflate", lws_extension_callback_pm_deflate, "permessage-deflate; client_max_window_bits"},
    {nullptr, nullptr, nullptr},
};

int protocolCallback(lws* wsi, lws_callback_reasons reason, void* user, void* in, size_t len) {
    return KXWebsocketClient::callback(wsi, static_cast<int>(reason), user, in, len);
}

const lws_protocols kProtocols[] = {
    {kProtocolName, protocolCallback, 0, KXWebsocketClient::kReceiveBuffer, 0, nullptr, 0},
    {nullptr, nullptr, 0, 0, 0, nullptr, 0},
};

// The store's system roots, each converted and released after adding.
void addStoreRoots(X509_STORE* store) {
    for (const KXSSLCertificate& certificate : KXSSLCertificateStore::getSystemCertificates()) {
        X509* root = certificate.getX509();
        if (!root)
            continue;
        X509_STORE_add_cert(store, root);  // a duplicate is refused and changes nothing
        KXSSLCertificate::freeX509(root);
    }
}

bool isTrustedByStore(const std::string& host, X509* leaf) {
    return KXSSLCertificateStore::isUserCertificateTrusted(host, KXSSLCertificate(leaf));
}

// The client TLS context as the library would make it (its options and the system's default
// verification paths), with the owner's system roots added to its store.
SSL_CTX* newTlsContext(const std::function<void(X509_STORE*)>& addSystemRoots) {
    SSL_CTX* tlsContext = SSL_CTX_new(TLS_client_method());
    if (!tlsContext)
        return nullptr;
    SSL_CTX_set_options(tlsContext, SSL_OP_NO_COMPRESSION | SSL_OP_CIPHER_SERVER_PREFERENCE);
    SSL_CTX_set_mode(tlsContext, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER | SSL_MODE_RELEASE_BUFFERS);
    if (SSL_CTX_set_default_verify_paths(tlsContext) != 1)
        RV_LOG_INFO("The system's default certificate paths could not be loaded\n");
    try {
        addSystemRoots(SSL_CTX_get_cert_store(tlsContext));
    } catch (const std::exception& e) {
        RV_LOG_ERROR("Ignored exception: {0}:{1} {2}\n", __FILE__, __LINE__, e.what());
    } catch (...) {
        RV_LOG_ERROR("Ignored exception: {0}:{1}\n", __FILE__, __LINE__);
    }
    return tlsContext;
}

std::exception_ptr cancelled(bool /*written*/) {
    return std::make_exception_ptr(rv::RVOperationCanceledException("RVOperationCanceledException", 0));
}

std::exception_ptr connectionClosed(bool written) {
    return written ? std::make_exception_ptr(KXNetworkException("Connection closed", 0))
                   : std::make_exception_ptr(KXNetworkException("Connection closed before the request was sent",
                                                                KXWebsocketClient::kNotSent));
}

KXWebsocketClient::Options withStoreTrust(KXWebsocketClient::Options options) {
    if (!options.addSystemRoots)
        options.addSystemRoots = &addStoreRoots;
    if (!options.isUserTrusted)
        options.isUserTrusted = &isTrustedByStore;
    return options;
}

KXWebsocketClient* ownerOf(lws* wsi) {
    if (!wsi)
        return nullptr;
    lws_context* context = lws_get_context(wsi);
    return context ? static_cast<KXWebsocketClient*>(lws_context_user(context)) : nullptr;
}

// Replaces what lies between `open` (and the end of its tag when `toTagEnd`) and `close`.
void maskBetween(std::string& text, const std::string& open, const std::string& close, bool toTagEnd) {
    std::string::size_type at = 0;
    while ((at = text.find(open, at)) != std::string::npos) {
        std::string::size_type start = at + open.size();
        if (toTagEnd) {
            const std::string::size_type tagEnd = text.find('>', start);
            if (tagEnd == std::string::npos)
                return;
            if (text[tagEnd - 1] == '/') {  // an empty element carries nothing
                at = tagEnd;
                continue;
            }
            start = tagEnd + 1;
        }
        const std::string::size_type end = text.find(close, start);
        text.replace(start, end == std::string::npos ? std::string::npos : end - start, kMask);
        at = start + std::strlen(kMask);
    }
}

bool isNameStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_' || c == ':'; }

bool isNameChar(char c) {
    return isNameStart(c) || std::isdigit(static_cast<unsigned char>(c)) || c == '-' || c == '.';
}

}  // namespace

void KXWebsocketClient::TlsContextFree::operator()(SSL_CTX* tlsContext) const { SSL_CTX_free(tlsContext); }

struct KXWebsocketClient::Timer {
    lws_sorted_usec_list_t sul;  // first: the library hands back its address
    lws_context* context;
    lws_usec_t step;

    static void fire(lws_sorted_usec_list_t* sul) {
        // The library ignores the service time-out: this timer makes every pass return in time.
        Timer* timer = reinterpret_cast<Timer*>(sul);
        lws_sul_schedule(timer->context, 0, &timer->sul, &Timer::fire, timer->step);
    }
};

KXWebsocketClient::KXWebsocketClient(const std::string& url, const std::string& clientName)
    : KXWebsocketClient(url, clientName, Options()) {}

KXWebsocketClient::KXWebsocketClient(const std::string& givenUrl, const std::string& clientName, Options givenOptions)
    : options(withStoreTrust(std::move(givenOptions))),
      name(clientName),
      url(givenUrl),
      currentDelay(options.reconnectDelay) {
    std::vector<char> buffer(url.begin(), url.end());
    buffer.push_back('\0');
    const char* scheme = nullptr;
    const char* host = nullptr;
    const char* uriPath = nullptr;
    int uriPort = 0;
    if (lws_parse_uri(buffer.data(), &scheme, &host, &uriPort, &uriPath) || !host || !*host)
        throw KXException("Cannot parse host URI", 0);
    const std::string schemeText = scheme ? scheme : "";
    tls = schemeText == "https" || schemeText == "wss";
    address = host;
    port = uriPort;
    // The server serves the protocol on "/", whatever path the address carries.
    path = "/";

    lws_context_creation_info info;
    std::memset(&info, 0, sizeof info);
    info.port = CONTEXT_PORT_NO_LISTEN;
    info.protocols = kProtocols;
    info.gid = -1;
    info.uid = -1;
    info.user = this;
    if (tls) {
        tlsContext.reset(newTlsContext(options.addSystemRoots));
        if (!tlsContext)
            throw KXException("Creating TLS context failed", 0);
        info.options |= LWS_SERVER_OPTION_DO_SSL_GLOBAL_INIT;
        info.provided_client_ssl_ctx = tlsContext.get();
    }
    context = lws_create_context(&info);
    if (!context)
        throw KXException("Creating libwebsocket context failed\n", 0);
    writeBuffer.resize(LWS_PRE + kMaxWrittenMessage);
}

KXWebsocketClient::~KXWebsocketClient() {
    stop(true);
    if (thread.joinable() && thread.get_id() != std::this_thread::get_id())
        thread.join();
    // Destroying the context closes a remaining connection; the timer is no longer scheduled.
    lws_context_destroy(context);
    delete tick;
    failRequests(true, &cancelled);
}

bool KXWebsocketClient::startAsync() {
    if (running)
        return false;
    if (thread.joinable()) {
        if (thread.get_id() == std::this_thread::get_id())
            return false;
        thread.join();
    }
    stopping = false;
    closeTarget = 0;
    running = true;  // before the first pass, so that a handler of that pass may send
    thread = std::thread([this] { loop(); });
    return true;
}

void KXWebsocketClient::stop(bool wait) {
    if (stopping.exchange(true))
        return;
    // Before the join: a job waiting for one of these replies must not hold up its owner's stop.
    failRequests(true, &cancelled);
    lws_cancel_service(context);
    if (wait && thread.joinable() && thread.get_id() != std::this_thread::get_id())
        thread.join();
    call(onClose, "close");
}

void KXWebsocketClient::loop() {
    if (!tick)
        tick = new Timer{};
    tick->context = context;
    tick->step = std::chrono::duration_cast<std::chrono::microseconds>(options.serviceStep).count();
    Timer::fire(&tick->sul);
    nextAttempt = std::chrono::steady_clock::now();
    while (!stopping) {
        if (delayReset.exchange(false))
            currentDelay = options.reconnectDelay;
        if (!connection && std::chrono::steady_clock::now() >= nextAttempt)
            connect();
        // A request for a connection that has ended already is dropped here.
        const std::uint64_t closing = closeTarget.exchange(0);
        if (connection && closing != 0 && closing == connectionNumber)
            lws_set_timeout(connection, PENDING_TIMEOUT_CLOSE_SEND, LWS_TO_KILL_ASYNC);
        lws_service(context, 0);
        if (stopping || !connection || replyAwaited())
            continue;
        std::lock_guard<std::mutex> lock(requestMutex);
        if (!requests.empty())
            lws_callback_on_writable(connection);
    }
    if (connection) {
        // Ends the connection now, so the server sees the client leave.
        lws_set_timeout(connection, PENDING_TIMEOUT_CLOSE_SEND, LWS_TO_KILL_SYNC);
        connection = nullptr;
    }
    lws_sul_cancel(&tick->sul);
    hasConnection = false;
    connected = false;
    running = false;
}

void KXWebsocketClient::connect() {
    lws_client_connect_info info;
    std::memset(&info, 0, sizeof info);
    info.context = context;
    info.address = address.c_str();
    info.port = port;
    // Never with the flags that accept self-signed certificates or skip the host name check.
    info.ssl_connection = tls ? LCCSCF_USE_SSL : 0;
    info.path = path.c_str();
    info.host = address.c_str();
    info.origin = address.c_str();
    info.protocol = kProtocolName;
    info.ietf_version_or_minus_one = -1;
    info.userdata = this;
    info.client_exts = kExtensions;
    nextAttempt = std::chrono::steady_clock::now() + currentDelay;
    ++connectionNumber;
    const unsigned endedBefore = endedConnections;
    lws* created = lws_client_connect_via_info(&info);
    connection = created;
    hasConnection = created != nullptr;
    // The library may already have reported the failure through the callback.
    if (!created && endedConnections == endedBefore) {
        RV_LOG_INFO("Connection error {0}\n", name);
        call(onError, "error");
        onConnectionEnded();
    }
}

bool KXWebsocketClient::send(const std::string& text) {
    if (!running || !hasConnection)
        return false;
    {
        std::lock_guard<std::mutex> lock(sendMutex);
        if (pending)
            return false;
        pendingMessage = text;
        pending = true;
    }
    if (connection)
        lws_callback_on_writable(connection);
    return true;
}

std::future<std::string> KXWebsocketClient::queueMessage(const std::string& text) {
    if (!running || stopping)
        return std::future<std::string>();
    std::future<std::string> future;
    {
        // Checked under the lock: the end of a connection clears the flag before it fails the
        // queued requests under this lock, so no request slips through to the next connection.
        std::lock_guard<std::mutex> lock(requestMutex);
        if (!hasConnection)
            return std::future<std::string>();
        requests.push_back(Request{text, std::promise<std::string>()});
        future = requests.back().reply.get_future();
    }
    // The library no longer wakes by its own time-out: the loop asks for the writable event.
    lws_cancel_service(context);
    return future;
}

void KXWebsocketClient::closeConnection() { closeConnection(connectionNumber); }

void KXWebsocketClient::closeConnection(std::uint64_t id) {
    closeTarget = id;
    lws_cancel_service(context);
}

bool KXWebsocketClient::replyAwaited() {
    std::lock_guard<std::mutex> lock(replyMutex);
    return !replies.empty();
}

void KXWebsocketClient::resetReconnectDelay() { delayReset = true; }

int KXWebsocketClient::onWritable(lws* wsi) {
    bool haveRequest = false;
    Request request;
    // Replies carry nothing to pair them by: with one request out at a time, a reply can only be
    // the answer to that one. Only this thread adds to the replies, so the answer holds below.
    const bool mayWriteRequest = !replyAwaited();
    {
        std::lock_guard<std::mutex> lock(requestMutex);
        if (!requests.empty() && stopping)
            return -1;
        if (!requests.empty() && mayWriteRequest) {
            request = std::move(requests.front());
            requests.pop_front();
            haveRequest = true;
        }
    }
    if (haveRequest) {
        if (request.text.size() > kMaxWrittenMessage) {
            RV_LOG_ERROR("[{0}] Message cannot fit the buffer ({1} bytes)\n", name, request.text.size());
            request.reply.set_exception(std::make_exception_ptr(KXException("Message cannot fit the buffer", 0)));
        } else {
            const std::string text = request.text;
            {
                std::lock_guard<std::mutex> lock(replyMutex);
                replies.push_back(std::move(request));
            }
            if (!write(wsi, text))
                return -1;
            RV_LOG_INFO("[{0}] Sending Message: {1}\n", name, maskCredentials(text));
        }
        // One frame per event: the rest follows in the next writable event (a further request only
        // once this one has its reply).
        lws_callback_on_writable(wsi);
        return 0;
    }
    if (stopping)
        return -1;
    std::string message;
    {
        std::lock_guard<std::mutex> lock(sendMutex);
        if (!pending)
            return 0;
        message = pendingMessage;
    }
    if (message.size() > kMaxWrittenMessage) {
        RV_LOG_ERROR("[{0}] Message cannot fit the buffer ({1} bytes)\n", name, message.size());
    } else {
        if (!write(wsi, message))
            return -1;  // stays pending for a later writable event
        RV_LOG_INFO("[{0}] Sending Message: {1}\n", name, maskCredentials(message));
    }
    std::lock_guard<std::mutex> lock(sendMutex);
    pendingMessage.clear();
    pending = false;
    return 0;
}

bool KXWebsocketClient::write(lws* wsi, const std::string& text) {
    std::memcpy(writeBuffer.data() + LWS_PRE, text.data(), text.size());
    const int written = lws_write(wsi, writeBuffer.data() + LWS_PRE, text.size(), LWS_WRITE_TEXT);
    return written >= 0 && static_cast<std::size_t>(written) >= text.size();
}

void KXWebsocketClient::onReceive(lws* wsi, const char* data, std::size_t length) {
    // A message may come in several deliveries (frames, or pieces of a frame larger than the receive
    // buffer); it is one message only once the library marks its final piece.
    if (!incomingTooLong) {
        if (incoming.size() + length > options.maxMessageBytes) {
            incomingTooLong = true;
            std::string().swap(incoming);
        } else {
            incoming.append(data, length);
        }
    }
    if (!lws_is_final_fragment(wsi) || lws_remaining_packet_payload(wsi) > 0)
        return;
    if (incomingTooLong) {
        incomingTooLong = false;
        RV_LOG_ERROR("[{0}] Incoming message over {1} bytes dropped\n", name, options.maxMessageBytes);
        // It still was the answer to the oldest request: keep the pairing of the later ones.
        failOldestReply(wsi, std::make_exception_ptr(KXException("Incoming message too long", 0)));
        return;
    }
    std::string text;
    text.swap(incoming);
    RV_LOG_INFO("[{0}] Incoming Message: {1}\n", name, describeIncoming(text));
    if (onMessage) {
        try {
            onMessage(text);
        } catch (const std::exception& e) {
            RV_LOG_ERROR("Ignored exception: {0}:{1} {2}\n", __FILE__, __LINE__, e.what());
        } catch (...) {
            RV_LOG_ERROR("Ignored exception: {0}:{1}\n", __FILE__, __LINE__);
        }
    }
    {
        std::lock_guard<std::mutex> lock(replyMutex);
        if (replies.empty())
            return;
        replies.front().reply.set_value(std::move(text));
        replies.pop_front();
    }
    lws_callback_on_writable(wsi);  // the next queued request may go out now
}

void KXWebsocketClient::failOldestReply(lws* wsi, std::exception_ptr failure) {
    {
        std::lock_guard<std::mutex> lock(replyMutex);
        if (replies.empty())
            return;
        replies.front().reply.set_exception(std::move(failure));
        replies.pop_front();
    }
    lws_callback_on_writable(wsi);
}

void KXWebsocketClient::failRequests(bool includingUnwritten, Failure failure) {
    std::deque<Request> written;
    {
        std::lock_guard<std::mutex> lock(replyMutex);
        written.swap(replies);
    }
    std::deque<Request> unwritten;
    if (includingUnwritten) {
        std::lock_guard<std::mutex> lock(requestMutex);
        unwritten.swap(requests);
    }
    // Each promise goes as soon as it holds its failure, so nothing of it stays on this thread.
    const auto fail = [failure](std::deque<Request>& failed, bool wasWritten) {
        while (!failed.empty()) {
            failed.front().reply.set_exception(failure(wasWritten));
            failed.pop_front();
        }
    };
    fail(written, true);
    fail(unwritten, false);
}

void KXWebsocketClient::onConnectionEnded() {
    ++endedConnections;
    connection = nullptr;
    hasConnection = false;
    connected = false;
    incoming.clear();
    incomingTooLong = false;
    {
        std::lock_guard<std::mutex> lock(sendMutex);
        pendingMessage.clear();
        pending = false;
    }
    nextAttempt = std::chrono::steady_clock::now() + currentDelay;
    currentDelay = std::min(currentDelay * 2, options.maxReconnectDelay);
    if (stopping)
        return;
    // No reply can come on the next connection for what was asked on this one, and what was not
    // written yet would reach the server ahead of the new login: its owner may send it again.
    failRequests(true, &connectionClosed);
    call(onLost, "lost");
}

void KXWebsocketClient::call(const Handler& handler, const char* what) noexcept {
    if (!handler)
        return;
    try {
        handler();
    } catch (const std::exception& e) {
        RV_LOG_ERROR("Ignored exception: {0}:{1} ({2} handler) {3}\n", __FILE__, __LINE__, what, e.what());
    } catch (...) {
        RV_LOG_ERROR("Ignored exception: {0}:{1} ({2} handler)\n", __FILE__, __LINE__, what);
    }
}

bool KXWebsocketClient::acceptRefusedCertificate(const std::string& host, int verifyError, X509* leaf,
                                                 const std::function<bool(const std::string&, X509*)>& isUserTrusted) {
    if (verifyError == X509_V_ERR_CERT_REVOKED || !leaf || !isUserTrusted)
        return false;
    try {
        return isUserTrusted(host, leaf);
    } catch (...) {
        RV_LOG_ERROR("Ignored exception: {0}:{1}\n", __FILE__, __LINE__);
        return false;
    }
}

std::string KXWebsocketClient::maskCredentials(const std::string& text) {
    std::string masked = text;
    maskBetween(masked, "<mechanism>plain</mechanism>", "</auth>", false);
    maskBetween(masked, "<response", "</response>", true);
    return masked;
}

std::string KXWebsocketClient::describeIncoming(const std::string& text) {
    std::string names;
    bool cut = false;
    for (std::string::size_type at = text.find('<'); at != std::string::npos; at = text.find('<', at + 1)) {
        std::string::size_type end = at + 1;
        if (end >= text.size() || !isNameStart(text[end]))
            continue;  // an end tag, a comment, a declaration or a lone "<"
        while (end < text.size() && isNameChar(text[end]))
            ++end;
        if (names.size() + end - at > kLoggedIncomingBytes) {
            cut = true;
            break;
        }
        if (!names.empty())
            names += ' ';
        names.append(text, at + 1, end - at - 1);
    }
    return names + (cut ? " ..." : "") + " (" + std::to_string(text.size()) + " bytes)";
}

int KXWebsocketClient::callback(lws* wsi, int reason, void* user, void* in, std::size_t length) {
    KXWebsocketClient* self = ownerOf(wsi);
    switch (reason) {
    case LWS_CALLBACK_CLIENT_CONNECTION_ERROR:
        if (!self)
            return 0;
        if (self->stopping) {
            self->connection = nullptr;
            self->hasConnection = false;
            return -1;
        }
        RV_LOG_INFO("Connection error {0}\n", self->name);
        self->connected = false;
        self->call(self->onError, "error");
        self->onConnectionEnded();
        return 0;
    case LWS_CALLBACK_CLIENT_ESTABLISHED:
        if (!self)
            return 0;
        RV_LOG_INFO("Connection established {0}\n", self->name);
        self->connected = true;
        self->call(self->onOpen, "open");
        lws_callback_on_writable(wsi);
        return 0;
    case LWS_CALLBACK_CLIENT_CLOSED:
        if (!self || self->connection != wsi)
            return 0;
        RV_LOG_INFO("Connection closed {0}\n", self->name);
        self->onConnectionEnded();
        return 0;
    case LWS_CALLBACK_CLIENT_RECEIVE:
        if (self && self->connection == wsi)
            self->onReceive(wsi, static_cast<const char*>(in), length);
        return 0;
    case LWS_CALLBACK_CLIENT_WRITEABLE:
        return self && self->connection == wsi ? self->onWritable(wsi) : 0;
    case LWS_CALLBACK_CLIENT_CONFIRM_EXTENSION_SUPPORTED: {
        const char* extension = static_cast<const char*>(in);
        if (!extension)
            return 1;
        if (std::strcmp(extension, "deflate-stream") == 0) {
            lwsl_notice("denied deflate-stream extension\n");
            return 1;
        }
        if (std::strcmp(extension, "x-webkit-deflate-frame") == 0 || std::strcmp(extension, "deflate-frame") == 0)
            return 1;
        return 0;
    }
    case LWS_CALLBACK_OPENSSL_PERFORM_SERVER_CERT_VERIFICATION: {
        if (length)  // the library's own verification passed
            return 0;
        X509_STORE_CTX* verification = static_cast<X509_STORE_CTX*>(user);
        if (!self || !verification)
            return 1;
        // The leaf the server showed, not the certificate at which the chain stopped.
        X509* leaf = X509_STORE_CTX_get0_cert(verification);
        if (!acceptRefusedCertificate(self->address, X509_STORE_CTX_get_error(verification), leaf,
                                      self->options.isUserTrusted))
            return 1;
        X509_STORE_CTX_set_error(verification, X509_V_OK);
        return 0;
    }
    default:
        return 0;
    }
}
