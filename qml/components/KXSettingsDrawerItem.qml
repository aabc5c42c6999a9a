import QtQuick 2.15

// One section of the settings drawer: a 40 px header row that expands the section to show its
// content below it and collapses it again. The drawer keeps at most one section open: an item says
// so when it starts to expand (expandStarted) and the drawer collapses the others.
Item {
    id: item
    property string title: ""
    // The height of what the section shows below its header.
    property int contentHeight: 100
    // True once the expansion has finished, false from the moment a collapse starts.
    property bool expanded: false
    readonly property bool expanding: expandAnimation.running
    readonly property bool moving: expandAnimation.running || collapseAnimation.running
    readonly property int headerHeight: 40
    default property alias content: body.data

    signal expandStarted()

    function expand() {
        collapseAnimation.stop()
        item.expandStarted()
        expandAnimation.start()
    }
    function collapse() {
        expandAnimation.stop()
        item.expanded = false
        collapseAnimation.start()
    }
    function toggle() {
        if (item.expanded || item.expanding)
            item.collapse()
        else
            item.expand()
    }

    width: parent ? parent.width : 330
    height: headerHeight
    clip: true

    NumberAnimation {
        id: expandAnimation
        target: item
        property: "height"
        to: item.headerHeight + item.contentHeight
        duration: 300
        easing.type: Easing.OutCubic
        // A stop by collapse() does not count: only an expansion that reached its height.
        onFinished: item.expanded = true
    }
    NumberAnimation {
        id: collapseAnimation
        target: item
        property: "height"
        to: item.headerHeight
        duration: 300
        easing.type: Easing.OutCubic
    }

    MouseArea {
        id: header
        objectName: "sectionHeader"
        x: 0
        y: 0
        width: item.width
        height: item.headerHeight
        cursorShape: Qt.PointingHandCursor
        onClicked: item.toggle()

        Image {
            objectName: "sectionArrow"
            x: 20
            y: 17
            source: item.expanded ? "qrc:/qml/images/drawer_arrow_up.svg" : "qrc:/qml/images/drawer_arrow_down.svg"
        }
        Text {
            objectName: "sectionTitle"
            x: 33
            y: 12
            width: item.width - x - 20
            elide: Text.ElideRight
            text: item.title
            color: Styles.headingTextColor
            font.family: Fonts.robotoMediumFont.name
            font.weight: Font.Medium
            font.pixelSize: 12
        }
        Rectangle {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            height: 1
            color: Styles.dividerLineColor
        }
    }

    // The content's positions count from the item's top, as the header's do.
    Item {
        id: body
        objectName: "sectionBody"
        x: 0
        y: 0
        width: item.width
        height: item.headerHeight + item.contentHeight
        visible: item.height > item.headerHeight
    }
}
