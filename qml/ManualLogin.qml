import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Window 2.15
import "components"

// The manual set-up wizard: welcome, the account (server, user name, password), the sync folder,
// then the complete page with the sync mode. The controller answers each step.
CustomWindow {
    id: window
    objectName: "ManualLogin"

    property bool syncButtonClicked: false
    // The last failure the controller reported.
    property string failedReason
    readonly property alias position: progress.position
    readonly property int platformMacOs: 8

    signal accountDetailsEntered(string username, string password, string server)
    signal foldersEntered(string installFolder, string storageFolder, string driveLetter)
    signal directorySelect()
    signal startSync()
    signal startPausedSync()

    visible: false
    width: 752
    height: 570
    resizable: false
    showMaxButton: false
    showMinButton: KXUIHelper.platform !== platformMacOs
    bgImage: "qrc:/qml/images/window/background_manual.svg"
    flags: Qt.Window | Utils.defaultWindowFlags()

    function showError(title, reason) {
        busy.running = false
        window.failedReason = reason
        var component = Qt.createComponent("qrc:/qml/DialogInfo.qml")
        if (component.status !== Component.Ready) {
            console.warn("No dialog:", component.errorString())
            return
        }
        // 0: OkDialog, 1: ErrorIcon of DialogInfo.
        var dialog = component.createObject(window, { "title": title, "text": reason, "dialogType": 0,
                                                      "iconType": 1, "objectName": "errorDialog" })
        dialog.closing.connect(function() { dialog.destroy() })
        dialog.show()
    }
    function loginCompleted() {
        busy.running = false
        progress.position = 3
        stack.push(foldersPage)
    }
    function loginFailed(reason) {
        showError(qsTr("Login failed!"), reason)
    }
    function configurationCompleted() {
        busy.running = false
        progress.position = 4
        stack.push(completePage)
    }
    function configurationFailed(reason) {
        showError(qsTr("Configuration failed!"), reason)
    }
    function next() {
        switch (progress.position) {
        case 1:
            progress.position = 2
            stack.push(accountPage)
            break
        case 2:
            busy.running = true
            window.accountDetailsEntered(viewModel.settings.email, viewModel.settings.password,
                                         viewModel.settings.server)
            break
        case 3:
            busy.running = true
            window.foldersEntered("", "", "")
            break
        case 4:
            window.syncButtonClicked = true
            stack.currentItem.startAnimation()
            break
        }
    }
    function back() {
        switch (progress.position) {
        case 1:
            Utils.showDialog(qsTr("Alert"), qsTr("Are you sure you want to quit?"), function() { Qt.quit() },
                             function() {}, window)
            break
        case 4:
            window.syncButtonClicked = true
            window.startPausedSync()
            window.close()
            break
        default:
            stack.pop()
            progress.position -= 1
            break
        }
    }

    onWindowClosing: {
        if (progress.position === 4 && !window.syncButtonClicked)
            window.startPausedSync()
    }

    LoginProgressBar {
        id: progress
        objectName: "progressBar"
        width: parent.width
        position: 1
    }

    StackView {
        id: stack
        objectName: "pages"
        anchors.top: progress.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: line.top
        initialItem: welcomePage
        onCurrentItemChanged: {
            if (currentItem && typeof currentItem.pageIsAboutToShow === "function")
                currentItem.pageIsAboutToShow()
        }
    }

    Rectangle {
        id: line
        anchors.bottom: buttons.top
        width: parent.width
        height: 1
        color: Styles.autologinGreyColor
    }
    Row {
        id: buttons
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        SecondaryButton {
            objectName: "backButton"
            width: 131
            height: 40
            borderWidth: 1
            text: (progress.position === 1 || progress.position === 4 ? qsTr("Cancel") : qsTr("Back"))
                  + KXUIHelper.forceTr
            enabled: !window.syncButtonClicked
            onClicked: window.back()
        }
        PrimaryButton {
            objectName: "nextButton"
            width: 131
            height: 40
            radiusBottomRightOnly: true
            text: (progress.position < 4 ? qsTr("Next") : qsTr("Sync Now")) + KXUIHelper.forceTr
            enabled: !window.syncButtonClicked
                     && (progress.position !== 2 || (stack.currentItem && stack.currentItem.complete === true))
            onClicked: window.next()
        }
    }

    KXBusyIndicator {
        id: busy
        objectName: "busy"
        anchors.fill: parent
        z: 10
    }

    // Title, subtitle and divider of the manual pages.
    component PageHeader: Item {
        property string title
        width: parent ? parent.width : 0
        height: 94
        Text {
            objectName: "pageTitle"
            x: 24
            y: 24
            text: parent.title
            font.family: Fonts.robotoMediumFont.name
            font.weight: Font.Medium
            font.pixelSize: 22
            color: Styles.autologinBlueColor
        }
        Text {
            x: 24
            y: 56
            text: qsTr("This Wizard will install and setup Brindle on your computer.")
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
    }

    Component {
        id: welcomePage
        Item {
            objectName: "welcomePage"
            PageHeader { title: qsTr("Welcome to Kestrix Brindle Setup") }
            AnimatedImage {
                objectName: "welcomeAnimation"
                anchors.horizontalCenter: parent.horizontalCenter
                y: 113
                source: "qrc:/qml/images/welcome.gif"
            }
        }
    }

    Component {
        id: accountPage
        Item {
            id: page
            objectName: "accountPage"
            readonly property bool complete: server.text !== "" && user.text !== "" && password.text !== ""
                                             && Utils.emailPattern.test(user.text)
            function pageIsAboutToShow() { focusServer.start() }
            Timer { id: focusServer; interval: 100; onTriggered: server.forceActiveFocus() }
            PageHeader { title: qsTr("Account Details") + KXUIHelper.forceTr }
            Column {
                y: 94
                width: parent.width
                InputTextField {
                    id: server
                    objectName: "serverField"
                    width: parent.width
                    height: 50
                    placeholder: qsTr("Server Address") + KXUIHelper.forceTr
                    text: viewModel.settings.server
                    onTextChanged: viewModel.settings.server = text
                    onEnterKeyPressed: user.forceActiveFocus()
                }
                Rectangle { width: parent.width; height: 1; color: Styles.dividerLineColor }
                InputTextField {
                    id: user
                    objectName: "userField"
                    width: parent.width
                    height: 50
                    placeholder: qsTr("Username") + KXUIHelper.forceTr
                    text: viewModel.settings.email
                    onTextChanged: viewModel.settings.email = text
                    onValidateInput: hasError = !Utils.isEmailValid(text)
                    onEnterKeyPressed: password.forceActiveFocus()
                }
                Rectangle { width: parent.width; height: 1; color: Styles.dividerLineColor }
                InputTextField {
                    id: password
                    objectName: "passwordField"
                    width: parent.width
                    height: 50
                    isPassword: true
                    placeholder: qsTr("Password") + KXUIHelper.forceTr
                    text: viewModel.settings.password
                    onTextChanged: viewModel.settings.password = text
                    onEnterKeyPressed: if (page.complete) window.next()
                }
                Rectangle { width: parent.width; height: 1; color: Styles.dividerLineColor }
            }
        }
    }

    Component {
        id: foldersPage
        Item {
            objectName: "foldersPage"
            PageHeader { title: qsTr("Folders & Drive") }
            Item {
                y: 94
                width: parent.width
                height: 101
                Image {
                    x: 25
                    y: 25
                    source: "qrc:/qml/images/storage.svg"
                }
                Text {
                    x: 97
                    y: 25
                    text: qsTr("Storage Folder")
                    font.family: Fonts.robotoMediumFont.name
                    font.weight: Font.Medium
                    font.pixelSize: 12
                    color: Styles.headingTextColor
                }
                Text {
                    x: 97
                    y: 43
                    width: 218
                    height: 32
                    wrapMode: Text.Wrap
                    text: qsTr("Choose the Storage folder location where you sync your files and folders.")
                    font.family: Fonts.robotoRegularFont.name
                    font.pixelSize: 12
                    color: Styles.textFieldTextColor
                }
                Text {
                    objectName: "syncPath"
                    x: 336
                    anchors.verticalCenter: change.verticalCenter
                    width: change.x - x - 12
                    elide: Text.ElideMiddle
                    text: viewModel.settings.syncPath
                    font.family: Fonts.robotoRegularFont.name
                    font.pixelSize: 15
                    color: Styles.textFieldTextColor
                    opacity: 0.6
                }
                SecondaryButton {
                    id: change
                    objectName: "changeFolderButton"
                    x: parent.width - width - 27
                    y: 32
                    width: 104
                    height: 40
                    borderWidth: 1
                    font.pixelSize: 12
                    text: qsTr("Change Folder")
                    onClicked: window.directorySelect()
                }
                Rectangle { y: 100; width: parent.width; height: 1; color: Styles.dividerLineColor }
            }
            // The drive row of other systems: hidden here, but its choice still names "no mount point".
            KXComboBox {
                visible: false
                model: viewModel.settings.drives
                popup.height: Math.min(count, 13) * 25
                onCurrentTextChanged: if (currentText !== "") viewModel.settings.selectedDrive = currentText
            }
        }
    }

    Component {
        id: completePage
        LoginCompletePanel {
            objectName: "completePage"
            onFinishAnimationCompleted: {
                window.startSync()
                window.close()
            }
        }
    }
}
