// The bytes of one argument list that a later start sends to the first instance: the Qt data-stream
// form of a string list (a 32-bit count, then each string as its byte length and UTF-16 text, big
// endian). Reading checks the count and every length before it trusts them, so a peer cannot make
// it allocate more than the bytes it sent, and caps both.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace kx::ui {

// A list never takes more than this many bytes or entries (a long "-move" list fits easily).
constexpr int kMaxForwardedBytes = 64 * 1024;
constexpr int kMaxForwardedArguments = 1024;

enum class KXForwardedRead {
    Complete,    // `bytes` are exactly one list
    Incomplete,  // the beginning of one list: more may come
    Invalid,     // never a list: too long, too many entries, a bad length, bytes after the list
};

QByteArray writeForwardedArguments(const QStringList& arguments);

// `why` (when given) says what made the bytes Invalid.
KXForwardedRead readForwardedArguments(const QByteArray& bytes, QStringList& arguments, QString* why = nullptr);

}  // namespace kx::ui
