import QtQuick 2.15
import "qrc:/qml"

// An information dialog with the error icon, as the start-up failure shows it.
DialogInfo {
    x: 40
    y: 40
    visible: true
    title: qsTranslate("KXUIMain", "Application error")
    text: qsTranslate("KXUIMain", "Application starup failed.\n%1").arg("The settings file cannot be read.")
    yesButtonText: qsTranslate("KXUIMain", "Quit Kestrix Brindle")
    iconType: DialogInfo.ErrorIcon
}
