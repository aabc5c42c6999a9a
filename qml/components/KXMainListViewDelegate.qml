import QtQuick 2.15
import QtQuick.Controls 2.15
import DataModelItem 1.0
import Kestrix.Models 1.0

// One row of the main window's file list: type icon and name, the time (or the progress while the
// row syncs), the size, and the sharing column with its buttons, which show on the selected or
// hovered row only. A row the ignore list keeps out of the sync is drawn faded and offers
// "Sync Again" instead of "Open in" and "Share". The list's signals carry the row's index.
Item {
    id: row
    property int sharedWidth: 200
    readonly property var view: ListView.view
    readonly property bool downloadable: model.syncState === DataModelItem.KXSyncStateBlockedForSync
    readonly property bool isParent: model.filename === ".."
    readonly property bool selected: ListView.isCurrentItem
    readonly property bool hovered: rowArea.containsMouse || rowDrop.containsDrag || openButton.hovered
                                    || shareButton.hovered || syncAgainButton.hovered
    readonly property bool showButtons: (selected || hovered) && !isParent
    readonly property string noValue: "\u2014"
    readonly property var sharedRows: model.sharedWith

    signal shareClicked(int index)
    signal openNativeClicked(int index)
    signal syncAgainClicked(int index)

    width: view ? view.width - 15 : 0
    height: 26

    Rectangle {
        objectName: "rowBackground"
        anchors.fill: parent
        color: row.selected ? "#DCEBFA" : row.hovered ? Styles.listViewItemHoveredColor : "transparent"
    }
    Rectangle {
        anchors.bottom: parent.bottom
        width: parent.width
        height: 1
        color: "#D8DEE6"
    }

    MouseArea {
        id: rowArea
        anchors.fill: parent
        hoverEnabled: true
        acceptedButtons: Qt.LeftButton | Qt.RightButton
        onPressed: {
            row.view.currentIndex = index
            row.view.forceActiveFocus()
        }
        onClicked: {
            if (mouse.button === Qt.RightButton)
                row.view.rightClicked(index, mouse.x, mouse.y)
            else
                row.view.clicked(index)
        }
        onDoubleClicked: {
            if (mouse.button === Qt.LeftButton)
                row.view.doubleClicked(index)
        }
    }
    DropArea {
        id: rowDrop
        anchors.fill: parent
        onEntered: drag.accepted = viewModel.canDropFiles(index, drag.urls)
        onDropped: {
            if (drop.hasUrls)
                viewModel.filesDropped(index, drop.urls)
        }
    }

    Row {
        height: parent.height
        x: 13
        Item {
            width: 26
            height: 26
            Image {
                objectName: "fileTypeImage"
                anchors.centerIn: parent
                width: 15
                height: 15
                sourceSize: Qt.size(15 * Styles.screenScale, 15 * Styles.screenScale)
                source: model.fileTypeUrl
                opacity: row.downloadable ? 0.5 : 1
            }
        }
        Text {
            objectName: "fileName"
            width: row.width - 13 - 26 - 120 - 100 - row.sharedWidth
            anchors.verticalCenter: parent.verticalCenter
            text: model.displayName !== "" ? model.displayName : model.filename
            elide: Text.ElideRight
            font.family: Fonts.robotoRegularFont.name
            font.pixelSize: 12
            color: Styles.widgetFilePathColor
            opacity: row.downloadable ? 0.5 : 1
        }
        Item {
            width: 120
            height: parent.height
            Text {
                objectName: "modified"
                anchors.centerIn: parent
                visible: model.syncPercent === 1
                text: {
                    var when = model.lastSynced
                    if (!when || isNaN(when.getTime()))
                        return row.noValue
                    return Qt.formatDateTime(when, qsTr("dd.MM.yyyy hh:mm:ss") + KXUIHelper.forceTr)
                }
                font.family: Fonts.robotoRegularFont.name
                font.pixelSize: 12
                color: Styles.widgetTimeColor
            }
            KXProgressBar {
                objectName: "rowProgress"
                anchors.centerIn: parent
                width: 100
                height: 3
                visible: model.syncPercent < 1
                value: model.syncPercent
            }
        }
        Item {
            width: 100
            height: parent.height
            Text {
                objectName: "size"
                anchors.centerIn: parent
                text: model.syncPercent === 1 && model.sizeTxt !== "" ? model.sizeTxt : row.noValue
                font.family: Fonts.robotoRegularFont.name
                font.pixelSize: 12
                color: Styles.widgetTimeColor
            }
        }
        Item {
            width: row.sharedWidth
            height: parent.height
            TextButton {
                id: openButton
                objectName: "openNativeButton"
                anchors.left: parent.left
                anchors.leftMargin: 8
                readonly property string fileManager: KXUIHelper.getFileManagerName()
                // Without a known file manager there is nothing to open the row in.
                visible: row.showButtons && !row.downloadable && fileManager !== ""
                text: qsTr("Open in %1").arg(fileManager) + KXUIHelper.forceTr
                onClicked: row.openNativeClicked(index)
            }
            TextButton {
                id: syncAgainButton
                objectName: "syncAgainButton"
                anchors.left: parent.left
                anchors.leftMargin: 8
                visible: row.showButtons && row.downloadable
                text: qsTr("Sync Again") + KXUIHelper.forceTr
                onClicked: row.syncAgainClicked(index)
            }
            ListView {
                objectName: "avatars"
                anchors.left: openButton.visible ? openButton.right
                                                 : syncAgainButton.visible ? syncAgainButton.right : parent.left
                anchors.leftMargin: 8
                anchors.right: shareButton.visible ? shareButton.left : parent.right
                anchors.rightMargin: 8
                anchors.verticalCenter: parent.verticalCenter
                height: 15
                orientation: ListView.Horizontal
                interactive: false
                clip: true
                spacing: 4
                model: row.downloadable ? null : row.sharedRows
                delegate: KXAvatar {
                    id: avatar
                    // The owner's own row is not drawn.
                    width: model.permission === KXShareModelItem.KXSharePermissionOwner ? 0 : 15
                    height: 15
                    visible: width > 0
                    source: model.avatar !== "" ? model.avatar : Styles.defaultAvatar
                    ToolTip.visible: avatarArea.containsMouse
                    ToolTip.timeout: 5000
                    ToolTip.text: {
                        var who = model.name !== "" ? model.name : model.email !== "" ? model.email
                                                                                    : qsTr("unknown user")
                        var what
                        switch (model.permission) {
                        case KXShareModelItem.KXSharePermissionRead: what = qsTr("can read"); break
                        case KXShareModelItem.KXSharePermissionWrite: what = qsTr("can write"); break
                        case KXShareModelItem.KXSharePermissionAll: what = qsTr("has all control"); break
                        case KXShareModelItem.KXSharePermissionFull: what = qsTr("has full control"); break
                        case KXShareModelItem.KXSharePermissionOwner: what = qsTr("is an owner"); break
                        default: what = qsTr("custom control")
                        }
                        return who + " " + what + KXUIHelper.forceTr
                    }
                    MouseArea {
                        id: avatarArea
                        anchors.fill: parent
                        hoverEnabled: true
                        acceptedButtons: Qt.NoButton
                    }
                }
            }
            TextButton {
                id: shareButton
                objectName: "shareButton"
                anchors.right: parent.right
                anchors.rightMargin: 8
                visible: row.showButtons && !row.downloadable
                text: qsTr("Share") + KXUIHelper.forceTr
                onClicked: row.shareClicked(index)
            }
        }
    }

    // A text that acts as a button, in the link colour.
    component TextButton: Text {
        id: textButton
        property alias hovered: textArea.containsMouse
        signal clicked()
        anchors.verticalCenter: parent.verticalCenter
        font.family: Fonts.robotoRegularFont.name
        font.pixelSize: 12
        font.underline: textArea.containsMouse
        color: Styles.menuItemHoveredTextColor
        MouseArea {
            id: textArea
            anchors.fill: parent
            anchors.margins: -4
            hoverEnabled: true
            onClicked: textButton.clicked()
        }
    }
}
