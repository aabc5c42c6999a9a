import QtQuick 2.15

// The title bar of every window frame: the title, the window buttons where the desktop has them,
// and the drag that moves the window.
Rectangle {
    id: header
    property bool showMinButton: true
    property bool showMaxButton: true
    property bool showCloseButton: true
    property bool useCustomTitle: false
    // Shown instead of the title when useCustomTitle is set.
    property Component customTitle
    property alias customButton: customButton
    property url customButtonImage
    property bool isMaximized: false

    signal windowMoved(real xPos, real yPos)
    signal windowClosed()
    signal windowMinimized()
    signal windowMaximized()

    readonly property var style: KXUIHelper.style
    readonly property int buttonSize: style ? style.buttonsSize : 20
    readonly property int buttonMargin: style ? style.buttonsMargin : 6
    readonly property bool buttonsOnTheRight: style ? style.buttonsOnTheRight : false
    readonly property bool anyButtonHovered: minButton.hovered || maxButton.hovered || closeButton.hovered
    property var lastCursor

    height: 38
    radius: Styles.shadowVisible ? 6 : 1
    color: "transparent"

    MouseArea {
        id: dragArea
        anchors.fill: parent
        onPressed: header.lastCursor = KXUIHelper.getCursorPos()
        onPositionChanged: {
            var now = KXUIHelper.getCursorPos()
            header.windowMoved(now.x - header.lastCursor.x, now.y - header.lastCursor.y)
            header.lastCursor = now
        }
        onDoubleClicked: {
            if (!header.showMaxButton)
                return
            header.isMaximized = !header.isMaximized
            header.windowMaximized()
        }
    }

    Text {
        id: title
        objectName: "title"
        visible: !header.useCustomTitle
        text: qsTr("Brindle") + KXUIHelper.forceTr
        color: Styles.windowTitleColor
        font.family: Fonts.robotoMediumFont.name
        font.weight: Font.Medium
        font.pixelSize: 15
        anchors.verticalCenter: parent.verticalCenter
        x: header.buttonsOnTheRight ? 19 : (header.width - width) / 2
    }
    Loader {
        anchors.fill: parent
        active: header.useCustomTitle
        sourceComponent: header.customTitle
    }

    // Right: close at the edge, maximise and minimise to its left. Left: close, minimise, maximise.
    WindowButton {
        id: closeButton
        objectName: "closeButton"
        imageName: "title_cross"
        visible: header.showCloseButton
        hoverShown: header.style && header.style.buttonsHoverAll && header.anyButtonHovered
        anchors.verticalCenter: parent.verticalCenter
        x: header.buttonsOnTheRight ? header.width - header.buttonMargin - header.buttonSize : 6
        onClicked: header.windowClosed()
    }
    WindowButton {
        id: maxButton
        objectName: "maxButton"
        imageName: header.isMaximized ? "title_normalize" : "title_max"
        visible: header.showMaxButton
        hoverShown: closeButton.hoverShown
        anchors.verticalCenter: parent.verticalCenter
        x: header.buttonsOnTheRight ? (closeButton.visible ? closeButton.x : header.width) - header.buttonMargin - header.buttonSize
                                    : (minButton.visible ? minButton.x + header.buttonSize + header.buttonMargin
                                                         : (closeButton.visible ? closeButton.x + header.buttonSize + header.buttonMargin : 6))
        onClicked: {
            header.isMaximized = !header.isMaximized
            header.windowMaximized()
        }
    }
    WindowButton {
        id: minButton
        objectName: "minButton"
        imageName: "title_min"
        visible: header.showMinButton
        hoverShown: closeButton.hoverShown
        anchors.verticalCenter: parent.verticalCenter
        x: header.buttonsOnTheRight ? (maxButton.visible ? maxButton.x
                                                         : (closeButton.visible ? closeButton.x : header.width))
                                      - header.buttonMargin - header.buttonSize
                                    : (closeButton.visible ? closeButton.x + header.buttonSize + header.buttonMargin : 6)
        onClicked: header.windowMinimized()
    }
    Image {
        id: customButton
        objectName: "customButton"
        visible: false
        source: header.customButtonImage
        anchors.verticalCenter: parent.verticalCenter
        readonly property real leftmostButton: minButton.visible ? minButton.x : maxButton.visible ? maxButton.x
                                             : closeButton.visible ? closeButton.x : header.width
        x: header.buttonsOnTheRight ? leftmostButton - 17 - width : header.width - 17 - width
    }

    Image {
        objectName: "titleShadow"
        visible: Styles.shadowVisible
        anchors.top: parent.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        height: 6
        source: "../images/window/title_shadow.png"
    }
}
