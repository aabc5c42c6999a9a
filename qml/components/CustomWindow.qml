import QtQuick 2.15
import QtQuick.Window 2.15

// The frame of every top-level window: frameless, with our own shadow (when a compositing manager
// can draw it), title bar, window buttons, resize strips and maximise toggle. Children go into the
// content area below the title bar.
Window {
    id: window
    property bool resizable: true
    property bool movable: true
    property bool showMinButton: true
    property bool showMaxButton: true
    property bool showCloseButton: true
    property url bgImage: "qrc:/qml/images/window/background.svg"
    property int borderMargin: Styles.shadowVisible ? 0 : 1
    property rect savedWindowRect
    property alias innerViewState: innerView.state
    property alias customTitle: header.customTitle
    property alias useCustomTitle: header.useCustomTitle
    property alias customButton: header.customButton
    property alias customButtonImage: header.customButtonImage
    // The size restored when no rectangle was saved (a window maximised from the start).
    readonly property size restoredSize: Qt.size(752, 570)
    readonly property bool maximized: innerView.state === "maximized"
    default property alias content: contentArea.data

    signal windowClosing()

    visible: true
    flags: Qt.Window | Utils.defaultWindowFlags()
    color: Styles.windowBorderColor
    title: qsTr("Brindle") + KXUIHelper.forceTr
    minimumWidth: 250
    minimumHeight: header.height + 32

    onClosing: window.windowClosing()

    function fitToScreen() {
        var area = KXUIHelper.screenRect(Qt.point(window.x + window.width / 2, window.y + header.height))
        window.x = area.x
        window.y = area.y
        window.width = area.width
        window.height = area.height
    }

    function toggleMaximized() {
        if (!window.maximized) {
            window.savedWindowRect = Qt.rect(window.x, window.y, window.width, window.height)
            fitToScreen()
            innerView.state = "maximized"
        } else {
            innerView.state = ""
            if (window.savedWindowRect.width !== 0 && window.savedWindowRect.height !== 0) {
                window.x = window.savedWindowRect.x
                window.y = window.savedWindowRect.y
                window.width = window.savedWindowRect.width
                window.height = window.savedWindowRect.height
            } else {
                window.width = restoredSize.width
                window.height = restoredSize.height
                window.x = Screen.width / 2 - restoredSize.width / 2
                window.y = Screen.height / 2 - restoredSize.height / 2
            }
        }
        header.isMaximized = window.maximized
    }

    function desktopResized() {
        if (window.maximized)
            fitToScreen()
    }

    // Moves the chosen edges by the cursor's movement; an axis changes only while its size stays
    // above the minimum, and a moved left or top edge moves the window with it.
    function resizeEdges(dx, dy, left, top, right, bottom) {
        if (left || right) {
            var newWidth = window.width + (left ? -dx : dx)
            if (newWidth > window.minimumWidth) {
                if (left)
                    window.x += dx
                window.width = newWidth
            }
        }
        if (top || bottom) {
            var newHeight = window.height + (top ? -dy : dy)
            if (newHeight > window.minimumHeight) {
                if (top)
                    window.y += dy
                window.height = newHeight
            }
        }
    }

    // The shadow: corners and sides around the inner view.
    Item {
        id: shadow
        anchors.fill: innerView
        visible: Styles.shadowVisible && !window.maximized
        readonly property string folder: "../images/window/"
        Image { objectName: "shadowTopLeft"; source: shadow.folder + "top_left_corner.png"
                anchors.right: parent.left; anchors.bottom: parent.top; anchors.bottomMargin: -10 + 1 }
        Image { objectName: "shadowTopRight"; source: shadow.folder + "top_right_corner.png"
                anchors.left: parent.right; anchors.bottom: parent.top; anchors.bottomMargin: -10 + 1 }
        Image { objectName: "shadowBottomLeft"; source: shadow.folder + "bottom_left_corner.png"
                anchors.right: parent.left; anchors.top: parent.bottom; anchors.topMargin: -10 }
        Image { objectName: "shadowBottomRight"; source: shadow.folder + "bottom_right_corner.png"
                anchors.left: parent.right; anchors.top: parent.bottom; anchors.topMargin: -10 }
        Image { objectName: "shadowLeft"; source: shadow.folder + "left_side.png"; fillMode: Image.Stretch
                anchors.right: parent.left; anchors.top: parent.top; anchors.topMargin: 10 + 1
                anchors.bottom: parent.bottom; anchors.bottomMargin: 10 }
        Image { objectName: "shadowRight"; source: shadow.folder + "right_side.png"; fillMode: Image.Stretch
                anchors.left: parent.right; anchors.top: parent.top; anchors.topMargin: 10 + 1
                anchors.bottom: parent.bottom; anchors.bottomMargin: 10 }
        Image { objectName: "shadowTop"; source: shadow.folder + "top.png"; fillMode: Image.Stretch
                anchors.bottom: parent.top; anchors.left: parent.left; anchors.right: parent.right }
        Image { objectName: "shadowBottom"; source: shadow.folder + "bottom.png"; fillMode: Image.Stretch
                anchors.top: parent.bottom; anchors.left: parent.left; anchors.right: parent.right }
    }

    Rectangle {
        id: innerView
        objectName: "innerView"
        anchors.fill: parent
        anchors.leftMargin: Styles.windowMarginLeft
        anchors.rightMargin: Styles.windowMarginRight
        anchors.topMargin: Styles.windowMarginTop
        anchors.bottomMargin: Styles.windowMarginBottom
        radius: Styles.windowRadius
        color: Styles.shadowVisible ? "transparent" : "white"

        BorderImage {
            anchors.fill: parent
            anchors.margins: window.borderMargin
            visible: Styles.shadowVisible
            source: window.bgImage
            border { left: 8; top: 8; right: 8; bottom: 8 }
        }

        Header {
            id: header
            objectName: "header"
            anchors.top: parent.top
            anchors.left: parent.left
            anchors.right: parent.right
            showMinButton: window.showMinButton
            showMaxButton: window.showMaxButton
            showCloseButton: window.showCloseButton
            onWindowMoved: {
                if (window.movable && !window.maximized) {
                    window.x += xPos
                    window.y += yPos
                }
            }
            onWindowClosed: window.close()
            onWindowMinimized: window.showMinimized()
            onWindowMaximized: window.toggleMaximized()
        }

        Item {
            id: contentArea
            objectName: "contentArea"
            clip: true
            anchors.top: header.bottom
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            anchors.margins: window.borderMargin
            anchors.topMargin: 0
        }

        states: State {
            name: "maximized"
            PropertyChanges {
                target: innerView
                anchors.leftMargin: 0
                anchors.rightMargin: 0
                anchors.topMargin: 0
                anchors.bottomMargin: 0
                radius: 1
            }
        }
    }

    // Resize strips 8 px wide just outside the inner view's edges, and 8 x 8 squares at its corners.
    Repeater {
        model: [
            { name: "resizeLeft", l: true, t: false, r: false, b: false, cursor: Qt.SizeHorCursor },
            { name: "resizeRight", l: false, t: false, r: true, b: false, cursor: Qt.SizeHorCursor },
            { name: "resizeTop", l: false, t: true, r: false, b: false, cursor: Qt.SizeVerCursor },
            { name: "resizeBottom", l: false, t: false, r: false, b: true, cursor: Qt.SizeVerCursor },
            { name: "resizeTopLeft", l: true, t: true, r: false, b: false, cursor: Qt.SizeFDiagCursor },
            { name: "resizeBottomRight", l: false, t: false, r: true, b: true, cursor: Qt.SizeFDiagCursor },
            { name: "resizeTopRight", l: false, t: true, r: true, b: false, cursor: Qt.SizeBDiagCursor },
            { name: "resizeBottomLeft", l: true, t: false, r: false, b: true, cursor: Qt.SizeBDiagCursor }
        ]
        delegate: MouseArea {
            readonly property bool horizontalOnly: !modelData.t && !modelData.b
            readonly property bool verticalOnly: !modelData.l && !modelData.r
            property var lastCursor
            objectName: modelData.name
            visible: window.resizable && !window.maximized
            cursorShape: modelData.cursor
            x: modelData.l ? innerView.x - 8 : modelData.r ? innerView.x + innerView.width : innerView.x
            y: modelData.t ? innerView.y - 8 : modelData.b ? innerView.y + innerView.height : innerView.y
            width: verticalOnly ? innerView.width : 8
            height: horizontalOnly ? innerView.height : 8
            onPressed: lastCursor = KXUIHelper.getCursorPos()
            onPositionChanged: {
                var now = KXUIHelper.getCursorPos()
                window.resizeEdges(now.x - lastCursor.x, now.y - lastCursor.y,
                                   modelData.l, modelData.t, modelData.r, modelData.b)
                lastCursor = now
            }
        }
    }
}
