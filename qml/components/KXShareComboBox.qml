import QtQuick 2.15
import QtQuick.Controls 2.15
import Kestrix.Models 1.0

// The permission of one user in the share dialog: a label naming it and a menu to choose another.
// The owner's permission is shown only; "Remove Access" can be left out (the address row's selector).
Item {
    id: control
    property int currentPermission: KXShareModelItem.KXSharePermissionRead
    property bool showRemove: true
    readonly property bool opensMenu: enabled && currentPermission !== KXShareModelItem.KXSharePermissionOwner
    readonly property alias menuOpen: permissionMenu.opened

    width: 104
    height: 40

    function permissionText(value) {
        switch (value) {
        case KXShareModelItem.KXSharePermissionRead: return qsTr("Can Read") + KXUIHelper.forceTr
        case KXShareModelItem.KXSharePermissionWrite: return qsTr("Can Edit") + KXUIHelper.forceTr
        case KXShareModelItem.KXSharePermissionAll: return qsTr("All Control") + KXUIHelper.forceTr
        case KXShareModelItem.KXSharePermissionFull: return qsTr("Full Control") + KXUIHelper.forceTr
        case KXShareModelItem.KXSharePermissionOwner: return qsTr("Owner") + KXUIHelper.forceTr
        case KXShareModelItem.KXSharePermissionRemove: return qsTr("Remove Access") + KXUIHelper.forceTr
        }
        return qsTr("Custom Control") + KXUIHelper.forceTr
    }

    Text {
        id: label
        objectName: "permissionLabel"
        anchors.right: arrow.visible ? arrow.left : parent.right
        anchors.rightMargin: arrow.visible ? 6 : 0
        anchors.verticalCenter: parent.verticalCenter
        width: parent.width - (arrow.visible ? arrow.width + 6 : 0)
        horizontalAlignment: Text.AlignRight
        elide: Text.ElideLeft
        text: control.permissionText(control.currentPermission)
        color: control.enabled ? "#494949" : "#9D9EA0"
        font.family: Fonts.robotoRegularFont.name
        font.pixelSize: 15
    }
    Image {
        id: arrow
        objectName: "permissionArrow"
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        width: 10
        height: 6
        sourceSize: Qt.size(width * Styles.screenScale, height * Styles.screenScale)
        source: "../images/combo_arrow.svg"
        visible: control.opensMenu
    }
    MouseArea {
        objectName: "permissionArea"
        anchors.fill: parent
        enabled: control.opensMenu
        cursorShape: Qt.PointingHandCursor
        onClicked: permissionMenu.opened ? permissionMenu.close() : permissionMenu.open()
    }

    // The values are KXShareModelItem's permissions (a list element takes plain numbers only).
    ListModel {
        id: entries
        ListElement { text: qsTr("Edit"); value: 1; danger: false }
        ListElement { text: qsTr("Read"); value: 0; danger: false }
        ListElement { text: qsTr("All"); value: 2; danger: false }
        ListElement { text: qsTr("Full"); value: 5; danger: false }
        ListElement { text: "-"; value: -1; danger: false }
        ListElement { text: qsTr("Remove Access"); value: 4; danger: true }
    }
    Component.onCompleted: {
        if (!control.showRemove)
            entries.remove(entries.count - 2, 2)
    }

    KXMenu {
        id: permissionMenu
        objectName: "permissionMenu"
        y: 24
        x: control.width - width
        width: 158
        model: entries
        itemDelegate: KXMenuItem {
            objectName: "permissionEntry" + index
            width: ListView.view ? ListView.view.width : 158
            text: model.text
            textColor: model.danger ? "#CC3333" : Styles.menuItemTextColor
            onTriggered: {
                control.currentPermission = model.value
                permissionMenu.close()
            }
        }
    }
}
