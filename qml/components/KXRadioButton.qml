import QtQuick 2.15
import QtQuick.Controls 2.15

RadioButton {
    id: control
    property int buttonSize: 16

    indicator: Rectangle {
        objectName: "ring"
        implicitWidth: control.buttonSize
        implicitHeight: control.buttonSize
        x: control.leftPadding
        y: (control.height - height) / 2
        radius: width / 2
        color: "white"
        border.width: 1
        border.color: control.checked ? "#0088CE" : "#C9CACD"
        Rectangle {
            objectName: "dot"
            anchors.centerIn: parent
            width: control.buttonSize - 6
            height: width
            radius: width / 2
            color: control.checked ? "#0088CE" : "transparent"
        }
    }
    contentItem: Text {
        leftPadding: control.indicator.width + control.spacing
        text: control.text
        font.family: Fonts.robotoRegularFont.name
        font.pixelSize: 12
        color: Styles.textFieldTextColor
        verticalAlignment: Text.AlignVCenter
    }
}
