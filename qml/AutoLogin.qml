import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Window 2.15
import "components"

// The automatic sign-in wizard: licence, e-mail address, password; the controller finds the server,
// checks the login and configures the account, then the complete page offers the sync mode.
CustomWindow {
    id: window
    objectName: "AutoLogin"

    property bool syncButtonClicked: false
    property bool setupCompleted: false
    property bool initialMeasureFinished: false
    property string failedReason: qsTr("Incorrect login name or password.") + KXUIHelper.forceTr
    property int initialHeight: 409
    // macOS's value of KXEnums.Platforms.
    readonly property int platformMacOs: 8

    signal signinButtonClicked()
    signal foldersEntered(string installFolder, string storageFolder, string driveLetter)
    signal manualSetupButtonClicked()
    signal startSync()
    signal startPausedSync()
    signal emailEntered(string email)
    signal passwordEntered(string password)

    visible: false
    width: 362
    height: 409
    resizable: false
    showMaxButton: false
    showMinButton: KXUIHelper.platform !== platformMacOs
    bgImage: "qrc:/qml/images/window/background_auto.svg"
    flags: Qt.Window | Utils.defaultWindowFlags()

    function loginCompleted() {
        busy.running = false
        window.foldersEntered("", "", "")
    }
    function loginFailed(reason) {
        busy.running = false
        window.failedReason = reason
        stack.push(failurePage, {}, StackView.Immediate)
    }
    function configurationCompleted() {
        busy.running = false
        stack.push(completePage, {}, StackView.Immediate)
    }
    function configurationFailed(reason) {
        loginFailed(reason)
    }
    function pageComponent(page) {
        return page === 1 ? licensePage : page === 2 ? loginPage : page === 3 ? passwordPage : null
    }
    // Pages 1 licence, 2 e-mail, 3 password; the ones below the page shown stay beneath it.
    function goToPage(page) {
        if (page > stack.depth) {
            var missing = []
            for (var next = stack.depth + 1; next <= page && next <= 3; ++next)
                missing.push(pageComponent(next))
            if (missing.length > 0)
                stack.push(missing, StackView.Immediate)
        } else if (page >= 1 && page < stack.depth) {
            stack.pop(stack.get(page - 1), StackView.Immediate)
        }
    }
    // A page taller than the stack grows the window, which stays centred.
    function fitPage() {
        var page = stack.currentItem
        if (!page || !window.initialMeasureFinished)
            return
        if (typeof page.pageIsAboutToShow === "function")
            page.pageIsAboutToShow()
        var missing = page.implicitHeight - stack.height
        if (missing > 0) {
            window.height += missing
            window.y -= missing / 2
        }
    }
    function openManualSetup() {
        window.manualSetupButtonClicked()
        window.close()
    }

    onWindowClosing: {
        if (window.setupCompleted && !window.syncButtonClicked)
            window.startPausedSync()
    }

    Connections {
        target: viewModel
        function onVisiblePageChanged(page) { window.goToPage(page) }
    }

    StackView {
        id: stack
        objectName: "pages"
        anchors.fill: parent
        initialItem: licensePage
        Component.onCompleted: window.goToPage(viewModel.visiblePage)
        onHeightChanged: {
            if (height > 0 && !window.initialMeasureFinished) {
                window.initialMeasureFinished = true
                window.fitPage()
            }
        }
        onCurrentItemChanged: window.fitPage()
    }

    LanguageComboBox {
        id: language
        objectName: "languageSelector"
        visible: !window.setupCompleted
        anchors.right: parent.right
        anchors.rightMargin: 20
        y: 8
        width: 130
        height: 20
        model: viewModel.settings.languages
        text: viewModel.settings.selectedLanguageCode.toUpperCase()
        popup.height: Math.min(count, 10) * 25
        onCountChanged: if (count > 0) currentIndex = viewModel.settings.selectedLanguage
        onActivated: {
            if (count === 0)
                return
            viewModel.settings.selectedLanguage = index
            var extra = window.height - window.initialHeight
            if (extra > 0) {
                window.height = window.initialHeight
                window.y += extra / 2
            }
            window.fitPage()
        }
    }

    KXBusyIndicator {
        id: busy
        objectName: "busy"
        anchors.fill: parent
        z: 10
    }

    // The logo, the product and one line of text at the top of the first three pages.
    component PageHeader: Item {
        property string line
        width: parent ? parent.width : 0
        height: lineText.y + lineText.height
        Image {
            objectName: "logo"
            anchors.horizontalCenter: parent.horizontalCenter
            y: 44
            width: 37
            height: 31
            sourceSize: Qt.size(37 * Styles.screenScale, 31 * Styles.screenScale)
            source: "qrc:/qml/images/logo.svg"
        }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            y: 91
            text: qsTr("Kestrix Brindle")
            font.family: Fonts.robotoMediumFont.name
            font.weight: Font.Medium
            font.pixelSize: 22
            color: Styles.autologinBlueColor
        }
        Text {
            id: lineText
            objectName: "pageText"
            x: 10
            y: 119
            width: parent.width - 20
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: parent.line
            font.family: Fonts.robotoRegularFont.name
            font.pixelSize: 15
            color: Styles.autologinDarkGreyColor
        }
    }
    component Divider: Rectangle {
        width: parent ? parent.width : 0
        height: 1
        color: Styles.dividerLineColor
    }
    // "Manual Setup" at the bottom of the pages after the licence.
    component ManualFooter: Item {
        width: parent ? parent.width : 0
        height: 51
        SecondaryButton {
            objectName: "manualSetupButton"
            anchors.centerIn: parent
            backgroundColor: "transparent"
            font.family: Fonts.robotoMediumFont.name
            font.pixelSize: 12
            text: qsTr("Manual Setup") + KXUIHelper.forceTr
            onClicked: window.openManualSetup()
        }
    }

    Component {
        id: licensePage
        Item {
            objectName: "licensePage"
            implicitHeight: next.y + next.height + 21
            PageHeader {
                id: header
                line: qsTr("To use our services, you must read and agree to the License Agreement.") + KXUIHelper.forceTr
            }
            Divider { id: top; y: header.height + 16 }
            KXCheckBox {
                id: agree
                objectName: "licenseCheckBox"
                anchors.top: top.bottom
                x: 10
                width: parent.width - 20
                height: 50
                font.pixelSize: 15
                textFormat: Text.RichText
                linkColor: Styles.autologinBlueColor
                text: qsTr("I agree to the") + " <a href=\"" + viewModel.licenseUrl
                      + "\" style=\"text-decoration:none\">" + qsTr("License Agreement") + "</a>." + KXUIHelper.forceTr
                checked: viewModel.settings.liceseAgree
                onClicked: {
                    viewModel.settings.liceseAgree = checked
                    checked = Qt.binding(function() { return viewModel.settings.liceseAgree })
                }
            }
            Divider { id: bottom; anchors.top: agree.bottom }
            PrimaryButton {
                id: next
                objectName: "nextButton"
                anchors.top: bottom.bottom
                anchors.topMargin: 21
                x: 28
                width: parent.width - 56
                height: 40
                text: qsTr("Next") + KXUIHelper.forceTr
                enabled: viewModel.settings.liceseAgree
                onClicked: if (agree.checked) window.goToPage(2)
            }
        }
    }

    Component {
        id: loginPage
        Item {
            id: page
            objectName: "loginPage"
            implicitHeight: footer.y + footer.height
            function pageIsAboutToShow() {
                emailField.forceActiveFocus()
                spacer.height = Math.max(20, stack.height - (spacer.y + 1 + footer.height))
            }
            function next() {
                var typed = viewModel.settings.email
                if (typed === "")
                    return
                if (!Utils.isEmailValid(typed)) {
                    emailField.hasError = true
                    return
                }
                window.emailEntered(typed)
                window.goToPage(3)
            }
            PageHeader {
                id: header
                line: qsTr("Sign In to start syncing your files.") + KXUIHelper.forceTr
            }
            Divider { id: top; y: header.height + 16 }
            InputTextField {
                id: emailField
                objectName: "emailField"
                anchors.top: top.bottom
                width: parent.width
                height: 50
                placeholder: qsTr("Email Address") + KXUIHelper.forceTr
                text: viewModel.settings.email
                onTextChanged: viewModel.settings.email = text
                onEnterKeyPressed: page.next()
            }
            Divider { id: bottom; anchors.top: emailField.bottom }
            PrimaryButton {
                id: nextButton
                objectName: "nextButton"
                anchors.top: bottom.bottom
                anchors.topMargin: 21
                x: 28
                width: parent.width - 56
                height: 40
                text: qsTr("Next") + KXUIHelper.forceTr
                onClicked: page.next()
            }
            Item { id: spacer; anchors.top: nextButton.bottom; width: 1; height: 20 }
            Divider { id: footerLine; anchors.top: spacer.bottom }
            ManualFooter { id: footer; anchors.top: footerLine.bottom }
        }
    }

    Component {
        id: passwordPage
        Item {
            id: page
            objectName: "passwordPage"
            implicitHeight: footer.y + footer.height
            function pageIsAboutToShow() {
                passwordField.forceActiveFocus()
                focusAgain.start()
                spacer.height = Math.max(20, stack.height - (spacer.y + 1 + footer.height))
            }
            function signIn() {
                busy.running = true
                window.passwordEntered(viewModel.settings.password)
                window.signinButtonClicked()
            }
            Timer { id: focusAgain; interval: 100; onTriggered: passwordField.forceActiveFocus() }
            PageHeader {
                id: header
                line: qsTr("Sign In to start syncing your files.") + KXUIHelper.forceTr
            }
            Image {
                objectName: "backArrow"
                x: 20
                y: 20
                width: 20
                height: 20
                sourceSize: Qt.size(20 * Styles.screenScale, 20 * Styles.screenScale)
                source: "qrc:/qml/images/back_arrow.svg"
                MouseArea {
                    anchors.fill: parent
                    cursorShape: Qt.PointingHandCursor
                    onClicked: window.goToPage(2)
                }
            }
            Divider { id: top; y: header.height + 16 }
            InputTextField {
                id: passwordField
                objectName: "passwordField"
                anchors.top: top.bottom
                width: parent.width
                height: 50
                isPassword: true
                placeholder: qsTr("Password") + KXUIHelper.forceTr
                text: viewModel.settings.password
                onTextChanged: viewModel.settings.password = text
                onEnterKeyPressed: page.signIn()
            }
            Divider { id: bottom; anchors.top: passwordField.bottom }
            PrimaryButton {
                id: signIn
                objectName: "signInButton"
                anchors.top: bottom.bottom
                anchors.topMargin: 21
                x: 28
                width: parent.width - 56
                height: 40
                text: qsTr("Sign In") + KXUIHelper.forceTr
                onClicked: page.signIn()
            }
            Item { id: spacer; anchors.top: signIn.bottom; width: 1; height: 20 }
            Divider { id: footerLine; anchors.top: spacer.bottom }
            ManualFooter { id: footer; anchors.top: footerLine.bottom }
        }
    }

    Component {
        id: failurePage
        Item {
            objectName: "failurePage"
            implicitHeight: footer.y + footer.height
            Image {
                anchors.horizontalCenter: parent.horizontalCenter
                y: 44
                width: 37
                height: 37
                sourceSize: Qt.size(37 * Styles.screenScale, 37 * Styles.screenScale)
                source: "qrc:/qml/images/logo_error.svg"
            }
            Text {
                id: title
                objectName: "failureTitle"
                x: 20
                y: 91
                width: parent.width - 40
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: qsTr("Couldn't connect") + KXUIHelper.forceTr
                font.family: Fonts.robotoMediumFont.name
                font.weight: Font.Medium
                font.pixelSize: 22
                color: Styles.autologinBlueColor
            }
            Text {
                objectName: "failureReason"
                anchors.top: title.bottom
                anchors.topMargin: 5
                x: 20
                width: parent.width - 40
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: window.failedReason
                font.family: Fonts.robotoRegularFont.name
                font.pixelSize: 15
                color: Styles.autologinDarkGreyColor
            }
            PrimaryButton {
                id: retry
                objectName: "retryButton"
                y: 227
                x: 28
                width: parent.width - 56
                height: 40
                text: qsTr("Try it Again with Sign In") + KXUIHelper.forceTr
                onClicked: {
                    stack.pop(StackView.Immediate)
                    window.goToPage(2)
                }
            }
            Item { id: spacer; anchors.top: retry.bottom; width: 1; height: 20 }
            Divider { id: footerLine; anchors.top: spacer.bottom }
            ManualFooter { id: footer; anchors.top: footerLine.bottom }
        }
    }

    Component {
        id: completePage
        Item {
            objectName: "completePage"
            Component.onCompleted: {
                window.bgImage = "qrc:/qml/images/window/background_manual.svg"
                window.width = 752
                window.height = 570
                var area = KXUIHelper.screenRect(Qt.point(window.x + window.width / 2, window.y))
                window.x = area.x + (area.width - window.width) / 2
                window.y = area.y + (area.height - window.height) / 2
                window.setupCompleted = true
            }
            LoginProgressBar {
                id: progress
                objectName: "progressBar"
                width: parent.width
                position: 4
                text1: qsTr("Connect") + KXUIHelper.forceTr
                text2: qsTr("Update") + KXUIHelper.forceTr
                text3: qsTr("Setup") + KXUIHelper.forceTr
            }
            LoginCompletePanel {
                id: panel
                anchors.top: progress.bottom
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: line.top
                onFinishAnimationCompleted: {
                    window.startSync()
                    window.close()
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
                    objectName: "cancelButton"
                    width: 131
                    height: 40
                    borderWidth: 1
                    text: qsTr("Cancel") + KXUIHelper.forceTr
                    enabled: !window.syncButtonClicked
                    onClicked: {
                        window.syncButtonClicked = true
                        window.startPausedSync()
                        window.close()
                    }
                }
                PrimaryButton {
                    objectName: "syncNowButton"
                    width: 131
                    height: 40
                    radiusBottomRightOnly: true
                    text: qsTr("Sync Now") + KXUIHelper.forceTr
                    enabled: !window.syncButtonClicked
                    onClicked: {
                        window.syncButtonClicked = true
                        panel.startAnimation()
                    }
                }
            }
        }
    }
}
