/*
 * Takes an exclusive flock on one lock file, either at once with tryLock() or by waiting with
 * lock(). Both return early when this object holds the lock already, and otherwise go through
 * open(), which creates the file on first use and keeps its descriptor, so a lock() after a
 * tryLock() that found the lock elsewhere reuses the same open file. A failed system call leaves
 * its step and the system's text for errorString().
 */
#include "main/qt/internal/KXInstanceLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include <QFile>

#include "corelib/RVLog.h"

namespace kx::ui::internal {

namespace {

constexpr mode_t kLockFileMode = 0600;

QString systemError(const char* step, int code) {
    return QStringLiteral("%1: %2").arg(QLatin1String(step), QString::fromLocal8Bit(std::strerror(code)));
}

}  // namespace

KXInstanceLock::KXInstanceLock(QString path) : path(std::move(path)) {}

KXInstanceLock::~KXInstanceLock() {
    if (descriptor < 0)
        return;
    // Closing the only descriptor of this open file releases the lock.
    if (::close(descriptor) != 0)
        RV_LOG_ERROR("Cannot close the lock file {0}: {1}\n", path.toStdString(), std::strerror(errno));
}

bool KXInstanceLock::open() {
    if (descriptor >= 0)
        return true;
    const QByteArray name = QFile::encodeName(path);
    do {
        descriptor = ::open(name.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, kLockFileMode);
    } while (descriptor < 0 && errno == EINTR);
    if (descriptor >= 0)
        return true;
    error = systemError("open", errno);
    return false;
}

KXInstanceLock::Result KXInstanceLock::tryLock() {
    if (held)
        return Result::Taken;
    if (!open())
        return Result::Failed;
    int result = 0;
    do {
        result = ::flock(descriptor, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result == 0) {
        held = true;
        return Result::Taken;
    }
    // The one error that is an ordinary answer: it leaves the error text as it was.
    if (errno == EWOULDBLOCK)
        return Result::HeldElsewhere;
    error = systemError("flock", errno);
    return Result::Failed;
}

bool KXInstanceLock::lock() {
    if (held)
        return true;
    if (!open())
        return false;
    int result = 0;
    // A signal can end the wait early with EINTR; the wait then begins again.
    do {
        result = ::flock(descriptor, LOCK_EX);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        error = systemError("flock", errno);
        return false;
    }
    held = true;
    return true;
}

}  // namespace kx::ui::internal
