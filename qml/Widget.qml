import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Window 2.15
import Kestrix.Models 1.0
import "components"

// The tray widget: status, progress, remaining time and quota, pause and resume, the recent files,
// and the buttons to the sync folder and to the program. Laid out only: viewModel (the widget model)
// holds the state and the tray widget acts on the signals.
CustomWindow {
    id: window
    objectName: "Widget"
    readonly property int state: viewModel.syncState
    readonly property bool synced: state === KXUIWidgetModel.Synced
    property double menuClosedAt: 0

    signal fileSelected(int index)
    signal openSyncFolderClicked()
    signal openBrindleClicked()
    signal toggleSyncStateClicked()

    visible: false
    resizable: false
    movable: false
    showMinButton: false
    showMaxButton: false
    showCloseButton: false
    bgImage: "qrc:/qml/images/window/background_widget.svg"
    width: 332 + Styles.windowMarginLeft + Styles.windowMarginRight
    height: 300 + Styles.windowMarginTop + Styles.windowMarginBottom
    minimumWidth: width
    maximumWidth: width
    minimumHeight: height
    maximumHeight: height
    flags: Qt.Window | Utils.defaultWindowFlags() | Qt.NoDropShadowWindowHint
           | (viewModel.widgetPinned ? Qt.WindowStaysOnTopHint : 0)

    customButtonImage: settingsArea.containsMouse && !settingsArea.pressed ? "qrc:/qml/images/settings_hover.svg"
                                                                           : "qrc:/qml/images/settings.svg"
    Component.onCompleted: {
        customButton.visible = true
        customButton.width = 32
        customButton.fillMode = Image.Pad
    }

    // Dropped below the settings button, its right edge under the button's: the button stays in
    // sight while the menu is open. A click that just closed the menu does not open it again.
    function openSettingsMenu() {
        if (Date.now() - window.menuClosedAt <= 100)
            return
        const corner = customButton.mapToItem(settingsMenu.parent, customButton.width, customButton.height)
        settingsMenu.x = corner.x - settingsMenu.width + Styles.windowMarginRight
        settingsMenu.y = corner.y - Styles.windowMarginTop
        settingsMenu.open()
    }

    onActiveChanged: {
        if (active)
            return
        settingsMenu.close()
        if (!viewModel.widgetPinned)
            window.close()
    }

    MouseArea {
        id: settingsArea
        objectName: "settingsButton"
        parent: window.customButton
        anchors.fill: parent
        hoverEnabled: true
        enabled: viewModel.settingsMenuModel.count > 0
        onClicked: window.openSettingsMenu()
    }

    KXMenu {
        id: settingsMenu
        objectName: "settingsMenu"
        parent: window.contentItem
        width: 200
        model: viewModel.settingsMenuModel
        onClosed: window.menuClosedAt = Date.now()
        itemDelegate: KXMenuItem {
            width: ListView.view ? ListView.view.width : 158
            text: model.text
            enabled: model.enabled && model.text !== "-"
            onTriggered: {
                settingsMenu.close()
                viewModel.settingsMenuModel.onTriggered(index)
            }
        }
    }

    Item {
        id: body
        anchors.fill: parent

        KXProgressBar {
            id: progressBar
            objectName: "progressBar"
            anchors.top: parent.top
            width: parent.width
            height: 5
            value: viewModel.syncProgress
            visible: viewModel.syncProgress >= 0.005
        }
        AnimatedImage {
            objectName: "preload"
            anchors.top: parent.top
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.leftMargin: 5
            anchors.rightMargin: 5
            height: 5
            source: "qrc:/qml/images/preload.gif"
            visible: (window.state === KXUIWidgetModel.Syncing && viewModel.syncProgress < 0.005)
                     || window.state === KXUIWidgetModel.Starting || window.state === KXUIWidgetModel.Pausing
            playing: visible
        }

        Text {
            id: statusLine
            objectName: "statusLine"
            anchors.top: progressBar.bottom
            anchors.topMargin: 10
            anchors.left: parent.left
            anchors.leftMargin: 20
            text: viewModel.syncProgressText
            font.family: Fonts.robotoMediumFont.name
            font.weight: Font.Medium
            font.pixelSize: 18
            color: Styles.progressbarProgressColor
        }
        Text {
            id: timeLine
            objectName: "timeLine"
            anchors.top: statusLine.bottom
            anchors.topMargin: 10
            anchors.left: parent.left
            anchors.leftMargin: 20
            text: viewModel.syncTimeText
            font.family: Fonts.robotoRegularFont.name
            font.pixelSize: 12
            color: Styles.widgetTimeColor
        }
        Text {
            objectName: "quota"
            visible: window.synced
            anchors.right: parent.right
            anchors.rightMargin: 20
            anchors.verticalCenter: timeLine.verticalCenter
            textFormat: Text.RichText
            font.family: Fonts.robotoRegularFont.name
            text: Utils.getQuotaStatusText(KXUIHelper.profile.quota,
                      qsTr("<span style=\"font-size:12px;color:#0088CE\">Used %1 <span style=\"color:#A7ADB3\">of</span> %2</span>"),
                      qsTr("<span style=\"font-size:12px;color:#0088CE\">Used %1</span>"), "") + KXUIHelper.forceTr
        }
        Item {
            id: toggle
            objectName: "toggleSyncState"
            // The word and the icon are one button: it is as wide as both.
            width: Math.max(67, toggleText.width + 6 + toggleImage.width)
            height: 20
            anchors.right: parent.right
            anchors.rightMargin: 20
            anchors.verticalCenter: statusLine.verticalCenter
            visible: !window.synced && window.state !== KXUIWidgetModel.Offline
            readonly property bool active: window.state === KXUIWidgetModel.Paused
                                           || window.state === KXUIWidgetModel.Syncing
            MouseArea {
                objectName: "toggleArea"
                anchors.fill: parent
                enabled: toggle.active
                onClicked: window.toggleSyncStateClicked()
            }
            Text {
                id: toggleText
                objectName: "toggleText"
                anchors.right: toggleImage.left
                anchors.rightMargin: 6
                anchors.verticalCenter: parent.verticalCenter
                font.family: Fonts.robotoRegularFont.name
                font.pixelSize: 12
                color: Styles.widgetPauseColor
                text: (window.state === KXUIWidgetModel.Pausing ? qsTr("pausing")
                     : window.state === KXUIWidgetModel.Starting ? qsTr("analyzing")
                     : window.state === KXUIWidgetModel.Paused ? qsTr("resume")
                     : window.state === KXUIWidgetModel.Syncing ? qsTr("pause") : "") + KXUIHelper.forceTr
            }
            Image {
                id: toggleImage
                objectName: "toggleIcon"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                source: window.state === KXUIWidgetModel.Pausing || window.state === KXUIWidgetModel.Syncing
                        ? "images/pause.svg" : "images/resume.svg"
                opacity: toggle.active ? 1 : 0.5
            }
        }

        Rectangle {
            id: topDivider
            anchors.top: timeLine.bottom
            anchors.topMargin: 14
            width: parent.width
            height: 1
            color: Styles.dividerLineColor
        }
        KXListView {
            id: recentList
            objectName: "recentFiles"
            anchors.top: topDivider.bottom
            anchors.bottom: bottomDivider.top
            width: parent.width
            selectable: true
            focus: true
            visible: count > 0
            model: viewModel.recentFilesModel
            delegate: KXWidgetListViewDelegate {
                itemDoubleclickCallback: function(row) { window.fileSelected(row) }
            }
        }
        Item {
            objectName: "emptyPlaceholder"
            anchors.top: topDivider.bottom
            anchors.bottom: bottomDivider.top
            width: parent.width
            visible: viewModel.recentFilesModel.count === 0
            Text {
                x: 18
                y: 14
                text: qsTr("Brindle folder is empty") + KXUIHelper.forceTr
                font.family: Fonts.robotoRegularFont.name
                font.pixelSize: 15
                color: Styles.widgetSyncedTextColor
            }
            Image {
                anchors.centerIn: parent
                anchors.verticalCenterOffset: 12
                source: "images/empty_widget.svg"
            }
        }
        Rectangle {
            id: bottomDivider
            anchors.bottom: buttons.top
            width: parent.width
            height: 1
            color: Styles.dividerLineColor
        }
        Row {
            id: buttons
            anchors.bottom: parent.bottom
            width: parent.width
            height: 39
            SecondaryButton {
                objectName: "browseButton"
                width: parent.width / 2
                height: 39
                radiusBottomLeftOnly: true
                radius: 6
                text: qsTr("Browse") + KXUIHelper.forceTr
                enabled: KXUIHelper.profile.isSignedIn
                onClicked: window.openSyncFolderClicked()
            }
            PrimaryButton {
                objectName: "openButton"
                width: parent.width / 2
                height: 39
                radiusBottomRightOnly: true
                radius: 6
                text: (KXUIHelper.profile.isSignedIn ? qsTr("Open Brindle") : qsTr("Sign in")) + KXUIHelper.forceTr
                enabled: window.state !== KXUIWidgetModel.Uninitialized
                onClicked: window.openBrindleClicked()
            }
        }
    }
}
