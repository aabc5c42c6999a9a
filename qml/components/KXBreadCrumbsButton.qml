import QtQuick 2.15

// One folder of the breadcrumbs: an arrow and the folder's name. The last one, the folder shown, is
// plain text; the others go to their folder.
Item {
    id: crumb
    property string text
    property bool last: false
    signal clicked()

    width: row.width + 8
    height: 42

    Row {
        id: row
        spacing: 8
        anchors.verticalCenter: parent.verticalCenter
        Canvas {
            width: 5
            height: 9
            anchors.verticalCenter: parent.verticalCenter
            onPaint: {
                var context = getContext("2d")
                context.reset()
                context.strokeStyle = Styles.widgetTimeColor
                context.lineWidth = 1.5
                context.beginPath()
                context.moveTo(0.5, 0.5)
                context.lineTo(4.5, 4.5)
                context.lineTo(0.5, 8.5)
                context.stroke()
            }
        }
        Text {
            objectName: "crumbText"
            anchors.verticalCenter: parent.verticalCenter
            text: crumb.text
            font.family: Fonts.robotoRegularFont.name
            font.pixelSize: 15
            font.underline: area.containsMouse && !crumb.last
            color: crumb.last ? Styles.windowTitleColor : Styles.widgetSyncedTextColor
        }
    }
    MouseArea {
        id: area
        anchors.fill: parent
        enabled: !crumb.last
        hoverEnabled: true
        onClicked: crumb.clicked()
    }
}
