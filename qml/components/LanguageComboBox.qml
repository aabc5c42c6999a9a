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
    // The 7 x 5 downward triangle: the lower half of a diamond, stretched to its height. Drawn by the
    // scene graph rather than a Canvas, whose painting context Qt 5 keeps after the window is gone.
    indicator: Item {
        objectName: "arrow"
        x: control.width - width
        y: (control.height - height) / 2
        width: 7
        height: 5
        clip: true
        Item {
            width: 7
            height: 7
            transform: Scale { yScale: 5 / 3.5 }
            Rectangle {
                width: 7 / Math.SQRT2
                height: width
                x: 3.5 - width / 2
                y: -height / 2
                rotation: 45
                antialiasing: true
                color: control.textColor
            }
        }
    }
}
