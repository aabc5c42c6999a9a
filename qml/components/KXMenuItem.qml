import QtQuick 2.15
import QtQuick.Controls 2.15

// One menu entry; the text "-" makes it a separator line that cannot be chosen.
MenuItem {
    id: item
    readonly property bool separator: text === "-"
    property color textColor: Styles.menuItemTextColor

    font.family: Fonts.robotoRegularFont.name
    font.pixelSize: 12
    padding: 0
    checkable: false
    enabled: !separator
    height: separator ? 8 : Math.max(20, implicitContentHeight)
    implicitHeight: height

    contentItem: Item {
        implicitHeight: item.separator ? 8 : label.implicitHeight
        Rectangle {
            visible: item.separator
            anchors.verticalCenter: parent.verticalCenter
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.leftMargin: -5
            anchors.rightMargin: -5
            height: 1
            color: Styles.menuBorderColor
        }
        Text {
            id: label
            visible: !item.separator
            text: item.text
            font: item.font
            textFormat: Text.StyledText
            elide: Text.ElideRight
            anchors.fill: parent
            anchors.leftMargin: 10
            anchors.rightMargin: 10
            verticalAlignment: Text.AlignVCenter
            color: !item.enabled ? Styles.menuItemDisabledTextColor
                 : hover.containsMouse ? Styles.menuItemHoveredTextColor : item.textColor
        }
        MouseArea {
            id: hover
            anchors.fill: parent
            hoverEnabled: true
            acceptedButtons: Qt.NoButton
        }
    }
    background: Item { implicitHeight: 20 }
}
