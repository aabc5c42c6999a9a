import QtQuick 2.15
import "components"

// The choice of the server folders that are kept locally: the folder tree of the context property
// "directorySelectorModel", busy while the model is being reset (the server's folders are being
// listed) and OK enabled only once the tree is there.
KXDialog {
    id: dialog
    objectName: "DirectorySelectDialog"

    signal dirChecked()

    width: 400
    height: 400
    title: qsTr("Select folders") + KXUIHelper.forceTr
    canSubmit: false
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

    Item {
        objectName: "body"
        anchors.fill: parent
        anchors.margins: 10
        anchors.bottomMargin: dialog.buttonRowHeight + 1 + 10

        KXDirectorySelectionView {
            id: tree
            objectName: "folderTree"
            anchors.fill: parent
            model: directorySelectorModel
            onItemChecked: dialog.dirChecked()
        }
        KXBusyIndicator {
            id: busy
            objectName: "busyIndicator"
            anchors.fill: parent
            running: false
        }
    }

    Connections {
        target: directorySelectorModel
        function onModelAboutToBeReset() {
            busy.running = true
            dialog.canSubmit = false
        }
        function onModelReset() {
            busy.running = false
            dialog.canSubmit = true
        }
    }
}
