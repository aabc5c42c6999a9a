// Qt objects that runtime threads build for the user interface: QML reads them in the GUI thread,
// so they must live there and die there. A runtime thread hands a new object over with
// moveToGuiThread before it shares it; shared pointers that carry such objects release them with
// KXDeleteLaterRelease, so whichever thread lets go last, the object is deleted by the event loop
// of the thread it lives in.
#pragma once

#include <QObject>

namespace kx::ui {

// Moves `object` and its children to the application's thread. Call it on the thread the object
// lives in, before any other thread sees it; an object with a Qt parent cannot move alone. False,
// with a log line, when it did not move (no application object, a parent, another thread).
[[nodiscard]] bool moveToGuiThread(QObject& object);

// Release policy of rv::RVSharedPtr for Qt objects: the last reference, dropped on any thread, asks
// the object's own thread to delete it. Without an application object no event loop will ever run
// again, and nothing can still be using the object, so it is deleted at once.
void releaseQtObject(QObject* object) noexcept;

template <class T>
struct KXDeleteLaterRelease {
    static void release(T* value) noexcept { releaseQtObject(value); }
};

}  // namespace kx::ui
