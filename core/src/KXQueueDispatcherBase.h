// One command queue with its worker thread: the diff thread offers commands (queueCommand), one
// worker runs them strictly in order through the executor registered under the empty name, with a
// fresh cancellation token each, and reports them to the state listener (the queue counter).
// Failures never leave the worker: a cancelled command stays first; a refused login or a full disk
// stop the queue and are relayed through `exceptionRelay`; an access-list refusal is set aside in
// `refusedCommands`; any other failure drops the command and tells the outcome handler, which has
// the item looked at again after a back-off.
//
// Threads: queueCommand from the diff thread; run, emptyAndStop and forceStop from runtime threads,
// one at a time (controlMutex), never from the worker itself (they throw rv::RVException there, as
// they would have to join the calling thread). Register executors and set the listener and the
// outcome handler before run.
#pragma once

#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/src/KXBlockQueue.h"
#include "core/src/KXQueueDispatcherStateListener.h"
#include "corelib/RVException.h"
#include "corelib/RVLog.h"
#include "corelib/RVRef.h"
#include "corelib/RVThreadException.h"
#include "corelib/threads/RVCancellationToken.h"
#include "webdav/KXServerExceptions.h"

namespace kx {

template <class T, class V>
class KXQueueDispatcherBase : public rv::RVRef {
public:
    using CommandType = T;
    using VisitorType = V;
    using Listener = KXQueueDispatcherStateListener<T>;
    // Told after a command ran to its end (failed false) or failed and was dropped (failed true).
    // Neither a cancellation nor a stop of the queue is an outcome.
    using OutcomeHandler = std::function<void(T& command, bool failed)>;

    KXQueueDispatcherBase() = default;
    KXQueueDispatcherBase(const KXQueueDispatcherBase&) = delete;
    KXQueueDispatcherBase& operator=(const KXQueueDispatcherBase&) = delete;

    ~KXQueueDispatcherBase() override {
        if (worker.joinable()) {
            if (isWorkerThread()) {
                // Only a broken caller drops the last reference on the worker itself; joining would
                // end the process.
                RV_LOG_ERROR("Command queue destroyed on its own worker thread\n");
                worker.detach();
            } else {
                worker.join();
            }
        }
        terminated = true;
        clearQueue();
    }

    // False, with nothing counted, once a graceful stop has begun. A closed queue counts the
    // command and drops it at once.
    bool queueCommand(T&& command) {
        if (stopping)
            return false;
        rv::RVAutoPtr<Listener> counter = listener;
        if (counter)
            counter->onScheduled(command);
        if (queue.closed) {
            if (counter)
                counter->onReleased(command, false);
            return true;
        }
        std::lock_guard<std::mutex> lock(queue.mutex);
        queue.items.push_back(std::move(command));
        queue.condition.notify_one();
        return true;
    }
    bool queueCommand(const T& command) { return queueCommand(T(command)); }

    std::size_t size() { return queue.size(); }

    // Called on the worker thread, without the queue's lock, each time the command it finished or
    // dropped leaves the queue empty (the diff thread waits for that). Empty: nobody is told.
    void setDrainedHandler(std::function<void()> handler) {
        std::lock_guard<std::mutex> lock(queue.mutex);
        drainedHandler = std::move(handler);
    }

    // An entry already under `name` is kept.
    void registerVisitor(const std::string& name, const rv::RVAutoPtr<V>& visitor) {
        std::lock_guard<std::mutex> lock(queue.mutex);
        visitors.emplace(name, visitor);
    }

    // Drops the entry under `name` and its reference, only while it holds `visitor`: a module that
    // goes never takes another module's executor with it. True when it was removed. A command the
    // worker runs meanwhile keeps its own reference to the visitor until it ends.
    bool unregisterVisitor(const std::string& name, const V* visitor) {
        rv::RVAutoPtr<V> removed;  // released after the lock
        std::lock_guard<std::mutex> lock(queue.mutex);
        const auto found = visitors.find(name);
        if (found == visitors.end() || found->second.get() != visitor)
            return false;
        removed = found->second;
        visitors.erase(found);
        return true;
    }

    // Starts a worker. A worker that ended by itself (after a refused login or a full disk) is
    // joined first.
    void run() {
        failOnWorkerThread("run");
        std::lock_guard<std::mutex> control(controlMutex);
        if (worker.joinable()) {
            if (!terminated && !stopping)
                throw rv::RVException("Command queue started while its worker runs", 0);
            worker.join();
        }
        // A fresh source: tokens of the earlier run keep their cancellation.
        tokenSource = rv::RVCancellationTokenSource();
        queue.closed = false;
        queue.cleared = false;
        queue.paused = false;
        queue.waiters = 0;
        stopping = false;
        terminated = false;
        worker = std::thread([this] { workerLoop(); });
    }

    // Graceful stop: the worker runs everything still queued and ends; commands offered meanwhile
    // are refused.
    void emptyAndStop() {
        failOnWorkerThread("emptyAndStop");
        std::lock_guard<std::mutex> control(controlMutex);
        if (stopping) {
            // Ended by itself, or stopped before: there is at most a finished thread to collect.
            if (worker.joinable())
                worker.join();
            return;
        }
        // A paused worker would never run what is queued.
        queue.paused = false;
        stopping = true;
        queue.close();
        if (worker.joinable())
            worker.join();
        terminated = true;
        clearQueue();
    }

    // Forced stop: cancels the running command, drops what is queued and joins the worker. A queue
    // already terminated only has its finished worker joined.
    void forceStop() {
        failOnWorkerThread("forceStopAndClear");
        std::lock_guard<std::mutex> control(controlMutex);
        if (!terminated) {
            tokenSource.cancel();
            terminated = true;
            queue.paused = false;
            clearQueue();
        }
        if (worker.joinable())
            worker.join();
    }

    void setPaused(bool paused) {
        queue.paused = paused;
        std::lock_guard<std::mutex> lock(queue.mutex);
        queue.condition.notify_all();
    }

    bool isWorkerThread() const { return workerId.load() == std::this_thread::get_id(); }

    // Takes the commands the server refused by access list, oldest first.
    std::list<std::pair<T, std::exception_ptr>> takeRefusedCommands() {
        std::list<std::pair<T, std::exception_ptr>> taken;
        std::lock_guard<std::mutex> lock(queue.mutex);
        taken.swap(refusedCommands);
        return taken;
    }

    rv::RVThreadException exceptionRelay;
    KXBlockQueue<T> queue;
    rv::RVAutoPtr<Listener> listener;
    OutcomeHandler outcomeHandler;
    std::atomic<bool> stopping{false};
    std::atomic<bool> terminated{false};

private:
    using Clock = std::chrono::system_clock;

    static double secondsSince(Clock::time_point start) {
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
        return static_cast<double>(elapsed.count()) / 1000.0;
    }

    template <class... Args>
    static void logStep(char mark, const char* format, const Args&... args) {
        rv::RVLogBase::info(__FILE__, __LINE__, rv::logHeader(mark) + format, args...);
    }

    void failOnWorkerThread(const char* operation) const {
        if (isWorkerThread())
            throw rv::RVException(rv::RVString::format("{0} called on the queue's own worker thread", operation), 0);
    }

    // stop(true) of the queue, with the released commands taken off the listener's figures.
    void clearQueue() {
        std::vector<T> released = queue.stop(true);
        rv::RVAutoPtr<Listener> counter = listener;
        if (counter)
            for (T& command : released)
                counter->onReleased(command, false);
    }

    // Stop from inside the worker: never joins.
    void suicide() {
        terminated = true;
        stopping = true;
        queue.close();
        clearQueue();
    }

    // Removes the command if it is still first and marks it settled with the counter.
    void settle(const T& command, bool keepFirst) {
        std::function<void()> drained;
        {
            std::lock_guard<std::mutex> lock(queue.mutex);
            queue.taken = nullptr;
            const bool first = !queue.items.empty() && queue.items.front().get() == command.get();
            if (keepFirst) {
                if (first)
                    queue.settled = command.get();
            } else if (first) {
                queue.items.pop_front();
                if (queue.items.empty())
                    drained = drainedHandler;
            }
        }
        if (drained) {
            try {
                drained();
            } catch (const std::exception& e) {
                RV_LOG_ERROR("Ignored exception: {0}:{1}\n", "queue drained", e.what());
            }
        }
    }

    // A refused login or a full disk: the queue empties and ends; the failed command leaves the
    // counter with the rest, then the failure goes to the runtime.
    void stopAfterFatal(T& command) {
        suicide();
        {
            std::lock_guard<std::mutex> lock(queue.mutex);
            queue.taken = nullptr;
        }
        rv::RVAutoPtr<Listener> counter = listener;
        if (counter)
            counter->onReleased(command, true);
        relay();
    }

    void relay() {
        try {
            exceptionRelay.callHandler(std::current_exception());
        } catch (const std::exception& e) {
            RV_LOG_ERROR("Ignored exception: {0}:{1}\n", "exception relay", e.what());
        } catch (...) {
            RV_LOG_ERROR("Ignored exception: {0}:{1}\n", "exception relay", "unknown");
        }
    }

    void tellOutcome(T& command, bool failed) {
        if (!outcomeHandler)
            return;
        try {
            outcomeHandler(command, failed);
        } catch (const std::exception& e) {
            RV_LOG_ERROR("Ignored exception: {0}:{1}\n", "command outcome", e.what());
        }
    }

    void dropFailed(T& command) {
        settle(command, false);
        rv::RVAutoPtr<Listener> counter = listener;
        if (counter)
            counter->onException(command);
        tellOutcome(command, true);
    }

    void execute(T& command) {
        struct SlotGuard {
            T& command;
            ~SlotGuard() { command->setSlotProgress(nullptr); }
        } slotGuard{command};
        try {
            T* running = &command;
            command->setSlotProgress([this, running](double progress) {
                rv::RVAutoPtr<Listener> counter = listener;
                if (counter)
                    counter->onUpdateProcessing(*running, progress);
            });
            auto token = tokenSource.token();
            rv::RVAutoPtr<V> visitor;
            {
                std::lock_guard<std::mutex> lock(queue.mutex);
                visitor = visitors.at(std::string());
            }
            command->accept(visitor.get(), token);
            command->setSlotProgress(nullptr);
            settle(command, false);
            rv::RVAutoPtr<Listener> counter = listener;
            if (counter)
                counter->onEndProcessing(command);
            tellOutcome(command, false);
        } catch (const rv::RVOperationCanceledException&) {
            RV_LOG_INFO("Processing canceled\n");
            command->setSlotProgress(nullptr);
            rv::RVAutoPtr<Listener> counter = listener;
            if (counter)
                counter->onEndProcessing(command);
            settle(command, true);
        } catch (const KXAuthenticationException&) {
            RV_LOG_INFO("Processing auth exception -> stopping\n");
            command->setSlotProgress(nullptr);
            stopAfterFatal(command);
        } catch (const KXACLException&) {
            RV_LOG_INFO("Processing ACL exception\n");
            command->setSlotProgress(nullptr);
            {
                std::lock_guard<std::mutex> lock(queue.mutex);
                refusedCommands.emplace_back(command, std::current_exception());
            }
            settle(command, false);
            rv::RVAutoPtr<Listener> counter = listener;
            if (counter)
                counter->onReleased(command, true);
        } catch (const KXException& e) {
            RV_LOG_ERROR("Exception: {0}!\n", e.message());
            command->setSlotProgress(nullptr);
            dropFailed(command);
        } catch (const rv::RVOutOfStorageException&) {
            RV_LOG_INFO("Processing out of storage exception -> stopping\n");
            command->setSlotProgress(nullptr);
            stopAfterFatal(command);
        } catch (const std::exception& e) {
            RV_LOG_ERROR("Unknown exception: {0}!\n", e.what());
            command->setSlotProgress(nullptr);
            dropFailed(command);
        } catch (...) {
            RV_LOG_ERROR("Unknown exception: {0}!\n", "not a standard exception");
            command->setSlotProgress(nullptr);
            dropFailed(command);
        }
    }

    // Takes the next command, or none when the queue is closed or cleared and empty.
    T takeCommand(bool& offeredAgain) {
        T command;
        std::unique_lock<std::mutex> lock(queue.mutex);
        if (!queue.items.empty() && !queue.paused) {
            command = queue.items.front();
        } else if (!(queue.closed && queue.items.empty())) {
            ++queue.waiters;
            for (;;) {
                if (queue.paused) {
                    queue.condition.wait(lock);
                } else if (!queue.items.empty()) {
                    command = queue.items.front();
                    break;
                } else if (queue.cleared || queue.closed) {
                    break;
                } else {
                    queue.condition.wait(lock);
                }
            }
            --queue.waiters;
        }
        if (command) {
            queue.taken = command.get();
            offeredAgain = queue.settled == command.get();
            if (offeredAgain)
                queue.settled = nullptr;
        }
        return command;
    }

    void workerLoop() {
        workerId = std::this_thread::get_id();
        const Clock::time_point threadStart = Clock::now();
        logStep('/', "{0}\n", "ProcessThread");
        for (;;) {
            const Clock::time_point t0 = Clock::now();
            logStep('/', "{0}\n", "ProcessCommand");
            if (stopping && queue.size() == 0) {
                logStep('\\', "{0}: Process total {1}s\n", "ProcessCommand", secondsSince(t0));
                logStep('\\', "{0}: Process thread total {1}s -> gentle\n", "ProcessThread", secondsSince(threadStart));
                break;
            }
            bool offeredAgain = false;
            T command = takeCommand(offeredAgain);
            if (command) {
                logStep('|', "{0}: Start after {1}s\n", "ProcessCommand", secondsSince(t0));
                rv::RVAutoPtr<Listener> counter = listener;
                if (counter) {
                    if (offeredAgain)
                        counter->onScheduled(command);
                    counter->onStartProcessing(command);
                }
                execute(command);
            }
            logStep('\\', "{0}: Process total {1}s\n", "ProcessCommand", secondsSince(t0));
            if (stopping && queue.size() == 0) {
                logStep('\\', "{0}: Process thread total {1}s -> gentle\n", "ProcessThread", secondsSince(threadStart));
                break;
            }
            if (terminated) {
                logStep('\\', "{0}: Process thread total {1}s -> force\n", "ProcessThread", secondsSince(threadStart));
                break;
            }
        }
        // Thread ids are reused: a later thread must not pass for this worker.
        workerId = std::thread::id();
    }

    std::map<std::string, rv::RVAutoPtr<V>> visitors;                 // guarded by queue.mutex
    std::list<std::pair<T, std::exception_ptr>> refusedCommands;      // guarded by queue.mutex
    std::function<void()> drainedHandler;                             // guarded by queue.mutex
    std::thread worker;                                               // guarded by controlMutex
    std::atomic<std::thread::id> workerId{};
    rv::RVCancellationTokenSource tokenSource;  // replaced only by run, while no worker runs
    std::mutex controlMutex;
};

}  // namespace kx
