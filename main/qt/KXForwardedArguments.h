// The bytes of one argument list that a later start sends to the first instance: the Qt data-stream
// form of a string list (a 32-bit count, then each string as its byte length and UTF-16 text, big
// endian). Reading checks the count and every length before it trusts them, so a peer cannot make
// it allocate more than the bytes it sent, and caps both. Needs QtCore only, so that the fuzz build
// reads lists without the program's shell.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace kx::ui {

// A list never takes more than this many bytes or entries (a long "-move" list fits easily).
constexpr int kMaxForwardedBytes = 64 * 1024;
constexpr int kMaxForwardedArguments = 1024;
// The program and at least one argument: a start without arguments sends "-show".
constexpr int kMinForwardedArguments = 2;

enum class KXForwardedRead {
    Complete,    // `bytes` are exactly one list
    Incomplete,  // the beginning of one list: more may come
    Invalid,     // never a list: too long, too many entries, a bad length, bytes after the list
};

QByteArray writeForwardedArguments(const QStringList& arguments);

// `why` (when given) says what made the bytes Invalid.
KXForwardedRead readForwardedArguments(const QByteArray& bytes, QStringList& arguments, QString* why = nullptr);

// The bytes of one connection, taken in the parts the socket delivers (of any size, empty too),
// until they are one list of at least kMinForwardedArguments entries (Received) or can no longer
// become one (Dropped). Never holds more than kMaxForwardedBytes. The first answer other than
// Waiting is final: later parts are ignored. Not thread-safe; one per connection.
class KXForwardedGathering {
public:
    enum class State { Waiting, Received, Dropped };

    State take(const QByteArray& part);

    State state() const { return current; }
    // The list, once Received.
    const QStringList& arguments() const { return list; }
    // What made it Dropped, for the log.
    const QString& dropped() const { return why; }
    // The bytes held: once Received, exactly the list's.
    const QByteArray& bytes() const { return held; }

private:
    State drop(const QString& reason);

    State current = State::Waiting;
    QByteArray held;
    QStringList list;
    QString why;
};

}  // namespace kx::ui
