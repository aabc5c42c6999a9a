import QtQuick 2.15

// One column title of the main list's header: highlighted under the mouse, with a small arrow after
// the text while the list is sorted by its field (up ascending, down descending).
Item {
    id: button
    property string text
    property string fieldId
    property int alignment: Text.AlignHCenter
    property bool showArrow: false
    property bool ascending: true

    signal clicked(string fieldId)

    height: 26

    Rectangle {
        anchors.fill: parent
        color: Styles.listViewItemHoveredColor
        visible: area.containsMouse
    }
    Row {
        id: label
        spacing: 5
        anchors.verticalCenter: parent.verticalCenter
        x: button.alignment === Text.AlignLeft ? 0 : (button.width - width) / 2
        Text {
            text: button.text
            font.family: Fonts.robotoRegularFont.name
            font.pixelSize: 12
            color: Styles.widgetTimeColor
            anchors.verticalCenter: parent.verticalCenter
        }
        Canvas {
            id: arrow
            objectName: "sortArrow"
            width: 7
            height: 4
            visible: button.showArrow
            anchors.verticalCenter: parent.verticalCenter
            onPaint: {
                var context = getContext("2d")
                context.reset()
                context.fillStyle = Styles.widgetTimeColor
                context.beginPath()
                if (button.ascending) {
                    context.moveTo(0, height)
                    context.lineTo(width / 2, 0)
                    context.lineTo(width, height)
                } else {
                    context.moveTo(0, 0)
                    context.lineTo(width / 2, height)
                    context.lineTo(width, 0)
                }
                context.closePath()
                context.fill()
            }
            Connections {
                target: button
                function onAscendingChanged() { arrow.requestPaint() }
            }
        }
    }
    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        onClicked: button.clicked(button.fieldId)
    }
}
