import QtQuick 2.15
import QtQuick.Window 2.15

// The frame of the program's modal questions: the dialog's content fills the window above a row of
// up to three buttons at the bottom right (primary at the right edge). A button whose text is empty
// is not shown. A button with a callback calls it and leaves the window open; without one it sends
// its signal and closes the window. Escape answers as the third button when there is one, else as
// the secondary button, shown or not.
CustomWindow {
    id: dialog
    property string primaryButtonText: qsTr("OK") + KXUIHelper.forceTr
    property string secondaryButtonText: qsTr("Cancel") + KXUIHelper.forceTr
    property string ternaryButtonText: ""
    property bool canSubmit: false
    property var primaryButtonCallback: null
    property var secondaryButtonCallback: null
    property var ternaryButtonCallback: null
    // Measures for the dialogs built on the frame. A button is wider only when its text needs it.
    readonly property int buttonRowHeight: 40
    readonly property int buttonWidth: 130
    readonly property int buttonTextMargin: 20

    signal primaryButtonClicked()
    signal secondaryButtonClicked()
    signal ternaryButtonClicked()

    visible: false
    width: 350
    height: 200
    resizable: false
    showMinButton: false
    showMaxButton: false
    showCloseButton: false
    bgImage: "qrc:/qml/images/window/background_share.svg"
    modality: Qt.ApplicationModal
    flags: Qt.Dialog | Utils.defaultWindowFlags()

    function pressPrimary() {
        if (dialog.primaryButtonCallback) {
            dialog.primaryButtonCallback()
            return
        }
        dialog.primaryButtonClicked()
        dialog.close()
    }
    function pressSecondary() {
        if (dialog.secondaryButtonCallback) {
            dialog.secondaryButtonCallback()
            return
        }
        dialog.secondaryButtonClicked()
        dialog.close()
    }
    function pressTernary() {
        if (dialog.ternaryButtonCallback) {
            dialog.ternaryButtonCallback()
            return
        }
        dialog.ternaryButtonClicked()
        dialog.close()
    }

    Shortcut {
        sequence: "Esc"
        onActivated: dialog.ternaryButtonText !== "" ? dialog.pressTernary() : dialog.pressSecondary()
    }

    Rectangle {
        objectName: "buttonDivider"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: buttonRow.top
        height: 1
        color: Styles.dividerLineColor
    }

    Row {
        id: buttonRow
        objectName: "buttonRow"
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: dialog.buttonRowHeight
        layoutDirection: Qt.RightToLeft

        PrimaryButton {
            objectName: "primaryButton"
            visible: dialog.primaryButtonText !== ""
            enabled: visible && dialog.canSubmit
            width: Math.max(dialog.buttonWidth, contentItem.implicitWidth + 2 * dialog.buttonTextMargin)
            height: parent.height
            text: dialog.primaryButtonText
            radius: Styles.windowRadius
            radiusBottomRightOnly: true
            onClicked: dialog.pressPrimary()
        }
        Rectangle {
            visible: dialog.secondaryButtonText !== ""
            width: 1
            height: parent.height
            color: Styles.dividerLineColor
        }
        SecondaryButton {
            objectName: "secondaryButton"
            visible: dialog.secondaryButtonText !== ""
            width: Math.max(dialog.buttonWidth, contentItem.implicitWidth + 2 * dialog.buttonTextMargin)
            height: parent.height
            radius: 0
            text: dialog.secondaryButtonText
            onClicked: dialog.pressSecondary()
        }
        Rectangle {
            visible: dialog.ternaryButtonText !== ""
            width: 1
            height: parent.height
            color: Styles.dividerLineColor
        }
        SecondaryButton {
            objectName: "ternaryButton"
            visible: dialog.ternaryButtonText !== ""
            width: Math.max(dialog.buttonWidth, contentItem.implicitWidth + 2 * dialog.buttonTextMargin)
            height: parent.height
            radius: 0
            text: dialog.ternaryButtonText
            onClicked: dialog.pressTernary()
        }
        Rectangle {
            visible: dialog.ternaryButtonText !== ""
            width: 1
            height: parent.height
            color: Styles.dividerLineColor
        }
    }
}
