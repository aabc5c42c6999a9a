import QtQuick 2.15

// One row of the tray widget's recent files: icon, name and either the age or the progress.
Item {
    id: row
    property var itemDoubleclickCallback
    readonly property bool syncing: model.syncPercent < 1

    width: ListView.view ? ListView.view.width : 332
    height: 51

    Rectangle {
        anchors.top: parent.top
        width: parent.width
        height: 1
        color: Styles.dividerLineColor
    }
    Image {
        objectName: "fileTypeImage"
        source: model.fileTypeUrl
        anchors.left: parent.left
        anchors.leftMargin: 20
        anchors.verticalCenter: parent.verticalCenter
        opacity: row.syncing ? 0.5 : 1
    }
    Text {
        objectName: "fileName"
        text: model.filename
        font.family: Fonts.robotoRegularFont.name
        font.pixelSize: 12
        color: Styles.widgetFilePathColor
        elide: Text.ElideRight
        anchors.top: parent.top
        anchors.topMargin: 11
        anchors.left: parent.left
        anchors.leftMargin: 57
        anchors.right: parent.right
        anchors.rightMargin: 21
        opacity: row.syncing ? 0.5 : 1
    }
    Text {
        objectName: "modifiedBefore"
        visible: model.syncPercent === 1
        text: model.modifiedBefore ? model.modifiedBefore : ""
        font.family: Fonts.robotoRegularFont.name
        font.pixelSize: 10
        color: Styles.widgetTimeColor
        anchors.top: parent.top
        anchors.topMargin: 27
        anchors.left: parent.left
        anchors.leftMargin: 57
    }
    KXProgressBar {
        objectName: "rowProgress"
        visible: row.syncing
        value: model.syncPercent
        height: 3
        backgroundColor: Styles.progressbarProgressColorBackgroundBlue
        anchors.top: parent.top
        anchors.topMargin: 34
        anchors.left: parent.left
        anchors.leftMargin: 57
        anchors.right: parent.right
        anchors.rightMargin: 21
    }
    MouseArea {
        anchors.fill: parent
        onClicked: row.ListView.view.currentIndex = index
        onDoubleClicked: {
            if (row.itemDoubleclickCallback)
                row.itemDoubleclickCallback(index)
        }
    }
}
