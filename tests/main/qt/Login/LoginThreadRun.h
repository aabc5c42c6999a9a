// Runs a login thread to its end with this thread's event loop serving the queued signals, the way
// the GUI thread does, and records what arrived: each signal's name and its arguments as texts.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QPointer>
#include <QThread>

#include <chrono>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace brindle::test {

struct ThreadSignal {
    std::string name;
    std::vector<std::string> args;

    bool operator==(const ThreadSignal& other) const { return name == other.name && args == other.args; }
};

inline void PrintTo(const ThreadSignal& signal, std::ostream* out) {
    *out << signal.name << "(";
    for (size_t i = 0; i < signal.args.size(); ++i) *out << (i == 0 ? "" : ", ") << '"' << signal.args[i] << '"';
    *out << ")";
}

// The object the signals are delivered to; it lives in the test's (GUI) thread.
class SignalRecorder : public QObject {
public:
    std::vector<ThreadSignal> received;
};

// A whole login check on a loaded machine, name lookups and TLS included, takes far less.
constexpr std::chrono::seconds kThreadDeadline{120};

// Serves events until the thread has finished and deleted itself; false when the deadline passed.
inline bool serveUntilDeleted(QThread* thread, std::chrono::milliseconds deadline = kThreadDeadline) {
    const QPointer<QThread> guard(thread);
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (guard && std::chrono::steady_clock::now() < end) {
        QCoreApplication::processEvents();
        // Outside a running event loop deleteLater waits for one: deliver it here.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    QCoreApplication::processEvents();
    return guard.isNull();
}

// The application object of one test: plain QCoreApplication, no platform needed.
class CoreApplication {
public:
    CoreApplication() : application(argc, argv) {}

private:
    int argc = 1;
    char name[16] = "main_tests";
    char* argv[2] = {name, nullptr};
    QCoreApplication application;
};

}  // namespace brindle::test
