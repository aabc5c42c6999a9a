import QtQuick 2.15
import QtQuick.Controls 2.15
import Kestrix.Models 1.0

// The main window's settings drawer: a panel that slides in from the right over the window's
// content with the user's account, quota and the preferences in sections. Laid out only: the values
// live in viewModel (the main window's model), its settings model and KXUIHelper's profile; the
// settings model holds the preferences alone, never the account. The window sets
// directorySelectCallback to what "Change Folder" does.
Item {
    id: drawer
    objectName: "settingsDrawer"
    property var directorySelectCallback: null
    readonly property var settings: viewModel ? viewModel.settings : null
    readonly property var profile: KXUIHelper.profile
    readonly property var quota: profile ? profile.quota : null
    readonly property int panelWidth: 330
    readonly property bool moving: showAnimation.running || hideAnimation.running
    // The radio button of the sync mode checked last: the Apply button stands beside it.
    property Item lastCheckedMode: null

    function show() {
        hideAnimation.stop()
        drawer.visible = true
        showAnimation.start()
    }
    function hide() {
        showAnimation.stop()
        hideAnimation.start()
    }

    // The radio buttons as the settings model's mode says, after a load or a revert.
    function checkSyncMode() {
        if (!drawer.settings)
            return
        for (const radio of [modeAll, modeCustom, modeOwner]) {
            if (radio.mode === drawer.settings.syncMode) {
                radio.checked = true
                drawer.lastCheckedMode = radio
            }
        }
    }
    function askApplySyncMode() {
        Utils.showDialog(qsTr("Change synchronized folders") + KXUIHelper.forceTr,
                         qsTr("Do you really want to change the synchronized folders?\nUnselected folders will be deleted from the local computer, added folders will be downloaded from the server.") + KXUIHelper.forceTr,
                         function() { drawer.settings.applySyncMode() },
                         function() {
                             drawer.settings.revertSyncMode()
                             drawer.checkSyncMode()
                         },
                         drawer)
    }
    // Only one section open at a time.
    function collapseOthers(opening) {
        for (let i = 0; i < sections.children.length; ++i) {
            const section = sections.children[i]
            if (section !== opening && (section.expanded || section.expanding))
                section.collapse()
        }
    }

    visible: false

    NumberAnimation {
        id: showAnimation
        target: panel
        property: "width"
        to: drawer.panelWidth
        duration: 400
        easing.type: Easing.OutCubic
    }
    NumberAnimation {
        id: hideAnimation
        target: panel
        property: "width"
        to: 0
        duration: 400
        easing.type: Easing.OutCubic
        onFinished: drawer.visible = false
    }

    Connections {
        target: drawer.settings
        function onSyncModeChanged() { drawer.checkSyncMode() }
    }
    onSettingsChanged: checkSyncMode()
    Component.onCompleted: checkSyncMode()

    // The window left of the panel: a click there closes the drawer.
    MouseArea {
        objectName: "drawerOutside"
        anchors.left: parent.left
        anchors.right: panel.left
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        onClicked: drawer.hide()
    }
    Image {
        objectName: "drawerShadow"
        anchors.right: panel.left
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        source: "qrc:/qml/images/drawer_shadow.svg"
        fillMode: Image.Stretch
    }

    Rectangle {
        id: panel
        objectName: "drawerPanel"
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        width: 0
        color: "white"
        clip: true

        // Clicks and the wheel stop at the panel: the window below never sees them.
        MouseArea {
            anchors.fill: parent
            acceptedButtons: Qt.AllButtons
            onWheel: wheel.accepted = true
        }

        // Laid out at its full width, so sliding reveals it rather than squeezing it.
        Item {
            id: face
            width: drawer.panelWidth
            height: panel.height

            KXSettingsButton {
                objectName: "drawerAvatar"
                x: 21
                y: 7
                source: drawer.profile && drawer.profile.avatar !== "" ? drawer.profile.avatar : Styles.defaultAvatar
            }
            Text {
                id: email
                objectName: "drawerEmail"
                x: 59
                y: 11
                width: face.width - x - 20
                elide: Text.ElideRight
                text: drawer.profile ? drawer.profile.email : ""
                color: Styles.headingTextColor
                font.family: Fonts.robotoRegularFont.name
                font.pixelSize: 15
            }
            Row {
                objectName: "drawerSyncStatus"
                x: 59
                y: email.y + email.height + 12
                spacing: 10
                visible: viewModel ? viewModel.syncState === KXUIWidgetModel.Synced : false
                Text {
                    anchors.baseline: syncTime.baseline
                    text: viewModel ? viewModel.syncProgressText : ""
                    color: Styles.progressbarProgressColor
                    font.family: Fonts.robotoMediumFont.name
                    font.weight: Font.Medium
                    font.pixelSize: 15
                }
                Text {
                    id: syncTime
                    text: viewModel ? viewModel.syncTimeText : ""
                    color: Styles.progressbarTimeColor
                    font.family: Fonts.robotoRegularFont.name
                    font.pixelSize: 12
                }
            }
            KXProgressBar {
                objectName: "drawerQuotaBar"
                x: 0
                y: 63
                width: face.width
                height: 5
                value: drawer.quota && drawer.quota.available > 0 ? drawer.quota.used / drawer.quota.available : 0
            }
            Text {
                objectName: "drawerQuota"
                x: 20
                y: 78
                width: face.width - 40
                textFormat: Text.RichText
                font.family: Fonts.robotoRegularFont.name
                text: (drawer.quota ? Utils.getQuotaStatusText(drawer.quota,
                          qsTr("<span style=\"font-size:15px;color:#0088CE\">Used %1</span> <span style=\"font-size:12px;color:#A7ADB3\">of <span style=\"color:#0088CE\">%2</span> available</span>"),
                          qsTr("<span style=\"font-size:15px;color:#0088CE\">Used %1</span>"), "") : "") + KXUIHelper.forceTr
            }
            Text {
                objectName: "drawerPreferences"
                x: 19
                y: 117
                text: qsTr("Preferences") + KXUIHelper.forceTr
                color: Styles.headingTextColor
                font.family: Fonts.robotoMediumFont.name
                font.weight: Font.Medium
                font.pixelSize: 15
            }
            Rectangle {
                x: 0
                y: 146
                width: face.width
                height: 1
                color: Styles.dividerLineColor
            }

            Flickable {
                id: scroller
                objectName: "drawerSections"
                x: 0
                y: 147
                width: face.width
                height: face.height - y
                contentWidth: width
                contentHeight: sections.height
                boundsBehavior: Flickable.StopAtBounds
                clip: true
                ScrollBar.vertical: KXScrollBar {
                    policy: scroller.contentHeight > scroller.height ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
                }

                Column {
                    id: sections
                    width: scroller.width

                    KXSettingsDrawerItem {
                        id: languageSection
                        objectName: "languageSection"
                        title: qsTr("Language") + KXUIHelper.forceTr
                        contentHeight: 70
                        onExpandStarted: drawer.collapseOthers(languageSection)

                        Text {
                            x: 21
                            y: 43
                            width: 150
                            height: 40
                            verticalAlignment: Text.AlignVCenter
                            wrapMode: Text.WordWrap
                            text: qsTr("Select the application language.") + KXUIHelper.forceTr
                            color: Styles.textFieldTextColor
                            font.family: Fonts.robotoRegularFont.name
                            font.pixelSize: 12
                        }
                        KXComboBox {
                            id: languages
                            objectName: "languageList"
                            x: 180
                            y: 43
                            width: 130
                            height: 40
                            model: drawer.settings ? drawer.settings.languages : []
                            popup.height: Math.min(count, 10) * 25 + popup.topPadding + popup.bottomPadding
                            // A new list starts at its first entry: show the model's language again.
                            function followSelection() {
                                currentIndex = Qt.binding(function() {
                                    return drawer.settings ? drawer.settings.selectedLanguage : -1
                                })
                            }
                            Component.onCompleted: followSelection()
                            onCountChanged: followSelection()
                            onModelChanged: followSelection()
                            onActivated: {
                                if (count > 0)
                                    drawer.settings.selectedLanguage = index
                                followSelection()
                            }
                        }
                    }

                    KXSettingsDrawerItem {
                        id: storageSection
                        objectName: "storageSection"
                        title: qsTr("Storage Folder") + KXUIHelper.forceTr
                        contentHeight: 100
                        onExpandStarted: drawer.collapseOthers(storageSection)

                        Text {
                            x: 21
                            y: 40
                            width: 288
                            wrapMode: Text.WordWrap
                            text: qsTr("Select folder for storing Brindle files.") + KXUIHelper.forceTr
                            color: Styles.textFieldTextColor
                            font.family: Fonts.robotoRegularFont.name
                            font.pixelSize: 12
                        }
                        Text {
                            objectName: "syncPath"
                            x: 21
                            y: 85
                            width: changeFolder.x - x - 10
                            elide: Text.ElideMiddle
                            opacity: 0.6
                            text: drawer.settings ? drawer.settings.syncPath : ""
                            color: Styles.textFieldTextColor
                            font.family: Fonts.robotoRegularFont.name
                            font.pixelSize: 15
                        }
                        SecondaryButton {
                            id: changeFolder
                            objectName: "changeFolderButton"
                            x: 206
                            y: 73
                            width: 104
                            height: 40
                            borderWidth: 1
                            font.pixelSize: 12
                            text: qsTr("Change Folder") + KXUIHelper.forceTr
                            onClicked: {
                                if (drawer.directorySelectCallback)
                                    drawer.directorySelectCallback()
                            }
                        }
                    }

                    KXSettingsDrawerItem {
                        id: syncSection
                        objectName: "syncModeSection"
                        title: qsTr("Choose What to Sync") + KXUIHelper.forceTr
                        contentHeight: 175
                        onExpandStarted: drawer.collapseOthers(syncSection)

                        ButtonGroup { id: modes }

                        Text {
                            x: 21
                            y: 40
                            text: qsTr("Group shared data") + KXUIHelper.forceTr
                            color: modeAll.checked || modeCustom.checked ? Styles.progressbarProgressColor
                                                                         : Styles.textFieldTextColor
                            font.family: Fonts.robotoMediumFont.name
                            font.weight: Font.Medium
                            font.pixelSize: 12
                        }
                        KXRadioButton {
                            id: modeAll
                            objectName: "modeAll"
                            readonly property int mode: KXSettingsViewModel.KXSyncModeAll
                            x: 21
                            y: 60
                            height: 24
                            padding: 0
                            ButtonGroup.group: modes
                            text: qsTr("All Group shared data") + KXUIHelper.forceTr
                            contentItem: Text {
                                leftPadding: modeAll.indicator.width + modeAll.spacing
                                text: modeAll.text
                                color: modeAll.checked ? "#0088CE" : "#666666"
                                font.family: Fonts.robotoRegularFont.name
                                font.pixelSize: 12
                                verticalAlignment: Text.AlignVCenter
                            }
                            onToggled: drawer.lastCheckedMode = modeAll
                            onCheckedChanged: {
                                if (checked && drawer.settings)
                                    drawer.settings.syncMode = mode
                            }
                        }
                        KXRadioButton {
                            id: modeCustom
                            objectName: "modeCustom"
                            readonly property int mode: KXSettingsViewModel.KXSyncModeCustom
                            x: 21
                            y: modeAll.y + modeAll.height + 10
                            width: 16
                            height: 40
                            padding: 0
                            ButtonGroup.group: modes
                            onToggled: drawer.lastCheckedMode = modeCustom
                            onCheckedChanged: {
                                if (checked && drawer.settings)
                                    drawer.settings.syncMode = mode
                            }
                        }
                        SecondaryButton {
                            objectName: "chooseFoldersButton"
                            x: modeCustom.x + 26
                            y: modeCustom.y
                            width: 140
                            height: 40
                            borderWidth: 1
                            font.pixelSize: 12
                            enabled: modeCustom.checked
                            text: qsTr("Choose folders") + KXUIHelper.forceTr
                            onClicked: drawer.settings.openDirectorySelectDialog()
                        }
                        Text {
                            id: ownerHeading
                            x: 21
                            y: modeCustom.y + modeCustom.height + 15
                            text: qsTr("Only my data") + KXUIHelper.forceTr
                            color: modeOwner.checked ? Styles.progressbarProgressColor : Styles.textFieldTextColor
                            font.family: Fonts.robotoMediumFont.name
                            font.weight: Font.Medium
                            font.pixelSize: 12
                        }
                        KXRadioButton {
                            id: modeOwner
                            objectName: "modeOwner"
                            readonly property int mode: KXSettingsViewModel.KXSyncModeOwner
                            x: 21
                            y: ownerHeading.y + ownerHeading.height + 4
                            height: 24
                            padding: 0
                            ButtonGroup.group: modes
                            text: qsTr("Only my data") + KXUIHelper.forceTr
                            contentItem: Text {
                                leftPadding: modeOwner.indicator.width + modeOwner.spacing
                                text: modeOwner.text
                                color: modeOwner.checked ? "#0088CE" : "#666666"
                                font.family: Fonts.robotoRegularFont.name
                                font.pixelSize: 12
                                verticalAlignment: Text.AlignVCenter
                            }
                            onToggled: drawer.lastCheckedMode = modeOwner
                            onCheckedChanged: {
                                if (checked && drawer.settings)
                                    drawer.settings.syncMode = mode
                            }
                        }
                        PrimaryButton {
                            objectName: "applySyncModeButton"
                            x: 220
                            y: drawer.lastCheckedMode ? drawer.lastCheckedMode.y + (drawer.lastCheckedMode.height - height) / 2
                                                      : modeAll.y
                            width: 90
                            height: 40
                            visible: drawer.settings ? drawer.settings.syncModeDirty : false
                            text: qsTr("Apply") + KXUIHelper.forceTr
                            onClicked: drawer.askApplySyncMode()
                        }
                    }

                    KXSettingsDrawerItem {
                        id: notificationsSection
                        objectName: "notificationsSection"
                        title: qsTr("Notifications") + KXUIHelper.forceTr
                        contentHeight: 91
                        onExpandStarted: drawer.collapseOthers(notificationsSection)

                        Text {
                            x: 21
                            y: 40
                            width: 288
                            wrapMode: Text.WordWrap
                            text: qsTr("Do you want to see notifications of synchronization progress?") + KXUIHelper.forceTr
                            color: Styles.textFieldTextColor
                            font.family: Fonts.robotoRegularFont.name
                            font.pixelSize: 12
                        }
                        Text {
                            x: 21
                            y: 85
                            text: qsTr("Send Notifications") + KXUIHelper.forceTr
                            color: Styles.headingTextColor
                            font.family: Fonts.robotoRegularFont.name
                            font.pixelSize: 15
                        }
                        KXSwitch {
                            id: notificationsSwitch
                            objectName: "notificationsSwitch"
                            x: 270
                            y: 89
                            checked: drawer.settings ? drawer.settings.notificationsEnabled : false
                            onToggled: {
                                drawer.settings.notificationsEnabled = checked
                                checked = Qt.binding(function() {
                                    return drawer.settings ? drawer.settings.notificationsEnabled : false
                                })
                            }
                        }
                    }

                    KXSettingsDrawerItem {
                        id: startupSection
                        objectName: "startupSection"
                        title: qsTr("Run on Startup") + KXUIHelper.forceTr
                        contentHeight: 100
                        onExpandStarted: drawer.collapseOthers(startupSection)

                        Text {
                            x: 21
                            y: 40
                            width: 288
                            wrapMode: Text.WordWrap
                            text: qsTr("Do you want to run the app when operating system starts?") + KXUIHelper.forceTr
                            color: Styles.textFieldTextColor
                            font.family: Fonts.robotoRegularFont.name
                            font.pixelSize: 12
                        }
                        Text {
                            x: 21
                            y: 85
                            text: qsTr("Run on System Startup") + KXUIHelper.forceTr
                            color: Styles.headingTextColor
                            font.family: Fonts.robotoRegularFont.name
                            font.pixelSize: 15
                        }
                        KXSwitch {
                            objectName: "startupSwitch"
                            x: 270
                            y: 89
                            checked: drawer.settings ? drawer.settings.startupEnabled : false
                            onToggled: {
                                drawer.settings.startupEnabled = checked
                                checked = Qt.binding(function() {
                                    return drawer.settings ? drawer.settings.startupEnabled : false
                                })
                            }
                        }
                    }

                    KXSettingsDrawerItem {
                        id: aboutSection
                        objectName: "aboutSection"
                        title: qsTr("About") + KXUIHelper.forceTr
                        contentHeight: 68
                        onExpandStarted: drawer.collapseOthers(aboutSection)

                        Text {
                            id: appName
                            x: 21
                            y: 40
                            text: KXUIHelper.getAppName()
                            color: Styles.headingTextColor
                            font.family: Fonts.robotoBoldFont.name
                            font.weight: Font.Bold
                            font.pixelSize: 14
                        }
                        Text {
                            objectName: "aboutVersion"
                            x: 21
                            y: appName.y + appName.height + 4
                            text: qsTr("Version %1 (%2)").arg(KXUIHelper.getVersionName()).arg(KXUIHelper.getBuildDate())
                                  + KXUIHelper.forceTr
                            color: Styles.textFieldTextColor
                            font.family: Fonts.robotoRegularFont.name
                            font.pixelSize: 12
                        }
                    }
                }
            }
        }
    }
}
