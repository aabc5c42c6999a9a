// The program's Qt application object and its single-instance guard. Constructed, it either hands
// this process's argument list to the running first instance (isRunning() is then true and the
// process ends) or becomes the first instance and listens on a local socket beside the lock file,
// open to this user only. The lock file serialises two starts that look at the same moment. A
// later start hands over its paths made absolute against its own current folder.
//
// A forwarded list is read without blocking the GUI thread: bytes are gathered until one complete
// list has arrived or kForwardReadTimeoutMs have passed; anything else (too long, too many entries,
// bytes that are no list, a list cut short) is dropped with a log line. GUI thread only.
#pragma once

#include <QApplication>
#include <QString>
#include <QStringList>

class QLocalServer;
class QLocalSocket;

class SingleApplication : public QApplication {
    Q_OBJECT

public:
    static constexpr int kConnectTimeoutMs = 5000;
    static constexpr int kWriteTimeoutMs = 30000;
    static constexpr int kForwardReadTimeoutMs = 1000;
    static constexpr unsigned long kExitPollMs = 500;
    static constexpr char kShowArgument[] = "-show";

    // `key`: the lock file's full path; the socket is that path followed by ".socket".
    SingleApplication(int& argc, char** argv, const QString& key);
    ~SingleApplication() override;

    bool isRunning() const { return running; }
    // Blocks until no first instance answers, then becomes the first instance (or forwards to a
    // newer one). Returns at once when this is the first instance.
    void waitForFirstInstanceExit();

signals:
    // A forwarded list with more than one entry (program first), in the first instance.
    void commandlineParamsReceived(const QStringList& arguments);

private slots:
    void _newLocalConnection();

private:
    void _initLocalConnection();
    void _newLocalServer();
    // Reads the connection's bytes as they come; ends it with one list or a log line.
    void readForwarded(QLocalSocket* socket);

    bool running = false;
    QLocalServer* localServer = nullptr;
    QString lockPath;
    QString socketName;
};
