import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Window 2.15
import Kestrix.Models 1.0
import "components"

// The main window: the file browser of the sync folder. Laid out only: viewModel (the main window
// model) holds the rows, the path and the search, and the controller acts on the signals, which
// carry rows of the sorted and filtered list (-1: no row; the root in the breadcrumbs).
CustomWindow {
    id: window
    objectName: "MainWindow"
    readonly property int sharedColumnWidth: 250

    signal fileSelected(int index)
    signal fileRightClicked(int index, double x, double y)
    signal fileViewNativeClicked(int index)
    signal fileShareClicked(int index)
    signal fileDownloadClicked(int index)
    signal headerClicked(string fieldId)
    signal breadCrumbClicked(int index)
    signal directoryMove()

    width: 720 + Styles.windowMarginLeft + Styles.windowMarginRight
    height: 538 + Styles.windowMarginTop + Styles.windowMarginBottom
    minimumWidth: 600
    minimumHeight: 300
    showMaxButton: true
    flags: Qt.Window | Utils.defaultWindowFlags() | Qt.WindowMinimizeButtonHint

    useCustomTitle: true
    customTitle: Component {
        Item {
            id: titleBar
            readonly property bool buttonsOnTheRight: KXUIHelper.style ? KXUIHelper.style.buttonsOnTheRight : false
            readonly property string versionName: KXUIHelper.getVersionName()
            readonly property int updateAt: versionName.indexOf("Update")
            Row {
                objectName: "titleRow"
                spacing: 6
                anchors.verticalCenter: parent.verticalCenter
                x: titleBar.buttonsOnTheRight ? 19 : (titleBar.width - width) / 2
                Text {
                    objectName: "title"
                    anchors.baseline: parent.bottom
                    anchors.baselineOffset: -8
                    text: qsTr("Brindle") + KXUIHelper.forceTr
                    color: Styles.windowTitleColor
                    font.family: Fonts.robotoMediumFont.name
                    font.weight: Font.Medium
                    font.pixelSize: 15
                }
                Text {
                    objectName: "versionName"
                    anchors.baseline: parent.bottom
                    anchors.baselineOffset: -8
                    text: titleBar.updateAt >= 0 ? titleBar.versionName.substring(0, titleBar.updateAt).trim()
                                                 : titleBar.versionName
                    color: Styles.windowTitleColor
                    font.family: Fonts.robotoMediumFont.name
                    font.pixelSize: 15
                }
                Text {
                    objectName: "versionUpdate"
                    anchors.baseline: parent.bottom
                    anchors.baselineOffset: -8
                    visible: titleBar.updateAt >= 0
                    text: titleBar.versionName.substring(titleBar.updateAt)
                    color: Styles.windowSubTitleColor
                    font.family: Fonts.robotoRegularFont.name
                    font.pixelSize: 10
                }
                Item { width: 14; height: 1; visible: syncProgress.visible }
                Text {
                    id: syncProgress
                    objectName: "syncProgressText"
                    anchors.baseline: parent.bottom
                    anchors.baselineOffset: -8
                    visible: viewModel.syncState !== KXUIWidgetModel.Synced && text !== ""
                    text: viewModel.syncProgressText
                    color: Styles.progressbarProgressColor
                    font.family: Fonts.robotoMediumFont.name
                    font.weight: Font.Medium
                    font.pixelSize: 15
                }
                Text {
                    objectName: "syncTimeText"
                    anchors.baseline: parent.bottom
                    anchors.baselineOffset: -8
                    visible: syncProgress.visible
                    text: viewModel.syncTimeText
                    color: Styles.widgetTimeColor
                    font.family: Fonts.robotoRegularFont.name
                    font.pixelSize: 12
                }
            }
        }
    }

    function showSettings() {
        if (drawer.item)
            drawer.item.show()
    }
    // The controller counts who keeps the window busy.
    function startBusyIndicator() {
        busy.running = true
    }
    function stopBusyIndicator() {
        busy.running = false
    }

    Rectangle {
        id: body
        objectName: "body"
        anchors.fill: parent
        color: "#F6F7FB"
        radius: Styles.shadowVisible ? 6 : 0

        KXProgressBar {
            id: progressBar
            anchors.top: parent.top
            width: parent.width
            height: 5
            value: 0
        }

        Item {
            id: topPanel
            objectName: "topPanel"
            anchors.top: progressBar.bottom
            width: parent.width
            height: 42

            ListView {
                id: breadcrumbs
                objectName: "breadcrumbs"
                anchors.left: parent.left
                anchors.right: searchBar.left
                anchors.rightMargin: 10
                height: parent.height
                orientation: ListView.Horizontal
                interactive: false
                clip: true
                model: viewModel.displayPath
                header: KXBreadCrumbsRootButton {
                    objectName: "homeButton"
                    onClicked: window.breadCrumbClicked(-1)
                }
                delegate: KXBreadCrumbsButton {
                    objectName: "crumb" + index
                    text: modelData
                    last: index === breadcrumbs.count - 1
                    onClicked: window.breadCrumbClicked(index)
                }
                onWidthChanged: positionViewAtEnd()
                onCountChanged: positionViewAtEnd()
                onContentWidthChanged: positionViewAtEnd()

                // The entries do not fit: they fade out next to the home button.
                Rectangle {
                    objectName: "breadcrumbsFade"
                    x: 40
                    width: 30
                    height: parent.height
                    visible: breadcrumbs.contentWidth > breadcrumbs.width
                    gradient: Gradient {
                        orientation: Gradient.Horizontal
                        GradientStop { position: 0.0; color: body.color }
                        GradientStop { position: 1.0; color: "transparent" }
                    }
                }
            }

            KXSearchBar {
                id: searchBar
                objectName: "searchBar"
                anchors.right: settingsButton.left
                anchors.rightMargin: 12
                anchors.verticalCenter: parent.verticalCenter
                focusTarget: fileList
                onTextChanged: {
                    viewModel.filter = text
                    fileList.currentIndex = 0
                }
                Connections {
                    target: viewModel
                    function onFilterChanged(value) {
                        if (searchBar.text !== value)
                            searchBar.text = value
                    }
                }
            }

            KXAvatar {
                id: settingsButton
                objectName: "settingsButton"
                anchors.right: parent.right
                anchors.rightMargin: 21
                anchors.verticalCenter: parent.verticalCenter
                width: 28
                height: 28
                source: KXUIHelper.profile.avatar !== "" ? KXUIHelper.profile.avatar : Styles.defaultAvatar
                MouseArea {
                    anchors.fill: parent
                    onClicked: window.showSettings()
                }
            }
        }

        Rectangle {
            id: topLine
            anchors.top: topPanel.bottom
            width: parent.width
            height: 1
            color: "#D8DEE6"
        }

        DropArea {
            id: listDrop
            objectName: "listDropArea"
            anchors.top: topLine.bottom
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            anchors.bottomMargin: 10
            onEntered: drag.accepted = viewModel.canDropFiles(-1, drag.urls)
            onDropped: {
                if (drop.hasUrls)
                    viewModel.filesDropped(-1, drop.urls)
            }

            Rectangle {
                anchors.fill: parent
                color: "white"
            }
            // A right click beside the rows: the folder shown.
            MouseArea {
                anchors.fill: parent
                acceptedButtons: Qt.RightButton
                onClicked: {
                    var point = mapToItem(null, mouse.x, mouse.y)
                    window.fileRightClicked(-1, point.x + window.x, point.y + window.y)
                }
            }

            KXListView {
                id: fileList
                objectName: "fileList"
                anchors.fill: parent
                selectable: true
                model: viewModel.filesModel
                headerPositioning: ListView.OverlayHeader
                header: KXMainListViewHeader {
                    sharedWidth: window.sharedColumnWidth
                }
                delegate: KXMainListViewDelegate {
                    sharedWidth: window.sharedColumnWidth
                    onShareClicked: window.fileShareClicked(index)
                    onOpenNativeClicked: window.fileViewNativeClicked(index)
                    onSyncAgainClicked: window.fileDownloadClicked(index)
                }
                highlightFollowsCurrentItem: false
                // The list makes its first row current while it fills; the model's row wins then.
                property bool following: false
                Component.onCompleted: {
                    currentIndex = viewModel.selectedIndex
                    following = true
                }
                onCurrentIndexChanged: {
                    if (following)
                        viewModel.selectedIndex = currentIndex
                }
                onDoubleClicked: window.fileSelected(index)
                onRightClicked: {
                    var item = itemAtIndex(index)
                    var point = item ? item.mapToItem(null, x, y) : Qt.point(x, y)
                    window.fileRightClicked(index, point.x + window.x, point.y + window.y)
                }
                onColumnHeaderClicked: window.headerClicked(fieldId)

                Connections {
                    target: viewModel
                    function onSelectedIndexChanged(value) {
                        if (fileList.currentIndex !== value)
                            fileList.currentIndex = value
                    }
                }

                Keys.onPressed: {
                    switch (event.key) {
                    case Qt.Key_Enter:
                    case Qt.Key_Return:
                        window.fileSelected(fileList.currentIndex)
                        event.accepted = true
                        return
                    case Qt.Key_Backspace:
                        window.breadCrumbClicked(Math.max(-1, viewModel.displayPath.length - 2))
                        event.accepted = true
                        return
                    case Qt.Key_Tab:
                    case Qt.Key_Backtab:
                    case Qt.Key_Space:
                    case Qt.Key_Escape:
                        event.accepted = true
                        return
                    case Qt.Key_Up:
                    case Qt.Key_Down:
                        return
                    }
                    if (event.text.length === 1 && event.text.charCodeAt(0) >= 32 && event.text.charCodeAt(0) !== 127) {
                        searchBar.open()
                        viewModel.filter = viewModel.filter + event.text
                        event.accepted = true
                    }
                }
            }
        }

        // The settings drawer, over everything below the progress bar; it calls back for "Change
        // Folder".
        Loader {
            id: drawer
            objectName: "settingsDrawerLoader"
            anchors.top: progressBar.bottom
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            z: 10
            source: "components/KXSettingsDrawer.qml"
            onLoaded: item.directorySelectCallback = function() { window.directoryMove() }
        }
    }

    KXBusyIndicator {
        id: busy
        objectName: "busyIndicator"
        parent: window.contentItem
        anchors.fill: parent
        z: 100
        running: false
    }

    Timer {
        interval: 100
        running: true
        onTriggered: {
            searchBar.forceActiveFocus()
            fileList.forceActiveFocus()
        }
    }
}
