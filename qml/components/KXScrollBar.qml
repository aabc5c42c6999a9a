import QtQuick 2.15
import QtQuick.Controls 2.15

ScrollBar {
    width: 7
    background: Rectangle {
        color: "#D8E5F0"
        opacity: 0.78
    }
    contentItem: Rectangle {
        implicitWidth: 7
        implicitHeight: 100
        radius: 3
        color: Styles.scrollbarColor
    }
}
