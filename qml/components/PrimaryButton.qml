import QtQuick 2.15
import QtQuick.Controls 2.15

Button {
    id: control
    property int radius: 3
    // Only the bottom-right corner round: the last button of a frame's bottom-right corner.
    property bool radiusBottomRightOnly: false

    hoverEnabled: true
    font.family: Fonts.robotoBoldFont.name
    font.weight: Font.Bold
    font.pixelSize: 14

    contentItem: Text {
        text: control.text
        font: control.font
        color: Styles.primaryButtonTextColor
        opacity: control.hovered && !control.down ? 0.8 : 1
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }
    background: Rectangle {
        id: face
        objectName: "face"
        implicitWidth: 100
        implicitHeight: 40
        radius: control.radius
        color: !control.enabled ? Styles.primaryButtonDisabledColor
             : control.down ? Styles.primaryButtonDownColor
             : control.hovered ? Styles.primaryButtonHoveredColor : Styles.primaryButtonNormalColor
        Rectangle {
            visible: control.radiusBottomRightOnly
            anchors.top: parent.top
            anchors.left: parent.left
            anchors.right: parent.right
            height: parent.height / 2
            color: face.color
        }
        // While the window has its shadow its bottom-right corner is round, and so is the button's.
        Rectangle {
            visible: control.radiusBottomRightOnly
            anchors.bottom: parent.bottom
            anchors.left: parent.left
            height: parent.height / 2
            width: Styles.shadowVisible ? parent.width - control.radius - 1 : parent.width
            color: face.color
        }
    }
}
