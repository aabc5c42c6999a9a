/*
 * Lets one instance run for each key and passes the arguments of later starts to it. A start that
 * takes the lock file opens a local socket; one that finds the lock held connects to that socket,
 * sends its arguments and is marked as running elsewhere. The lock decides who is first and the
 * socket is just the way to reach it, so the server is opened only with the lock in hand. Received
 * lists come out through commandlineParamsReceived.
 */
#include "main/qt/SingleApplication.h"

#include <memory>

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>

#include "corelib/RVLog.h"
#include "main/qt/KXCommandLine.h"
#include "main/qt/KXForwardedArguments.h"
#include "main/qt/internal/KXInstanceLock.h"

namespace {

constexpr char kSocketPrefix[] = "/kestrixbr-";
// Hex digits of the key's SHA-256 in the socket's name: 128 bits keep two application folders apart.
constexpr int kSocketHashDigits = 32;
constexpr char kSenderLeft[] = "the sender left before a whole list came";

}  // namespace

SingleApplication::SingleApplication(int& argc, char** argv, const QString& key)
    : QApplication(argc, argv),
      lockPath(key),
      socketName(socketNameFor(key)),
      instanceLock(std::make_unique<kx::ui::internal::KXInstanceLock>(key)) {
    _initLocalConnection();
}

// The server goes here, while instanceLock still exists. Left to QObject as a child, it would be
// closed only after the members were destroyed, when a next start could already be setting up the
// same socket.
SingleApplication::~SingleApplication() {
    if (localServer == nullptr)
        return;
    localServer->setParent(nullptr);
    localServer->close();
    delete localServer;
}

QString SingleApplication::socketNameFor(const QString& key) {
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (runtime.isEmpty())
        return QString();
    // Both processes must pass the key in the same spelling: its bytes are hashed without
    // resolving the path, so another spelling of the folder leads to another socket.
    const QByteArray digest = QCryptographicHash::hash(QFile::encodeName(key), QCryptographicHash::Sha256).toHex();
    return runtime + QLatin1String(kSocketPrefix) + QString::fromLatin1(digest.left(kSocketHashDigits));
}

// Leaves one of three outcomes: running false means this start goes on as the instance; running
// and forwarded both true mean the arguments were handed over; running alone means this start ends
// without either.
void SingleApplication::_initLocalConnection() {
    running = false;
    forwarded = false;
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        switch (instanceLock->tryLock()) {
            case kx::ui::internal::KXInstanceLock::Result::Taken:
                _newLocalServer();
                return;
            case kx::ui::internal::KXInstanceLock::Result::Failed:
                // Without the lock nothing says that no other instance runs on this folder.
                RV_LOG_ERROR("Cannot take the lock file {0} ({1}): this start ends without running\n",
                             lockPath.toStdString(), instanceLock->errorString().toStdString());
                running = true;
                return;
            case kx::ui::internal::KXInstanceLock::Result::HeldElsewhere:
                break;
        }
        // The holder may have the lock but not listen yet, or may be about to end. Each round
        // therefore tries the lock again first, and this start takes over if it has become free.
        if (forwardToRunning())
            return;
        if (waited.elapsed() >= kReachDeadlineMs) {
            RV_LOG_ERROR("Another instance holds the lock file {0} but does not answer on {1}: this start "
                         "ends without running\n",
                         lockPath.toStdString(), socketName.toStdString());
            running = true;
            return;
        }
        QThread::msleep(kReachRetryMs);
    }
}

// False means that no connection came about and the caller may try again. Once connected the
// answer is true even if sending fails; forwarded then stays false.
bool SingleApplication::forwardToRunning() {
    QLocalSocket socket;
    socket.connectToServer(socketName, QIODevice::ReadWrite);
    if (!socket.waitForConnected(kConnectTimeoutMs))
        return false;
    running = true;
    QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() < 2)
        arguments.append(QLatin1String(kShowArgument));
    // The running instance started elsewhere: only this process knows what its relative paths mean.
    arguments = kx::ui::withAbsolutePaths(arguments, QDir::currentPath());
    const QByteArray bytes = kx::ui::writeForwardedArguments(arguments);
    if (socket.write(bytes) != bytes.size()) {
        RV_LOG_ERROR("Cannot hand the arguments to the running instance: {0}\n", socket.errorString().toStdString());
        return true;
    }
    socket.flush();
    // The time limit applies to each wait, not to the whole transfer. A timeout or an error ends
    // the loop with bytes left over, which the next check detects.
    while (socket.bytesToWrite() > 0 && socket.waitForBytesWritten(kWriteTimeoutMs)) {
    }
    if (socket.bytesToWrite() > 0) {
        RV_LOG_ERROR("The running instance did not take the arguments in time: {0}\n",
                     socket.errorString().toStdString());
        return true;
    }
    socket.disconnectFromServer();
    // Says that the bytes have left this socket; no answer from the other side is read.
    forwarded = true;
    return true;
}

void SingleApplication::_newLocalServer() {
    if (socketName.isEmpty()) {
        RV_LOG_ERROR("No runtime folder for the socket (XDG_RUNTIME_DIR); later starts will not find this "
                     "instance\n");
        return;
    }
    localServer = new QLocalServer(this);
    // Set before listen, which applies the option as it creates the socket: access is for the same
    // user.
    localServer->setSocketOptions(QLocalServer::UserAccessOption);
    connect(localServer, &QLocalServer::newConnection, this, &SingleApplication::_newLocalConnection);
    if (localServer->listen(socketName))
        return;
    if (localServer->serverError() == QAbstractSocket::AddressInUseError) {
        // Left by an instance that died: this start holds the lock, so nobody listens on it.
        RV_LOG_INFO("Removing the socket {0} left by an earlier instance\n", socketName.toStdString());
        QLocalServer::removeServer(socketName);
        if (localServer->listen(socketName))
            return;
    }
    RV_LOG_ERROR("Cannot listen on {0}: {1}; later starts will not find this instance\n", socketName.toStdString(),
                 localServer->errorString().toStdString());
}

void SingleApplication::_newLocalConnection() {
    // One signal may stand for several waiting connections, so the queue is emptied.
    while (QLocalSocket* socket = localServer->nextPendingConnection())
        readForwarded(socket);
}

// Collects one sender's list without blocking the event loop. The callbacks share one Reading,
// which lives as long as any of them; whichever comes first of a whole list, a refusal, the
// deadline or a disconnect ends it through finish.
void SingleApplication::readForwarded(QLocalSocket* socket) {
    struct Reading {
        kx::ui::KXForwardedGathering gathering;
        bool done = false;
    };
    auto reading = std::make_shared<Reading>();
    QPointer<QLocalSocket> guarded(socket);
    // `dropped` empty: the list was taken.
    auto finish = [guarded, reading](const std::string& dropped) {
        if (reading->done)
            return;
        // Set before abort, which can raise the disconnected signal at once and so bring control
        // back into take and finish.
        reading->done = true;
        if (!dropped.empty())
            RV_LOG_INFO("Forwarded arguments dropped: {0}\n", dropped);
        if (guarded) {
            guarded->abort();
            guarded->deleteLater();
        }
    };
    auto take = [this, guarded, reading, finish]() {
        if (reading->done || !guarded)
            return;
        switch (reading->gathering.take(guarded->readAll())) {
            case kx::ui::KXForwardedGathering::State::Waiting:
                return;
            case kx::ui::KXForwardedGathering::State::Dropped:
                finish(reading->gathering.dropped().toStdString());
                return;
            case kx::ui::KXForwardedGathering::State::Received:
                break;
        }
        const QStringList list = reading->gathering.arguments();
        // The list is copied out and the socket let go before the signal, so slots that run long
        // do not hold the connection.
        finish(std::string());
        emit commandlineParamsReceived(list);
    };
    auto* deadline = new QTimer(socket);
    deadline->setSingleShot(true);
    connect(deadline, &QTimer::timeout, socket,
            [finish] { finish("no whole list within the time, " + std::to_string(kForwardReadTimeoutMs) + " ms"); });
    connect(socket, &QLocalSocket::readyRead, socket, take);
    // The sender disconnects right after writing, so the last bytes may still be unread here; take
    // must come before finish.
    connect(socket, &QLocalSocket::disconnected, socket, [take, finish] {
        take();
        finish(kSenderLeft);
    });
    deadline->start(kForwardReadTimeoutMs);
    // Bytes that came before the connections were made.
    take();
    // A sender gone before the connections were made raises no further signal. After a list was
    // taken, finish does nothing.
    if (guarded && guarded->state() != QLocalSocket::ConnectedState)
        finish(kSenderLeft);
}

// Blocks until the running instance releases the lock, then makes this process the instance with
// its own server. It acts only after a successful handover; if the lock cannot be had, running
// stays true.
void SingleApplication::waitForFirstInstanceExit() {
    if (!running || !forwarded)
        return;
    // The lock goes with the instance's end, after its runtime has stopped.
    if (!instanceLock->lock()) {
        RV_LOG_ERROR("Cannot wait for the lock file {0}: {1}\n", lockPath.toStdString(),
                     instanceLock->errorString().toStdString());
        return;
    }
    running = false;
    forwarded = false;
    _newLocalServer();
}
