import QtQuick 2.15

// The language choice of the wizard's footer: a globe and the language's name, without a box.
KXComboBox {
    id: control
    property string text
    readonly property color textColor: control.pressed ? "#000000" : "#008BCF"

    padding: 0
    font.family: Fonts.robotoMediumFont.name
    font.pixelSize: 12
    background: Item {}
    contentItem: Item {
        Row {
            anchors.right: parent.right
            anchors.rightMargin: 7 + 6
            anchors.verticalCenter: parent.verticalCenter
            layoutDirection: Qt.RightToLeft
            spacing: 6
            Text {
                objectName: "languageText"
                text: control.text
                font: control.font
                color: control.textColor
                anchors.verticalCenter: parent.verticalCenter
            }
            Image {
                source: "../images/language.png"
                anchors.verticalCenter: parent.verticalCenter
            }
        }
    }
    indicator: Canvas {
        id: arrow
        x: control.width - width
        y: (control.height - height) / 2
        width: 7
        height: 5
        contextType: "2d"
        onPaint: {
            var context = getContext("2d")
            context.reset()
            context.moveTo(0, 0)
            context.lineTo(width, 0)
            context.lineTo(width / 2, height)
            context.closePath()
            context.fillStyle = control.textColor
            context.fill()
        }
        Connections {
            target: control
            function onPressedChanged() { arrow.requestPaint() }
        }
    }
}
