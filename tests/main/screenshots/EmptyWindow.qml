import QtQuick 2.15
import "qrc:/qml/components"

CustomWindow {
    x: 40
    y: 40
    width: 420
    height: 260
}
