import QtQuick 2.15
import QtQuick.Controls 2.15

CheckBox {
    id: control
    property color color: Styles.textFieldTextColor
    property color linkColor: Styles.primaryButtonNormalColor
    property int textFormat: Text.AutoText

    padding: 6
    spacing: 10
    hoverEnabled: true
    opacity: enabled ? 1 : 0.2

    indicator: Rectangle {
        objectName: "box"
        implicitWidth: 18
        implicitHeight: 18
        x: control.mirrored ? control.width - width - control.rightPadding : control.leftPadding
        // Level with the words, which stand in the middle of a row taller than the box.
        y: control.topPadding + (control.availableHeight - height) / 2
        radius: 3
        color: "white"
        border.width: 1
        border.color: Styles.checkBoxIndicatorColor
        Image {
            objectName: "mark"
            x: 2
            y: 2
            width: 14
            height: 14
            sourceSize: Qt.size(14 * Styles.screenScale, 14 * Styles.screenScale)
            source: "../images/checkbox.svg"
            visible: control.checked
            opacity: control.hovered ? 0.8 : 1
        }
    }
    contentItem: Text {
        objectName: "label"
        readonly property int indent: control.indicator.width + control.spacing + 10
        leftPadding: control.mirrored ? 0 : indent
        rightPadding: control.mirrored ? indent : 0
        text: control.text
        textFormat: control.textFormat
        wrapMode: Text.Wrap
        color: control.color
        linkColor: control.linkColor
        font.family: Fonts.robotoRegularFont.name
        font.pixelSize: 12
        verticalAlignment: Text.AlignVCenter
        onLinkActivated: Qt.openUrlExternally(link)
        MouseArea {
            anchors.fill: parent
            acceptedButtons: Qt.NoButton
            cursorShape: parent.hoveredLink ? Qt.PointingHandCursor : Qt.ArrowCursor
        }
    }
}
