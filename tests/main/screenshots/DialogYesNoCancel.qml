import QtQuick 2.15
import "qrc:/qml"

// A three-button question with the dialog's own texts and a long message that wraps.
DialogInfo {
    x: 40
    y: 40
    visible: true
    title: qsTranslate("KXSettingsDrawer", "Change synchronized folders")
    text: qsTranslate("KXSettingsDrawer", "Do you really want to change the synchronized folders?\nUnselected folders will be deleted from the local computer, added folders will be downloaded from the server.")
    dialogType: DialogInfo.YesNoCancelDialog
}
