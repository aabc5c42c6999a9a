import QtQuick 2.15
import QtQuick.Controls 2.15

// One server user offered for the share dialog's address field: the name above the address.
ItemDelegate {
    id: row
    padding: 12
    hoverEnabled: true

    contentItem: Column {
        spacing: 2
        Text {
            objectName: "suggestionName"
            width: row.availableWidth
            elide: Text.ElideRight
            text: model.second
            color: "#393939"
            font.family: Fonts.robotoRegularFont.name
            font.pixelSize: 15
        }
        Text {
            objectName: "suggestionAddress"
            width: row.availableWidth
            elide: Text.ElideRight
            text: model.first
            color: "#888888"
            font.family: Fonts.robotoRegularFont.name
            font.pixelSize: 12
        }
    }
    background: Rectangle {
        implicitWidth: 100
        implicitHeight: 40
        color: "#D8E5F0"
        opacity: 0.78
        visible: row.down || row.highlighted || row.visualFocus
    }
}
