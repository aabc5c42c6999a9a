import QtQuick 2.15
import QtQuick.Controls 2.15

Button {
    id: control
    property int radius: 3
    // Only the bottom-left corner round: the first button of a frame's bottom-left corner.
    property bool radiusBottomLeftOnly: false
    property color backgroundColor: Styles.secondaryButtonBackgroundColor
    property int borderWidth: 0
    property color borderColor: Styles.secondaryButtonBorderColor
    property color textColor: Styles.secondaryButtonTextColor

    flat: true
    hoverEnabled: true
    font.family: Fonts.robotoMediumFont.name
    font.weight: Font.Medium
    font.pixelSize: 14

    contentItem: Text {
        text: control.text
        font: control.font
        color: control.hovered && !control.down ? Styles.secondaryButtonHoveredTextColor : control.textColor
        opacity: control.enabled ? 1 : 0.3
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }
    background: Rectangle {
        id: face
        implicitWidth: 100
        implicitHeight: 40
        radius: control.radius
        color: control.backgroundColor
        border.width: control.borderWidth
        border.color: control.borderColor
        Rectangle {
            visible: control.radiusBottomLeftOnly
            anchors.top: parent.top
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.margins: control.borderWidth
            height: parent.height / 2
            color: face.color
        }
        Rectangle {
            visible: control.radiusBottomLeftOnly
            anchors.bottom: parent.bottom
            anchors.right: parent.right
            anchors.margins: control.borderWidth
            height: parent.height / 2
            width: parent.width / 2
            color: face.color
        }
    }
}
