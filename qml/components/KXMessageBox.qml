import QtQuick 2.15
import QtQuick.Window 2.15

// A short message with one or two buttons, for QML that has no dialog runner at hand (Utils'
// showMessageBox). Each button sends its signal and closes the window.
CustomWindow {
    id: box
    property string text: qsTr("Server not available.") + KXUIHelper.forceTr
    property string primaryButtonText: qsTr("OK") + KXUIHelper.forceTr
    property string secondaryButtonText: qsTr("Cancel") + KXUIHelper.forceTr
    property bool useSecondaryButton: true

    signal primaryButtonClicked()
    signal secondaryButtonClicked()
    signal windowClosed()

    width: 350
    height: message.height + 170
    resizable: false
    showMinButton: false
    showMaxButton: false
    flags: Qt.Dialog | Utils.defaultWindowFlags()

    onClosing: box.windowClosed()

    Text {
        id: message
        objectName: "message"
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.margins: 20
        text: box.text
        wrapMode: Text.Wrap
        color: "#666666"
        font.family: Fonts.robotoRegularFont.name
        font.pixelSize: 15
    }

    PrimaryButton {
        objectName: "primaryButton"
        width: 100
        height: 40
        x: (box.useSecondaryButton ? parent.width / 4 : parent.width / 2) - width / 2
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 15
        text: box.primaryButtonText
        onClicked: {
            box.primaryButtonClicked()
            box.close()
        }
    }

    SecondaryButton {
        objectName: "secondaryButton"
        visible: box.useSecondaryButton
        width: 100
        height: 40
        x: parent.width * 2 / 3 - width / 2
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 15
        text: box.secondaryButtonText
        backgroundColor: "white"
        borderWidth: 1
        borderColor: "#D8DEE6"
        radius: 3
        onClicked: {
            box.secondaryButtonClicked()
            box.close()
        }
    }
}
