import QtQuick 2.15
import QtQuick.Controls 2.15

// The search field of the main window: the magnifier opens it (it grows from 28 to 165 px) and
// closes it. Escape or the cross clears it and hands the focus back (focusTarget); empty and without
// the focus it closes by itself.
Item {
    id: bar
    property alias text: field.text
    property bool opened: false
    property Item focusTarget

    width: opened ? 165 : 28
    height: 28
    Behavior on width { NumberAnimation { duration: 200; easing.type: Easing.InOutCubic } }

    function open() {
        opened = true
        field.forceActiveFocus()
    }
    function close() {
        opened = false
    }
    function clear() {
        field.text = ""
        if (focusTarget)
            focusTarget.forceActiveFocus()
    }

    Rectangle {
        anchors.fill: parent
        radius: 3
        color: "white"
        border.color: Styles.secondaryButtonBorderColor
        border.width: 1
        visible: bar.opened
    }
    Canvas {
        id: magnifier
        objectName: "searchIcon"
        width: 14
        height: 14
        x: 7
        anchors.verticalCenter: parent.verticalCenter
        property color colour: iconArea.containsMouse ? Styles.widgetFilePathColor : Styles.widgetTimeColor
        onColourChanged: requestPaint()
        onPaint: {
            var context = getContext("2d")
            context.reset()
            context.strokeStyle = colour
            context.lineWidth = 1.6
            context.beginPath()
            context.arc(5.5, 5.5, 4.5, 0, 2 * Math.PI)
            context.moveTo(9, 9)
            context.lineTo(13.5, 13.5)
            context.stroke()
        }
        MouseArea {
            id: iconArea
            anchors.fill: parent
            anchors.margins: -7
            hoverEnabled: true
            onClicked: bar.opened ? bar.close() : bar.open()
        }
    }
    TextField {
        id: field
        objectName: "searchField"
        anchors.left: magnifier.right
        anchors.leftMargin: 4
        anchors.right: cross.left
        anchors.verticalCenter: parent.verticalCenter
        height: parent.height
        visible: bar.opened
        placeholderText: qsTr("Search") + KXUIHelper.forceTr
        placeholderTextColor: Styles.textFieldPlaceholderColor
        color: Styles.textFieldTextColor
        font.family: Fonts.robotoRegularFont.name
        font.pixelSize: 12
        leftPadding: 2
        rightPadding: 2
        topPadding: 0
        bottomPadding: 0
        background: Item {}
        selectByMouse: true
        Keys.onEscapePressed: bar.clear()
        onActiveFocusChanged: {
            if (!activeFocus && text === "")
                bar.close()
        }
    }
    Canvas {
        id: cross
        objectName: "clearSearch"
        width: 8
        height: 8
        anchors.right: parent.right
        anchors.rightMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        visible: bar.opened && field.text !== ""
        onPaint: {
            var context = getContext("2d")
            context.reset()
            context.strokeStyle = Styles.widgetTimeColor
            context.lineWidth = 1.5
            context.beginPath()
            context.moveTo(0, 0)
            context.lineTo(8, 8)
            context.moveTo(8, 0)
            context.lineTo(0, 8)
            context.stroke()
        }
        MouseArea {
            anchors.fill: parent
            anchors.margins: -6
            onClicked: bar.clear()
        }
    }
}
