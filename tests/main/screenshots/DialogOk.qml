import QtQuick 2.15
import "qrc:/qml"

// An information dialog with the error icon, as the start-up failure shows it.
DialogInfo {
    x: 40
    y: 40
    visible: true
    title: "Application error"
    text: "Application starup failed.\nThe settings file cannot be read."
    yesButtonText: "Quit Kestrix Brindle"
    iconType: DialogInfo.ErrorIcon
}
