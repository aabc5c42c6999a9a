// The program's Qt application object and its single-instance guard. The lock file decides: the
// start that holds it is the first instance and keeps it while this object lives; it listens on a
// local socket in the user's runtime folder, open to this user only. A start that finds the lock
// held hands its argument list to the holder (isRunning() and hasForwarded() are then true and the
// process ends); when the holder cannot be reached, isRunning() is true and hasForwarded() false,
// and this start must not run the program either. A later start hands over its paths made absolute
// against its own current folder.
//
// A forwarded list is read without blocking the GUI thread: bytes are gathered until one complete
// list has arrived or kForwardReadTimeoutMs have passed; anything else (too long, too many entries,
// bytes that are no list, a list cut short) is dropped with a log line. GUI thread only.
#pragma once

#include <memory>

#include <QApplication>
#include <QString>
#include <QStringList>

class QLocalServer;
class QLocalSocket;

namespace kx::ui::internal {
class KXInstanceLock;
}

class SingleApplication : public QApplication {
    Q_OBJECT

public:
    static constexpr int kConnectTimeoutMs = 5000;
    // How long a start that finds the lock held tries to reach its holder, which listens a moment
    // after it took the lock, and how often.
    static constexpr int kReachDeadlineMs = 10000;
    static constexpr unsigned long kReachRetryMs = 50;
    static constexpr int kWriteTimeoutMs = 30000;
    static constexpr int kForwardReadTimeoutMs = 1000;
    static constexpr unsigned long kExitPollMs = 500;
    static constexpr char kShowArgument[] = "-show";

    // `key`: the lock file's full path.
    SingleApplication(int& argc, char** argv, const QString& key);
    ~SingleApplication() override;

    // The socket of the instance that holds the lock file `key`: "kestrixbr-" and a hash of the
    // key in the user's runtime folder ($XDG_RUNTIME_DIR), a path far below the socket's limit of
    // 107 bytes whatever the key's length. Empty when there is no runtime folder.
    static QString socketNameFor(const QString& key);

    // Another instance holds the lock: this process must not run the program.
    bool isRunning() const { return running; }
    // That instance took this process's arguments.
    bool hasForwarded() const { return forwarded; }
    // Blocks until the instance that took the arguments has ended, then becomes the first instance.
    // Returns at once when this is the first instance or nothing was handed over; isRunning() then
    // tells whether it became the first.
    void waitForFirstInstanceExit();

signals:
    // A forwarded list with more than one entry (program first), in the first instance.
    void commandlineParamsReceived(const QStringList& arguments);

private slots:
    void _newLocalConnection();

private:
    void _initLocalConnection();
    void _newLocalServer();
    // Connects to the lock's holder and hands it the arguments; false when it does not answer.
    bool forwardToRunning();
    // Reads the connection's bytes as they come; ends it with one list or a log line.
    void readForwarded(QLocalSocket* socket);

    bool running = false;
    bool forwarded = false;
    QLocalServer* localServer = nullptr;
    QString lockPath;
    QString socketName;
    std::unique_ptr<kx::ui::internal::KXInstanceLock> instanceLock;
};
