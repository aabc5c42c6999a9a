// Enumerations the QML windows share, registered as the QML type "KXEnums".
#pragma once

#include <QObject>

namespace kx::ui {

class KXEnums : public QObject {
    Q_OBJECT

public:
    enum Platforms { KX_PLATFORM_WINDOWS = 3, KX_PLATFORM_MACOSX = 8, KX_PLATFORM_LINUX = 5 };
    Q_ENUM(Platforms)
};

}  // namespace kx::ui
