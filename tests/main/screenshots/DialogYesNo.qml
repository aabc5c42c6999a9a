import QtQuick 2.15
import "qrc:/qml"

// A yes/no question with texts of its own.
DialogInfo {
    x: 40
    y: 40
    visible: true
    title: "Sync Path Exists"
    text: "Sync path exists, rename old or select another destination"
    dialogType: DialogInfo.YesNoDialog
    yesButtonText: "Rename old"
    noButtonText: "Select destination"
}
