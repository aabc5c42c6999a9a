#include "main/qt/KXResources.h"

#include <QtGlobal>

// Q_INIT_RESOURCE must be used outside any namespace.
static void initQmlResources() {
    Q_INIT_RESOURCE(qml);
    Q_INIT_RESOURCE(fonts);
}

namespace kx::ui {

void initResources() { initQmlResources(); }

}  // namespace kx::ui
