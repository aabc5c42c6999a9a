import QtQuick 2.15
import "qrc:/qml/components"

// The settings drawer in a window of the main window's size, below its 5 px progress bar, over a
// stand-in for the file list.
CustomWindow {
    x: 20
    y: 20
    width: 752
    height: 570
    minimumWidth: 600
    minimumHeight: 300
    property alias drawer: drawer

    KXProgressBar {
        id: progress
        width: parent.width
        height: 5
        value: 0
    }
    Rectangle {
        objectName: "fileList"
        anchors.fill: parent
        anchors.topMargin: progress.height
        color: "#F6F7FB"
        Column {
            x: 20
            y: 54
            spacing: 12
            Repeater {
                model: ["Documents", "Photos", "Shared with me", "Report 2026.pdf", "notes.txt"]
                Text {
                    text: modelData
                    font.family: Fonts.robotoRegularFont.name
                    font.pixelSize: 12
                    color: Styles.widgetFilePathColor
                }
            }
        }
    }
    KXSettingsDrawer {
        id: drawer
        anchors.fill: parent
        anchors.topMargin: progress.height
        directorySelectCallback: function() {}
    }
}
