// The account API's connection: one WebSocket client and one job queue on which the login and every
// request run, one at a time. Requests wait (within their time limit) until the connection is open
// and logged in; every new connection logs in again first. Replies carry nothing that names their
// request, so a request (or login) left unanswered in its time closes its connection: everything
// written on it fails, and no late reply is ever taken for the answer to a later request. A request
// never waits in the client behind another's unanswered wait (one login or ask is out at a time), so
// the connection such a wait gives up takes no unsent request with it: that one goes out on the next
// connection. stop never waits longer than a job's current step: the replies still awaited are failed
// before the job queue is joined.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <utility>

#include "corelib/threads/RVSThreadQueue.h"
#include "webdav/KXWebsocketClient.h"

namespace kx {

class WSCommandsQueue {
public:
    struct Options {
        KXWebsocketClient::Options socket;
        // The user chose plain http for this server: the login may then go over ws.
        bool userChosePlainHttp = false;
        // How long a request waits for the connection to be open and logged in.
        std::chrono::milliseconds readyWait{std::chrono::seconds(15)};
        // How long the login waits for its reply.
        std::chrono::milliseconds loginWait{std::chrono::seconds(15)};
        // Called with the client once a request found the queue ready, just before it is queued
        // (the loss of the connection is not reported to the queue meanwhile).
        std::function<void(const KXWebsocketClient&)> beforeQueueForTesting;
    };

    WSCommandsQueue(const std::string& url, const std::string& userName, const std::string& password);
    WSCommandsQueue(const std::string& url, const std::string& userName, const std::string& password,
                    Options options);
    WSCommandsQueue(const WSCommandsQueue&) = delete;
    WSCommandsQueue& operator=(const WSCommandsQueue&) = delete;
    virtual ~WSCommandsQueue();

    bool start();
    void stop(bool wait);
    bool isRunning() const;
    bool isAuthenticated() const { return authenticated; }

    // The connection opened (true) or the client was stopped (false; the job queue stops too).
    void setReady(bool ready);
    // Queues a login ahead of every waiting job; does not wait for it.
    void authenticate();
    // The future of the reply, or an empty future when the connection did not become ready within
    // the wait, its login failed, or the queue is stopping. Logs in first when the connection is new;
    // a connection that ends just as the request is made is waited out like one not yet open. The
    // request may queue behind another's reply, and fails (KXWebsocketClient::kNotSent) when its
    // connection ends before it is written. A caller that may stop waiting uses ask, which then gives
    // the connection up.
    std::future<std::string> wsrequest(const std::string& text);
    // The reply to `text` within `wait`, counted from when the request goes out alone; false when it
    // could not be sent or no reply came in time (its connection is then closed, and the next request
    // logs in on a new one). A request whose connection ended before it was written is sent again on
    // the next one. Throws a copy of the request's failure (the connection lost, stop).
    [[nodiscard]] bool ask(const std::string& text, std::chrono::milliseconds wait, std::string& reply);

    // Appends a job behind the waiting ones.
    template <class F>
    void push(F&& job) {
        (void)jobs.push(std::forward<F>(job));
    }

    static std::string loginMessage(const std::string& userName, const std::string& password);

private:
    // `connection` receives the number of the connection the request goes out on.
    std::future<std::string> request(const std::string& text, bool needsLogin, std::uint64_t* connection = nullptr);
    // Gives up the connection on which an answer did not come: it is closed, and until the next one
    // opens no request is sent.
    void abandon(std::uint64_t connection);
    void onConnectionLost();
    // The caller holds `turn`.
    void login(const std::string& message);

    const Options options;
    rv::threads::RVSThreadQueue jobs;
    KXWebsocketClient socket;
    std::atomic<bool> stopping{false};
    std::mutex mutex;
    std::condition_variable condition;  // ready, authenticated or stopping changed
    bool ready = false;                 // guarded by mutex
    unsigned lostConnections = 0;       // guarded by mutex
    const std::string userName;
    const std::string password;
    std::atomic<bool> authenticated{false};
    // Held by the login or ask whose request is out, from before it is queued to its reply or its
    // time-out (by wsrequest only while it queues). Taken before `mutex`, never while holding it.
    std::mutex turn;
};

}  // namespace kx
