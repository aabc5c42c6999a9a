// The lock that says which process runs the program on one application folder: an flock on the
// lock file, held from the moment a start becomes the first instance until that start's
// application object ends. The kernel drops it with the process however the process ends, so a
// crashed instance never blocks the next start; the file itself is never deleted, so every start
// locks the same file. The descriptor is closed on exec: a program the instance starts (a file
// manager, a viewer) never inherits the lock. One object per start, one thread.
#pragma once

#include <QString>

namespace kx::ui::internal {

class KXInstanceLock {
public:
    enum class Result { Taken, HeldElsewhere, Failed };

    // Opens (and creates) nothing yet.
    explicit KXInstanceLock(QString path);
    ~KXInstanceLock();
    KXInstanceLock(const KXInstanceLock&) = delete;
    KXInstanceLock& operator=(const KXInstanceLock&) = delete;

    // Takes the lock without waiting; HeldElsewhere while another process (or another object of
    // this one) holds it.
    [[nodiscard]] Result tryLock();
    // Takes the lock, waiting for as long as another holder keeps it; false on a failure.
    [[nodiscard]] bool lock();
    bool isHeld() const { return held; }
    // Why the last call failed.
    QString errorString() const { return error; }

private:
    [[nodiscard]] bool open();

    QString path;
    int descriptor = -1;
    bool held = false;
    QString error;
};

}  // namespace kx::ui::internal
