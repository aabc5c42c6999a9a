import QtQuick 2.15
import QtQuick.Controls 2.15

// Covers what lies below it while it runs: the window takes no mouse input meanwhile.
Rectangle {
    id: overlay
    property bool running: false
    color: "transparent"
    visible: running

    BusyIndicator {
        anchors.centerIn: parent
        running: overlay.running
    }
    MouseArea {
        anchors.fill: parent
        hoverEnabled: true
        acceptedButtons: Qt.AllButtons
        onWheel: wheel.accepted = true
    }
}
