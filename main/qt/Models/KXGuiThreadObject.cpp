/*
 * Moves a QObject to the application object's thread, or frees one through its own thread's event
 * loop; without an application object the move fails and the release deletes in place.
 */
#include "main/qt/Models/KXGuiThreadObject.h"

#include <QCoreApplication>
#include <QThread>

#include "corelib/RVLog.h"

namespace kx::ui {

bool moveToGuiThread(QObject& object) {
    QCoreApplication* application = QCoreApplication::instance();
    if (application == nullptr) {
        RV_LOG_ERROR("Cannot move {0} to the GUI thread: there is no application object\n",
                     object.metaObject()->className());
        return false;
    }
    QThread* gui = application->thread();
    // Tested before the parent and thread checks, so an object already there succeeds even with a
    // parent.
    if (object.thread() == gui)
        return true;
    // QObject::moveToThread must be called from the object's current thread and refuses an object
    // with a parent.
    if (object.thread() != QThread::currentThread() || object.parent() != nullptr) {
        RV_LOG_ERROR("Cannot move {0} to the GUI thread: it has a parent or lives in another thread\n",
                     object.metaObject()->className());
        return false;
    }
    object.moveToThread(gui);
    return object.thread() == gui;
}

void releaseQtObject(QObject* object) noexcept {
    if (object == nullptr)
        return;
    if (QCoreApplication::instance() == nullptr) {
        delete object;
        return;
    }
    // Only posts an event, so the object still exists when this returns.
    object->deleteLater();
}

}  // namespace kx::ui
