import QtQuick 2.15
import QtQuick.Controls 2.15
import Kestrix.Models 1.0
import "components"

// The share dialog of one row ("sharedFile"): for a folder the users it is shared with, each with a
// permission selector, and an address row to add one; for a file the public link. The controller
// fills and empties the list through clearModel, reloadModel and reloadModelBusy, and switches
// sharing on and off; the dialog asks through its signals.
KXDialog {
    id: dialog
    objectName: "ShareDialog"

    readonly property bool isFolder: sharedFile.isDirectory
    property bool sharingEnabled: false
    // "Share" was pressed and its answer has not come yet.
    property bool adding: false
    // Counts the reloads, so that what depends on the item's rows is evaluated again.
    property int reloads: 0

    signal loadPermissions(string path)
    signal emailAdded(string path, string email, int permission)
    signal permissionChanged(string path, string email, int permission)

    width: 493 + Styles.windowMarginLeft + Styles.windowMarginRight
    height: (isFolder ? 352 : 219) + Styles.windowMarginTop + Styles.windowMarginBottom
    title: (sharedFile.displayName !== "" ? sharedFile.displayName : sharedFile.filename)
    primaryButtonText: isFolder ? qsTr("Share") + KXUIHelper.forceTr : ""
    secondaryButtonText: isFolder ? qsTr("Cancel") + KXUIHelper.forceTr : qsTr("Close") + KXUIHelper.forceTr
    canSubmit: isFolder && sharingEnabled && canAddEmail(emailField.text, reloads)
    primaryButtonCallback: function() { dialog.share() }

    useCustomTitle: true
    customTitle: Component {
        Item {
            Row {
                x: 19
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width - 38
                spacing: 8
                Image {
                    objectName: "titleIcon"
                    anchors.verticalCenter: parent.verticalCenter
                    height: 15
                    width: 15
                    sourceSize: Qt.size(15 * Styles.screenScale, 15 * Styles.screenScale)
                    fillMode: Image.PreserveAspectFit
                    source: sharedFile.fileTypeUrl
                }
                Text {
                    objectName: "dialogTitle"
                    anchors.verticalCenter: parent.verticalCenter
                    width: parent.width - 23
                    elide: Text.ElideMiddle
                    text: dialog.title
                    color: Styles.windowTitleColor
                    font.family: Fonts.robotoMediumFont.name
                    font.weight: Font.Medium
                    font.pixelSize: 12
                }
            }
        }
    }

    function clearModel() {
        if (!isFolder)
            return
        rows.clear()
        if (adding) {
            adding = false
            emailField.text = ""
            emailPermission.currentPermission = KXShareModelItem.KXSharePermissionRead
        }
    }
    function reloadModelBusy(isRunning) {
        if (isFolder) {
            var shared = sharedFile.sharedWith
            for (var i = 0; i < shared.count; ++i)
                rows.append({ "kind": "user", "name": shared.get(i, "name"), "email": shared.get(i, "email"),
                              "avatar": shared.get(i, "avatar"), "permission": shared.get(i, "permission"),
                              "url": "" })
        }
        reloads += 1
        busy.running = isRunning
        emailField.forceActiveFocus()
    }
    function reloadModel() { reloadModelBusy(false) }
    function enableSharing() { if (isFolder) sharingEnabled = true }
    function disableSharing() { if (isFolder) sharingEnabled = false }

    // `version` only makes a binding read the reload count.
    function canAddEmail(text, version) {
        if (text === "" || !sharedFile.users.contains(text))
            return false
        var shared = sharedFile.sharedWith
        for (var i = 0; i < shared.count; ++i)
            if (shared.get(i, "email") === text)
                return false
        return true
    }
    function share() {
        var text = emailField.text
        if (text === "") {
            dialog.close()
            return
        }
        busy.running = true
        adding = true
        dialog.emailAdded(sharedFile.filePath, text, emailPermission.currentPermission)
    }
    function filterSuggestions() {
        sharedFile.users.setFilterString(emailField.text)
        suggestionList.currentIndex = 0
        if (suggestionList.count > 0)
            suggestions.open()
        else
            suggestions.close()
    }
    function pickSuggestion(index) {
        var picked = suggestionList.itemAtIndex(index)
        if (picked !== null)
            emailField.text = picked.address
        suggestions.close()
        emailField.forceActiveFocus()
    }
    function returnPressed() {
        if (suggestions.opened && suggestionList.currentIndex >= 0)
            pickSuggestion(suggestionList.currentIndex)
        else if (canSubmit)
            share()
    }

    onWindowClosing: clearModel()

    Component.onCompleted: {
        if (isFolder) {
            clearModel()
            busy.running = true
            dialog.loadPermissions(sharedFile.filePath)
        } else {
            rows.append({ "kind": "link", "name": "", "email": "", "avatar": "", "permission": 0,
                          "url": sharedFile.shareUrl })
            shareList.currentIndex = 0
        }
    }

    ListModel { id: rows }

    Item {
        id: body
        objectName: "body"
        anchors.fill: parent
        anchors.bottomMargin: dialog.buttonRowHeight + 1

        Item {
            id: emailRow
            objectName: "emailRow"
            visible: dialog.isFolder && dialog.sharingEnabled
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            height: 50

            Text {
                id: toLabel
                x: 20
                anchors.verticalCenter: parent.verticalCenter
                text: qsTr("To:") + KXUIHelper.forceTr
                color: "#393939"
                font.family: Fonts.robotoRegularFont.name
                font.pixelSize: 15
            }
            TextInput {
                id: emailField
                objectName: "emailField"
                anchors.left: toLabel.right
                anchors.leftMargin: 10
                anchors.right: emailPermission.left
                anchors.rightMargin: 10
                anchors.verticalCenter: parent.verticalCenter
                clip: true
                enabled: emailRow.visible
                activeFocusOnTab: true
                selectByMouse: true
                color: text !== "" && !dialog.canAddEmail(text, dialog.reloads) ? "#CC3333" : Styles.textFieldTextColor
                font.family: Fonts.robotoRegularFont.name
                font.pixelSize: 15
                Keys.forwardTo: suggestions.opened ? [suggestionList] : []
                Keys.onReturnPressed: dialog.returnPressed()
                Keys.onEnterPressed: dialog.returnPressed()
                onTextEdited: if (activeFocus) dialog.filterSuggestions()

                Text {
                    objectName: "emailPlaceholder"
                    anchors.verticalCenter: parent.verticalCenter
                    visible: emailField.text === ""
                    text: qsTr("Email Address") + KXUIHelper.forceTr
                    color: Styles.textFieldPlaceholderColor
                    font: emailField.font
                }
                MouseArea {
                    anchors.fill: parent
                    cursorShape: Qt.IBeamCursor
                    onPressed: {
                        mouse.accepted = false
                        if (!suggestions.opened)
                            dialog.filterSuggestions()
                    }
                }
            }
            KXShareComboBox {
                id: emailPermission
                objectName: "emailPermission"
                anchors.right: parent.right
                anchors.rightMargin: 20
                anchors.verticalCenter: parent.verticalCenter
                showRemove: false
            }
            Popup {
                id: suggestions
                objectName: "suggestions"
                x: emailField.x
                y: emailRow.height
                width: emailField.width
                // As tall as the matches, five at most, and never over the buttons: the list scrolls.
                height: Math.min(Math.min(suggestionList.count, 5) * 49 + topPadding + bottomPadding,
                                 body.height - emailRow.height)
                padding: 0
                topPadding: 10
                bottomPadding: 10
                closePolicy: Popup.CloseOnPressOutside | Popup.CloseOnEscape
                background: Rectangle { color: "white"; border.width: 1; border.color: Styles.menuBorderColor }
                contentItem: ListView {
                    id: suggestionList
                    objectName: "suggestionList"
                    clip: true
                    model: sharedFile.users
                    highlightFollowsCurrentItem: true
                    keyNavigationEnabled: true
                    delegate: KXSuggestionItemDelegate {
                        readonly property string address: model.first
                        width: ListView.view.width
                        height: 49
                        highlighted: ListView.isCurrentItem
                        onHoveredChanged: if (hovered) suggestionList.currentIndex = index
                        onClicked: dialog.pickSuggestion(index)
                    }
                    Keys.onReturnPressed: dialog.pickSuggestion(currentIndex)
                    ScrollBar.vertical: KXScrollBar {}
                }
            }
        }
        Text {
            objectName: "linkOnly"
            visible: !dialog.isFolder
            x: 20
            height: 50
            verticalAlignment: Text.AlignVCenter
            text: qsTr("Files can only be shared as a link") + KXUIHelper.forceTr
            color: "#393939"
            font.family: Fonts.robotoRegularFont.name
            font.pixelSize: 15
        }
        Rectangle {
            id: separator
            objectName: "separator"
            anchors.left: parent.left
            anchors.right: parent.right
            y: dialog.isFolder && !dialog.sharingEnabled ? 0 : 51
            height: 1
            color: Styles.dividerLineColor
        }
        Image {
            objectName: "emptyPicture"
            visible: dialog.isFolder && rows.count < 2
            anchors.left: parent.left
            anchors.bottom: parent.bottom
            anchors.leftMargin: 20
            anchors.bottomMargin: 10
            width: 120
            height: 90
            sourceSize: Qt.size(width * Styles.screenScale, height * Styles.screenScale)
            source: "qrc:/qml/images/share_empty.svg"
        }
        KXListView {
            id: shareList
            objectName: "shareList"
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: separator.bottom
            anchors.bottom: parent.bottom
            model: rows
            delegate: Item {
                id: shareRow
                objectName: model.kind === "link" ? "linkRow" : "userRow" + index
                width: ListView.view.width
                height: 48

                KXAvatar {
                    x: 20
                    anchors.verticalCenter: parent.verticalCenter
                    width: 28
                    height: 28
                    source: model.avatar !== "" ? model.avatar : Styles.defaultAvatar
                }
                Column {
                    visible: model.kind === "user"
                    x: 58
                    anchors.verticalCenter: parent.verticalCenter
                    width: parent.width - x - rowPermission.width - 30
                    Text {
                        objectName: "userName"
                        width: parent.width
                        elide: Text.ElideRight
                        text: {
                            var email = model.email || ""
                            var known = sharedFile.users.value(email) || ""
                            return model.name ? model.name : known !== "" ? known
                                 : email !== "" ? email : qsTr("unknown user") + KXUIHelper.forceTr
                        }
                        color: "#393939"
                        font.family: Fonts.robotoRegularFont.name
                        font.pixelSize: 15
                    }
                    Text {
                        objectName: "userEmail"
                        width: parent.width
                        elide: Text.ElideRight
                        text: model.email ? model.email : qsTr("unknown email") + KXUIHelper.forceTr
                        color: "#888888"
                        font.family: Fonts.robotoRegularFont.name
                        font.pixelSize: 12
                    }
                }
                KXShareComboBox {
                    id: rowPermission
                    objectName: "rowPermission"
                    visible: model.kind === "user"
                    anchors.right: parent.right
                    anchors.rightMargin: 20
                    anchors.verticalCenter: parent.verticalCenter
                    enabled: dialog.sharingEnabled
                    currentPermission: model.permission
                    onCurrentPermissionChanged: {
                        if (model.kind !== "user" || currentPermission === model.permission)
                            return
                        var email = model.email
                        rows.setProperty(index, "permission", currentPermission)
                        busy.running = true
                        dialog.permissionChanged(sharedFile.filePath, email, currentPermission)
                    }
                }

                Text {
                    objectName: "link"
                    visible: model.kind === "link"
                    x: 58
                    anchors.verticalCenter: parent.verticalCenter
                    width: parent.width - x - copyLink.width - 40
                    elide: Text.ElideRight
                    textFormat: Text.StyledText
                    text: "<a href=\"" + model.url + "\">" + model.url + "</a>"
                    linkColor: Styles.secondaryButtonTextColor
                    font.family: Fonts.robotoRegularFont.name
                    font.pixelSize: 12
                    onLinkActivated: Qt.openUrlExternally(link)
                }
                Text {
                    id: copyLink
                    objectName: "copyLink"
                    visible: model.kind === "link"
                    anchors.right: parent.right
                    anchors.rightMargin: 20
                    anchors.verticalCenter: parent.verticalCenter
                    text: qsTr("Copy Link") + KXUIHelper.forceTr
                    color: Styles.secondaryButtonTextColor
                    font.family: Fonts.robotoRegularFont.name
                    font.pixelSize: 12
                    MouseArea {
                        anchors.fill: parent
                        enabled: copyLink.visible
                        cursorShape: Qt.PointingHandCursor
                        onClicked: {
                            KXUIHelper.copyToClipboard(model.url)
                            KXUIHelper.notify("", qsTr("The link was copied to the clipboard") + KXUIHelper.forceTr)
                        }
                    }
                }
            }
        }
        KXBusyIndicator {
            id: busy
            objectName: "busyIndicator"
            anchors.fill: parent
            running: dialog.isFolder
        }
    }
}
