import QtQuick 2.15
import QtQuick.Controls 2.15

// A drop-down menu in the program's look, listing a menu model's entries.
Menu {
    id: menu
    property alias model: list.model
    property alias itemDelegate: list.delegate
    property int borderMargin: Styles.shadowVisible ? 0 : 1

    margins: 0
    leftPadding: Styles.windowMarginLeft
    rightPadding: Styles.windowMarginRight
    topPadding: Styles.windowMarginTop
    bottomPadding: Styles.windowMarginBottom
    implicitWidth: Math.max(background ? background.implicitWidth : 0, contentItem.implicitWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(background ? background.implicitHeight : 0,
                             contentItem.implicitHeight + topPadding + bottomPadding)

    contentItem: ListView {
        id: list
        objectName: "menuList"
        topMargin: 11
        implicitWidth: 158
        implicitHeight: contentHeight + 16
        clip: true
        currentIndex: -1
        keyNavigationWraps: false
        interactive: contentHeight + 16 > menu.parent.height
        ScrollIndicator.vertical: ScrollIndicator {}
    }

    background: Rectangle {
        implicitHeight: 40
        color: Styles.windowBorderColor
        Item {
            anchors.fill: parent
            visible: Styles.shadowVisible
            readonly property string folder: "../images/window/"
            Image { source: parent.folder + "top_left_corner.png"; anchors.left: parent.left; anchors.top: parent.top }
            Image { source: parent.folder + "top_right_corner.png"; anchors.right: parent.right; anchors.top: parent.top }
            Image { source: parent.folder + "bottom_left_corner.png"; anchors.left: parent.left; anchors.bottom: parent.bottom }
            Image { source: parent.folder + "bottom_right_corner.png"; anchors.right: parent.right; anchors.bottom: parent.bottom }
            Image { source: parent.folder + "left_side.png"; fillMode: Image.Stretch; anchors.left: parent.left
                    anchors.top: parent.top; anchors.topMargin: 16; anchors.bottom: parent.bottom; anchors.bottomMargin: 36 }
            Image { source: parent.folder + "right_side.png"; fillMode: Image.Stretch; anchors.right: parent.right
                    anchors.top: parent.top; anchors.topMargin: 16; anchors.bottom: parent.bottom; anchors.bottomMargin: 36 }
            Image { source: parent.folder + "top.png"; fillMode: Image.Stretch; anchors.top: parent.top
                    anchors.left: parent.left; anchors.leftMargin: 16; anchors.right: parent.right; anchors.rightMargin: 16 }
            Image { source: parent.folder + "bottom.png"; fillMode: Image.Stretch; anchors.bottom: parent.bottom
                    anchors.left: parent.left; anchors.leftMargin: 16; anchors.right: parent.right; anchors.rightMargin: 16 }
        }
        Rectangle {
            objectName: "menuFace"
            anchors.fill: parent
            anchors.leftMargin: Styles.windowMarginLeft
            anchors.rightMargin: Styles.windowMarginRight
            anchors.topMargin: Styles.windowMarginTop
            anchors.bottomMargin: Styles.windowMarginBottom
            radius: Styles.menuRadius
            color: Styles.menuBackgroundColor
            border.width: 1
            border.color: Styles.menuBorderColor
            clip: true
        }
    }
}
