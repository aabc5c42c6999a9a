import QtQuick 2.15
import QtQuick.Controls 2.15

Switch {
    id: control
    implicitWidth: 30
    implicitHeight: 16
    padding: 0

    indicator: Rectangle {
        objectName: "track"
        width: control.width
        height: control.height
        radius: height / 2
        color: control.checked ? "#0088CE" : "#C9CACD"
        Rectangle {
            objectName: "knob"
            width: parent.height - 4
            height: width
            radius: width / 2
            y: 2
            x: control.checked ? parent.width - width - 2 : 2
            color: "white"
            Behavior on x { NumberAnimation { duration: 100; easing.type: Easing.InOutQuad } }
        }
    }
    contentItem: Item {}
}
