import QtQuick 2.15
import "components"

// The program's information and question dialog: OK, Yes/No or Yes/No/Cancel, with an optional
// error icon left of the text. Given button texts replace the dialog's own.
KXDialog {
    id: dialog

    // The values of KXUIDialog's enumerations of the same names.
    enum DialogType { OkDialog = 0, YesNoDialog = 1, YesNoCancelDialog = 2 }
    enum IconType { NoIcon = 0, ErrorIcon = 1 }

    property int dialogType: DialogInfo.OkDialog
    property int iconType: DialogInfo.NoIcon
    property string text: ""
    property string yesButtonText: ""
    property string noButtonText: ""
    property string cancelButtonText: ""
    readonly property bool question: dialogType === DialogInfo.YesNoDialog || dialogType === DialogInfo.YesNoCancelDialog
    readonly property int contentHeight: Math.max(icon.visible ? icon.height : 0, message.height)

    signal yes()
    signal no()
    signal cancel()

    function open() { dialog.show() }

    width: 540
    height: contentHeight + 140
    canSubmit: true
    useCustomTitle: true
    customTitle: Component {
        Item {
            Text {
                objectName: "dialogTitle"
                x: 19
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width - 38
                elide: Text.ElideRight
                text: dialog.title
                color: Styles.windowTitleColor
                font.family: Fonts.robotoMediumFont.name
                font.weight: Font.Medium
                font.pixelSize: 15
            }
        }
    }

    primaryButtonText: yesButtonText !== "" ? yesButtonText
                     : (question ? qsTr("Yes") : qsTr("OK")) + KXUIHelper.forceTr
    secondaryButtonText: noButtonText !== "" ? noButtonText : question ? qsTr("No") + KXUIHelper.forceTr : ""
    ternaryButtonText: cancelButtonText !== "" ? cancelButtonText
                     : dialogType === DialogInfo.YesNoCancelDialog ? qsTr("Cancel") + KXUIHelper.forceTr : ""

    onPrimaryButtonClicked: dialog.yes()
    onSecondaryButtonClicked: dialog.no()
    onTernaryButtonClicked: dialog.cancel()

    Item {
        id: body
        objectName: "body"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        anchors.bottomMargin: dialog.buttonRowHeight + 1

        Image {
            id: icon
            objectName: "icon"
            visible: dialog.iconType !== DialogInfo.NoIcon
            x: 40
            anchors.verticalCenter: parent.verticalCenter
            width: 40
            height: 40
            // Decoded at twice its size, so it stays sharp on dense screens.
            sourceSize: Qt.size(80, 80)
            source: dialog.iconType === DialogInfo.ErrorIcon ? "qrc:/qml/images/logo_error.svg" : ""
        }
        Text {
            id: message
            objectName: "message"
            anchors.left: icon.visible ? icon.right : parent.left
            anchors.leftMargin: icon.visible ? 10 : 20
            anchors.right: parent.right
            anchors.rightMargin: 20
            anchors.verticalCenter: parent.verticalCenter
            anchors.verticalCenterOffset: 5
            text: dialog.text
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            color: "#666666"
            font.family: Fonts.robotoRegularFont.name
            font.pixelSize: 15
        }
    }
}
