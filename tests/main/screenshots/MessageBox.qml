import QtQuick 2.15
import "qrc:/qml/components"

// The message box with both buttons.
KXMessageBox {
    x: 40
    y: 40
    visible: true
    text: "Server not available. Check the address and your network connection, then try again."
}
