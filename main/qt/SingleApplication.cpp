#include "main/qt/SingleApplication.h"

#include <memory>

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include "corelib/RVLog.h"
#include "main/qt/KXCommandLine.h"
#include "main/qt/KXForwardedArguments.h"

namespace {

constexpr char kSocketSuffix[] = ".socket";
constexpr char kSenderLeft[] = "the sender left before a whole list came";

// Holds the lock file while a start looks for, forwards to or waits for the first instance.
class GuardLock {
public:
    explicit GuardLock(const QString& path) : file(path) {
        // Only a holder that died leaves a stale lock, which QLockFile takes over; a start that
        // waits for the first instance to end holds it for as long as that takes.
        file.setStaleLockTime(0);
        if (!file.lock())
            RV_LOG_ERROR("Cannot take the lock file {0} (error {1}): going on without it\n", path.toStdString(),
                         static_cast<int>(file.error()));
    }

private:
    QLockFile file;
};

}  // namespace

SingleApplication::SingleApplication(int& argc, char** argv, const QString& key)
    : QApplication(argc, argv), lockPath(key), socketName(key + QLatin1String(kSocketSuffix)) {
    _initLocalConnection();
}

SingleApplication::~SingleApplication() {
    if (localServer == nullptr)
        return;
    localServer->setParent(nullptr);
    localServer->close();
    delete localServer;
}

void SingleApplication::_initLocalConnection() {
    running = false;
    GuardLock lock(lockPath);
    QLocalSocket socket;
    socket.connectToServer(socketName, QIODevice::ReadWrite);
    if (!socket.waitForConnected(kConnectTimeoutMs)) {
        _newLocalServer();
        return;
    }
    QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() < 2)
        arguments.append(QLatin1String(kShowArgument));
    // The running instance started elsewhere: only this process knows what its relative paths mean.
    arguments = kx::ui::withAbsolutePaths(arguments, QDir::currentPath());
    const QByteArray bytes = kx::ui::writeForwardedArguments(arguments);
    if (socket.write(bytes) != bytes.size())
        RV_LOG_ERROR("Cannot hand the arguments to the running instance: {0}\n", socket.errorString().toStdString());
    socket.flush();
    while (socket.bytesToWrite() > 0 && socket.waitForBytesWritten(kWriteTimeoutMs)) {
    }
    if (socket.bytesToWrite() > 0)
        RV_LOG_ERROR("The running instance did not take the arguments in time: {0}\n",
                     socket.errorString().toStdString());
    socket.disconnectFromServer();
    running = true;
}

void SingleApplication::_newLocalServer() {
    localServer = new QLocalServer(this);
    localServer->setSocketOptions(QLocalServer::UserAccessOption);
    connect(localServer, &QLocalServer::newConnection, this, &SingleApplication::_newLocalConnection);
    if (localServer->listen(socketName))
        return;
    if (localServer->serverError() == QAbstractSocket::AddressInUseError) {
        // A socket file left by an instance that died: nobody answered on it above.
        RV_LOG_INFO("Removing the socket {0} left by an earlier instance\n", socketName.toStdString());
        QLocalServer::removeServer(socketName);
        if (localServer->listen(socketName))
            return;
    }
    RV_LOG_ERROR("Cannot listen on {0}: {1}; later starts will not find this instance\n", socketName.toStdString(),
                 localServer->errorString().toStdString());
}

void SingleApplication::_newLocalConnection() {
    while (QLocalSocket* socket = localServer->nextPendingConnection())
        readForwarded(socket);
}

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
        finish(std::string());
        emit commandlineParamsReceived(list);
    };
    auto* deadline = new QTimer(socket);
    deadline->setSingleShot(true);
    connect(deadline, &QTimer::timeout, socket,
            [finish] { finish("no whole list within the time, " + std::to_string(kForwardReadTimeoutMs) + " ms"); });
    connect(socket, &QLocalSocket::readyRead, socket, take);
    connect(socket, &QLocalSocket::disconnected, socket, [take, finish] {
        take();
        finish(kSenderLeft);
    });
    deadline->start(kForwardReadTimeoutMs);
    // Bytes that came before the connections were made.
    take();
    if (guarded && guarded->state() != QLocalSocket::ConnectedState)
        finish(kSenderLeft);
}

void SingleApplication::waitForFirstInstanceExit() {
    if (!running)
        return;
    {
        GuardLock lock(lockPath);
        for (;;) {
            QLocalSocket socket;
            socket.connectToServer(socketName, QIODevice::ReadWrite);
            if (!socket.waitForConnected(kConnectTimeoutMs))
                break;
            socket.abort();
            QThread::msleep(kExitPollMs);
        }
        running = false;
    }
    _initLocalConnection();
}
