import QtQuick 2.15

// One window button of the title bar: a square of the style's size with its image, hovered or not.
Item {
    id: button
    property string imageName
    // Shown hovered although the mouse is elsewhere (styles whose buttons hover together).
    property bool hoverShown: false
    readonly property bool hovered: area.containsMouse
    readonly property bool pressed: area.pressed
    property var style: KXUIHelper.style
    signal clicked()

    width: visible ? (style ? style.buttonsSize : 20) : 0
    height: style ? style.buttonsSize : 20

    Image {
        anchors.centerIn: parent
        width: parent.height - 8
        height: width
        sourceSize: Qt.size(width * Styles.screenScale, height * Styles.screenScale)
        source: "qrc:/qml/images/window/" + (button.style ? button.style.buttonsType : "unity/") + button.imageName
                + ((button.hovered || button.hoverShown) && !button.pressed ? "_hover" : "") + ".svg"
    }
    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        onClicked: button.clicked()
    }
}
