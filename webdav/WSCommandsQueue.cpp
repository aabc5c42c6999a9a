#include "webdav/WSCommandsQueue.h"

#include <exception>
#include <future>

#include "corelib/RVException.h"
#include "corelib/RVLog.h"
#include "corelib/RVString.h"
#include "webdav/KXApiNamespace.h"
#include "webdav/KXServerExceptions.h"

namespace kx {

namespace {

constexpr char kClientName[] = "WSCommandsQueue";
// How often ask sends a request again whose connection ended before it was written; each time
// needs a connection that opened and logged in since.
constexpr int kMaxResends = 3;

// Reads the failure while `reply` still holds it and throws a copy of it: the one the service
// thread made is then released after every use of it, in an order ThreadSanitizer sees.
std::string takeReply(std::future<std::string>& future) {
    const std::shared_future<std::string> reply = future.share();
    std::string text;
    try {
        text = reply.get();
    } catch (const rv::RVException& e) {
        e.raise();
    }
    return text;
}

bool wasNotSent(const rv::RVException& e) {
    return dynamic_cast<const KXNetworkException*>(&e) != nullptr && e.getCode() == KXWebsocketClient::kNotSent;
}

}  // namespace

WSCommandsQueue::WSCommandsQueue(const std::string& url, const std::string& user, const std::string& secret)
    : WSCommandsQueue(url, user, secret, Options()) {}

WSCommandsQueue::WSCommandsQueue(const std::string& url, const std::string& user, const std::string& secret,
                                 Options givenOptions)
    : options(std::move(givenOptions)),
      socket(url, kClientName, options.socket),
      userName(user),
      password(secret) {
    socket.onOpen = [this] { setReady(true); };
    socket.onClose = [this] { setReady(false); };
    socket.onLost = [this] { onConnectionLost(); };
}

WSCommandsQueue::~WSCommandsQueue() { stop(true); }

bool WSCommandsQueue::start() {
    stopping = false;
    (void)socket.startAsync();
    authenticate();
    jobs.start();
    return true;
}

void WSCommandsQueue::stop(bool wait) {
    stopping = true;
    authenticated = false;
    {
        std::lock_guard<std::mutex> lock(mutex);
        condition.notify_all();
    }
    // The client's stop fails every awaited reply, so the running job ends at once and the join
    // below cannot hang on a reply that will never come.
    socket.stop(wait);
    jobs.stop(wait);
}

bool WSCommandsQueue::isRunning() const { return jobs.isRunning() && socket.isRunning() && !stopping; }

void WSCommandsQueue::setReady(bool value) {
    std::lock_guard<std::mutex> lock(mutex);
    ready = value;
    if (!value) {
        authenticated = false;
        jobs.stop(false);
    } else if (!authenticated) {
        authenticate();
    }
    condition.notify_all();
}

void WSCommandsQueue::onConnectionLost() {
    // The next connection must log in again; the job queue keeps running and waits for it.
    std::lock_guard<std::mutex> lock(mutex);
    ready = false;
    authenticated = false;
    ++lostConnections;
    condition.notify_all();
}

std::string WSCommandsQueue::loginMessage(const std::string& user, const std::string& secret) {
    return std::string("<iq xmlns=\"") + kKestrixApiNamespace + "\"><auth><mechanism>plain</mechanism>" +
           rv::RVString::base64encode(user + " " + secret) + "</auth></iq>";
}

void WSCommandsQueue::authenticate() {
    const std::string message = loginMessage(userName, password);
    (void)jobs.push_front([this, message] {
        const std::lock_guard<std::mutex> lock(turn);
        login(message);
    });
}

void WSCommandsQueue::login(const std::string& message) {
    if (authenticated)
        return;  // an earlier login on this connection succeeded
    if (!socket.isSecure() && !options.userChosePlainHttp) {
        RV_LOG_ERROR("[{0}] Login not sent: the connection to {1} is not encrypted\n", kClientName, socket.host());
        return;
    }
    std::uint64_t connection = 0;
    std::future<std::string> future = request(message, false, &connection);
    std::string reply;
    if (future.valid()) {
        if (future.wait_for(options.loginWait) != std::future_status::ready) {
            RV_LOG_ERROR("[{0}] No answer to the login\n", kClientName);
            abandon(connection);
            return;
        }
        try {
            reply = takeReply(future);
        } catch (const std::exception& e) {
            RV_LOG_ERROR("[{0}] Login failed: {1}\n", kClientName, e.what());
            return;
        }
    }
    const bool success = reply.find("<success") != std::string::npos;
    {
        std::lock_guard<std::mutex> lock(mutex);
        authenticated = success;
        condition.notify_all();
    }
    if (success) {
        socket.resetReconnectDelay();
    } else if (!reply.empty()) {
        // Requests would all be refused on this connection: the next one logs in again.
        RV_LOG_ERROR("[{0}] The server refused the login; reconnecting\n", kClientName);
        abandon(connection);
    }
}

void WSCommandsQueue::abandon(std::uint64_t connection) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (socket.connectionId() == connection) {
            ready = false;
            authenticated = false;
            condition.notify_all();
        }
    }
    socket.closeConnection(connection);
}

std::future<std::string> WSCommandsQueue::wsrequest(const std::string& text) {
    const std::lock_guard<std::mutex> lock(turn);
    return request(text, true);
}

bool WSCommandsQueue::ask(const std::string& text, std::chrono::milliseconds wait, std::string& reply) {
    const std::lock_guard<std::mutex> lock(turn);
    for (int resends = 0;; ++resends) {
        std::uint64_t connection = 0;
        std::future<std::string> future = request(text, true, &connection);
        if (!future.valid())
            return false;
        if (future.wait_for(wait) != std::future_status::ready) {
            RV_LOG_INFO("[{0}] No reply in time\n", kClientName);
            abandon(connection);
            return false;
        }
        try {
            reply = takeReply(future);
            return true;
        } catch (const rv::RVException& e) {
            if (!wasNotSent(e) || resends == kMaxResends)
                throw;
            RV_LOG_INFO("[{0}] The connection ended before the request went out; sending it again\n", kClientName);
        }
    }
}

std::future<std::string> WSCommandsQueue::request(const std::string& text, bool needsLogin,
                                                  std::uint64_t* connection) {
    const auto deadline = std::chrono::steady_clock::now() + options.readyWait;
    std::unique_lock<std::mutex> lock(mutex);
    while (true) {
        if (!condition.wait_until(lock, deadline, [this] { return stopping || ready; }) || stopping)
            return std::future<std::string>();
        if (needsLogin && !authenticated) {
            // A connection made since the last login: log in here rather than wait for the queued
            // login, which may sit behind the very job that asks.
            lock.unlock();
            login(loginMessage(userName, password));
            lock.lock();
            if (stopping || !ready || !authenticated)
                return std::future<std::string>();
        }
        if (options.beforeQueueForTesting)
            options.beforeQueueForTesting(socket);
        std::future<std::string> reply = socket.queueMessage(text);
        // Read after queueing: a later number means the request's connection has ended, and the
        // request has failed with it.
        if (connection)
            *connection = socket.connectionId();
        if (reply.valid() || stopping)
            return reply;
        // The connection ended after it made this queue ready, and the client has yet to report
        // it: wait for that, then for the next connection, within the same deadline.
        const unsigned lost = lostConnections;
        if (!condition.wait_until(lock, deadline, [&] { return stopping || lostConnections != lost; }))
            return std::future<std::string>();
    }
}

}  // namespace kx
