import QtQuick 2.15

// The breadcrumbs' home button: the root of the sync folder. Darker while hovered, blue while pressed.
Item {
    id: button
    signal clicked()

    width: 40
    height: 42

    Canvas {
        id: house
        objectName: "homeImage"
        anchors.centerIn: parent
        width: 16
        height: 15
        property color colour: area.pressed ? Styles.primaryButtonNormalColor
                                            : area.containsMouse ? Styles.widgetFilePathColor : Styles.widgetTimeColor
        onColourChanged: requestPaint()
        onPaint: {
            var context = getContext("2d")
            context.reset()
            context.fillStyle = colour
            context.beginPath()
            context.moveTo(0, 7)
            context.lineTo(8, 0)
            context.lineTo(16, 7)
            context.lineTo(14, 7)
            context.lineTo(14, 15)
            context.lineTo(10, 15)
            context.lineTo(10, 10)
            context.lineTo(6, 10)
            context.lineTo(6, 15)
            context.lineTo(2, 15)
            context.lineTo(2, 7)
            context.closePath()
            context.fill()
        }
    }
    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        onClicked: button.clicked()
    }
}
