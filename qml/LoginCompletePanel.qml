import QtQuick 2.15
import Kestrix.Models 1.0
import "components"

// The last page of both wizards: the account that signed in and the choice of what to sync. After
// "Sync Now" the choice gives way to an animation that plays once; its last frame ends the wizard.
Item {
    id: panel
    objectName: "completePanel"
    property var settings: viewModel.settings
    readonly property string displayName: KXUIHelper.profile.name !== "" ? KXUIHelper.profile.name
                                                                          : KXUIHelper.profile.email

    signal finishAnimationCompleted()

    // A sync-mode radio whose label is blue while it is chosen.
    component SyncModeRadio: KXRadioButton {
        id: radio
        contentItem: Text {
            leftPadding: radio.indicator.width + radio.spacing
            text: radio.text
            font.family: Fonts.robotoRegularFont.name
            font.pixelSize: 12
            color: radio.checked ? "#0088CE" : "#666666"
            verticalAlignment: Text.AlignVCenter
        }
    }

    property bool animating: false
    property bool finished: false

    function startAnimation() {
        account.visible = false
        choice.visible = false
        finish.visible = true
        panel.animating = true
        finish.playing = true
        // The animation lasts under a second; a movie that never reports its end does not hold
        // the wizard open.
        safety.start()
    }
    function finishAnimation() {
        if (!panel.animating || panel.finished)
            return
        panel.finished = true
        finish.paused = true
        panel.finishAnimationCompleted()
    }

    Timer {
        id: safety
        interval: 5000
        onTriggered: panel.finishAnimation()
    }

    Text {
        objectName: "completeTitle"
        x: 24
        y: 24
        text: qsTr("Kestrix Brindle Setup is Complete!")
        font.family: Fonts.robotoMediumFont.name
        font.weight: Font.Medium
        font.pixelSize: 22
        color: Styles.autologinBlueColor
    }
    Text {
        objectName: "completeText"
        x: 24
        y: 56
        text: qsTr("Thank you! You can Sync your account now.")
        font.family: Fonts.robotoRegularFont.name
        font.pixelSize: 15
        color: Styles.autologinDarkGreyColor
    }
    Rectangle {
        y: 93
        width: parent.width
        height: 1
        color: Styles.dividerLineColor
    }

    Component {
        id: avatarSquare
        Rectangle {
            width: 64
            height: 64
            radius: 16
            color: "white"
            border.width: 1
            border.color: Styles.dividerLineColor
            KXAvatar {
                anchors.centerIn: parent
                width: 28
                height: 28
                source: KXUIHelper.profile.avatar !== "" ? KXUIHelper.profile.avatar : Styles.defaultAvatar
            }
            Image {
                objectName: "presence"
                x: parent.width - width - 4
                y: parent.height - height - 4
                source: KXUIHelper.internetConnected ? "qrc:/qml/images/presence_online.svg"
                                                     : "qrc:/qml/images/presence_offline.svg"
            }
        }
    }

    Column {
        id: account
        objectName: "account"
        y: 93 + 15
        anchors.horizontalCenter: parent.horizontalCenter
        Loader {
            anchors.horizontalCenter: parent.horizontalCenter
            sourceComponent: avatarSquare
        }
        Text {
            objectName: "accountName"
            anchors.horizontalCenter: parent.horizontalCenter
            height: 30
            verticalAlignment: Text.AlignVCenter
            text: panel.displayName
            font.family: Fonts.robotoMediumFont.name
            font.weight: Font.Medium
            font.pixelSize: 12
            color: Styles.headingTextColor
        }
    }

    Item {
        id: choice
        objectName: "syncModeChoice"
        anchors.top: account.bottom
        anchors.topMargin: 10
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom

        Rectangle {
            anchors.horizontalCenter: parent.horizontalCenter
            anchors.verticalCenter: parent.verticalCenter
            width: 1
            height: 150
            color: Styles.dividerLineColor
        }

        Item {
            id: groupHalf
            width: parent.width / 2
            height: parent.height
            Image {
                id: groupImage
                anchors.horizontalCenter: parent.horizontalCenter
                y: 4
                source: "qrc:/qml/images/sync_group.svg"
            }
            Text {
                id: groupHeading
                anchors.horizontalCenter: parent.horizontalCenter
                anchors.top: groupImage.bottom
                anchors.topMargin: 6
                text: qsTr("Sync Group shared data")
                font.family: Fonts.robotoBoldFont.name
                font.weight: Font.Bold
                font.pixelSize: 12
                color: Styles.headingTextColor
            }
            Text {
                anchors.horizontalCenter: parent.horizontalCenter
                anchors.top: groupHeading.bottom
                anchors.topMargin: 4
                width: 250
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: qsTr("Choose which group shared data do you want to synchronize")
                font.family: Fonts.robotoRegularFont.name
                font.pixelSize: 12
                color: Styles.textFieldTextColor
            }
            SyncModeRadio {
                id: allRadio
                objectName: "allRadio"
                x: 60
                y: parent.height - 80
                text: qsTr("All Group shared data")
                checked: panel.settings.syncMode === KXSettingsViewModel.KXSyncModeAll
                onClicked: panel.settings.syncMode = KXSettingsViewModel.KXSyncModeAll
            }
            SyncModeRadio {
                id: customRadio
                objectName: "customRadio"
                x: 60
                anchors.verticalCenter: chooseButton.verticalCenter
                text: " "
                checked: panel.settings.syncMode === KXSettingsViewModel.KXSyncModeCustom
                onClicked: panel.settings.syncMode = KXSettingsViewModel.KXSyncModeCustom
            }
            SecondaryButton {
                id: chooseButton
                objectName: "chooseFoldersButton"
                anchors.left: customRadio.right
                anchors.top: allRadio.bottom
                anchors.topMargin: 10
                width: 140
                height: 40
                borderWidth: 1
                font.pixelSize: 12
                text: qsTr("Choose folders")
                enabled: customRadio.checked
                onClicked: {
                    if (typeof panel.settings.openDirectorySelectDialog === "function")
                        panel.settings.openDirectorySelectDialog()
                    else
                        console.warn("The folder selection is not there")
                }
            }
        }

        Item {
            x: parent.width / 2
            width: parent.width / 2
            height: parent.height
            Image {
                id: userImage
                anchors.horizontalCenter: parent.horizontalCenter
                y: 4
                source: "qrc:/qml/images/sync_user.svg"
            }
            Text {
                id: userHeading
                anchors.horizontalCenter: parent.horizontalCenter
                anchors.top: userImage.bottom
                anchors.topMargin: 6
                text: qsTr("Sync only my data")
                font.family: Fonts.robotoBoldFont.name
                font.weight: Font.Bold
                font.pixelSize: 12
                color: Styles.headingTextColor
            }
            Text {
                anchors.horizontalCenter: parent.horizontalCenter
                anchors.top: userHeading.bottom
                anchors.topMargin: 4
                width: 250
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: qsTr("Only your own data will be synchronized")
                font.family: Fonts.robotoRegularFont.name
                font.pixelSize: 12
                color: Styles.textFieldTextColor
            }
            SyncModeRadio {
                id: ownerRadio
                objectName: "ownerRadio"
                x: 60
                y: parent.height - 80
                text: qsTr("Only my data")
                checked: panel.settings.syncMode === KXSettingsViewModel.KXSyncModeOwner
                onClicked: panel.settings.syncMode = KXSettingsViewModel.KXSyncModeOwner
            }
        }
    }

    AnimatedImage {
        id: finish
        objectName: "completeAnimation"
        visible: false
        anchors.horizontalCenter: parent.horizontalCenter
        y: 113
        source: "qrc:/qml/images/complete.gif"
        // Its first frame until "Sync Now"; then it plays once, and its last frame ends the wizard.
        playing: false
        onCurrentFrameChanged: {
            if (frameCount > 0 && currentFrame === frameCount - 1)
                panel.finishAnimation()
        }
        onPlayingChanged: {
            if (!playing)
                panel.finishAnimation()
        }
        Loader {
            x: parent.width - 32
            y: (parent.height - 64) / 2
            sourceComponent: avatarSquare
        }
    }
}
