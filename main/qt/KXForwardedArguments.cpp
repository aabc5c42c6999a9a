/*
 * Writes a string list as bytes and reads it back from input that may be cut short or malformed.
 * readForwardedArguments() judges a buffer as a whole, while KXForwardedGathering appends each
 * part to what it holds and has the whole buffer judged again, until the result is final.
 */
#include "main/qt/KXForwardedArguments.h"

#include <QDataStream>
#include <QIODevice>

namespace kx::ui {

namespace {

// Every Qt since 4.0 writes a string list this way; the version only pins it.
constexpr QDataStream::Version kStreamVersion = QDataStream::Qt_5_15;
// The length QDataStream writes for a null string, with no text after it. It is odd and huge, so
// the length checks must skip it.
constexpr quint32 kNullString = 0xFFFFFFFFu;
constexpr char kTooManyBytes[] = "more bytes than a list may have";

KXForwardedRead invalid(QString* why, const char* reason) {
    if (why != nullptr)
        *why = QString::fromLatin1(reason);
    return KXForwardedRead::Invalid;
}

}  // namespace

QByteArray writeForwardedArguments(const QStringList& arguments) {
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setVersion(kStreamVersion);
    out << arguments;
    return bytes;
}

KXForwardedRead readForwardedArguments(const QByteArray& bytes, QStringList& arguments, QString* why) {
    arguments.clear();
    if (bytes.size() > kMaxForwardedBytes)
        return invalid(why, kTooManyBytes);
    QDataStream in(bytes);
    in.setVersion(kStreamVersion);
    qint32 count = 0;
    in >> count;
    // Fewer than four bytes, none included, are still the beginning of a list.
    if (in.status() == QDataStream::ReadPastEnd)
        return KXForwardedRead::Incomplete;
    if (count < 0 || count > kMaxForwardedArguments)
        return invalid(why, "a count out of range");

    QStringList read;
    for (qint32 i = 0; i < count; ++i) {
        // The length is checked before the string is read: Qt would reserve what it says.
        const qint64 start = in.device()->pos();
        quint32 length = 0;
        in >> length;
        if (in.status() == QDataStream::ReadPastEnd)
            return KXForwardedRead::Incomplete;
        if (length != kNullString) {
            if (length % 2 != 0)
                return invalid(why, "a string of an odd byte length");
            // Tested before the check for missing bytes, so that a length which can never fit
            // fails at once instead of waiting for more. With start 4, a length of 65530 would end
            // at 65538, past 65536. The 64-bit sum cannot overflow.
            if (start + 4 + static_cast<qint64>(length) > kMaxForwardedBytes)
                return invalid(why, "a string longer than a list may be");
            if (start + 4 + static_cast<qint64>(length) > bytes.size())
                return KXForwardedRead::Incomplete;
        }
        // Back to the length, because the string operator reads that prefix itself.
        if (!in.device()->seek(start))
            return invalid(why, "a stream that cannot go back");
        QString text;
        in >> text;
        if (in.status() != QDataStream::Ok)
            return invalid(why, "a string the stream cannot read");
        read.append(text);
    }
    if (!in.atEnd())
        return invalid(why, "bytes after the list");
    // Filled only here; on the other results the caller's list stays empty.
    arguments = read;
    return KXForwardedRead::Complete;
}

KXForwardedGathering::State KXForwardedGathering::take(const QByteArray& part) {
    if (current != State::Waiting)
        return current;
    // held never exceeds the cap, so the difference is not negative, and the part is refused
    // before it is appended.
    if (part.size() > kMaxForwardedBytes - held.size())
        return drop(QStringLiteral("the bytes are no argument list, ") + QLatin1String(kTooManyBytes));
    held.append(part);
    QStringList read;
    QString invalidWhy;
    switch (readForwardedArguments(held, read, &invalidWhy)) {
        case KXForwardedRead::Incomplete:
            return current;
        case KXForwardedRead::Invalid:
            return drop(QStringLiteral("the bytes are no argument list, ") + invalidWhy);
        case KXForwardedRead::Complete:
            break;
    }
    // A well-formed list can still be too short: the program name alone asks for nothing.
    if (read.size() < kMinForwardedArguments)
        return drop(QStringLiteral("a list without arguments: ") + read.join(QLatin1Char(' ')));
    list = read;
    current = State::Received;
    return current;
}

KXForwardedGathering::State KXForwardedGathering::drop(const QString& reason) {
    why = reason;
    current = State::Dropped;
    return current;
}

}  // namespace kx::ui
