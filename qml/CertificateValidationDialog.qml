import QtQuick 2.15
import "components"

// Asks whether to trust a server certificate that failed its check. "Continue" (trust it) stays
// disabled until the user confirms the risk.
KXDialog {
    id: dialog
    property string domain: ""
    property string failureReason: ""
    property string certIssuedTo: ""
    property string certIssuedBy: ""
    property string certValidFrom: ""
    property string certValidTo: ""

    width: 450
    height: content.height + 170
    title: qsTr("Invalid Certificate") + KXUIHelper.forceTr
    canSubmit: confirmation.checked
    primaryButtonText: qsTr("Continue") + KXUIHelper.forceTr
    useCustomTitle: true
    customTitle: Component {
        Item {
            Text {
                objectName: "dialogTitle"
                x: 19
                anchors.verticalCenter: parent.verticalCenter
                text: dialog.title
                color: Styles.windowTitleColor
                font.family: Fonts.robotoMediumFont.name
                font.weight: Font.Medium
                font.pixelSize: 15
            }
        }
    }

    Column {
        id: content
        objectName: "content"
        anchors.top: parent.top
        anchors.topMargin: 20
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: 20
        anchors.rightMargin: 20
        spacing: 20

        Text {
            objectName: "identity"
            width: parent.width
            text: qsTr("Identity of '%1' cannot be verified.\nServer certificate is not trusted.").arg(dialog.domain)
                  + KXUIHelper.forceTr
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
            color: Styles.windowTitleColor
            font.family: Fonts.robotoBoldFont.name
            font.weight: Font.Bold
            font.pixelSize: 15
        }

        Item {
            width: parent.width
            height: Math.max(reasonLabel.height, reason.height)
            Text {
                id: reasonLabel
                x: 10
                text: qsTr("Reason:") + KXUIHelper.forceTr
                color: "#666666"
                font.family: Fonts.robotoBoldFont.name
                font.weight: Font.Bold
                font.pixelSize: 14
            }
            Text {
                id: reason
                objectName: "reason"
                anchors.left: reasonLabel.right
                anchors.leftMargin: 8
                anchors.right: parent.right
                text: dialog.failureReason
                textFormat: Text.RichText
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
                color: "#666666"
                font.family: Fonts.robotoRegularFont.name
                font.pixelSize: 14
            }
        }

        Rectangle {
            objectName: "certificateBox"
            width: parent.width
            height: details.height + 24
            border.width: 1
            border.color: "#cccccc"
            color: "transparent"

            Column {
                id: details
                y: 12
                width: parent.width
                spacing: 6

                Text {
                    x: 15
                    text: qsTr("Certificate information") + KXUIHelper.forceTr
                    color: Styles.windowTitleColor
                    font.family: Fonts.robotoBoldFont.name
                    font.weight: Font.Bold
                    font.pixelSize: 14
                }
                Repeater {
                    model: [
                        { name: "issuedTo", label: qsTr("Issued to:") + KXUIHelper.forceTr, value: dialog.certIssuedTo },
                        { name: "issuedBy", label: qsTr("Issued by:") + KXUIHelper.forceTr, value: dialog.certIssuedBy },
                        { name: "validFrom", label: qsTr("Valid from:") + KXUIHelper.forceTr, value: dialog.certValidFrom },
                        { name: "validTo", label: qsTr("Valid to:") + KXUIHelper.forceTr, value: dialog.certValidTo }
                    ]
                    delegate: Item {
                        width: details.width
                        height: value.height
                        Text {
                            // Measured from the dialog's edge, the box sits 20 px in.
                            x: 35 - 20
                            text: modelData.label
                            color: "#666666"
                            font.family: Fonts.robotoBoldFont.name
                            font.weight: Font.Bold
                            font.pixelSize: 13
                        }
                        Text {
                            id: value
                            objectName: modelData.name
                            x: 135 - 20
                            width: parent.width - x - 10
                            text: modelData.value
                            wrapMode: Text.Wrap
                            color: "#666666"
                            font.family: Fonts.robotoBoldFont.name
                            font.weight: Font.Bold
                            font.pixelSize: 13
                        }
                    }
                }
            }
        }

        Item {
            width: parent.width
            height: 50
            KXCheckBox {
                id: confirmation
                objectName: "confirmation"
                anchors.centerIn: parent
                // A text wider than the dialog wraps inside it.
                width: Math.min(implicitWidth, parent.width)
                text: qsTr("I understand the risk, sign me in") + KXUIHelper.forceTr
            }
        }
    }
}
