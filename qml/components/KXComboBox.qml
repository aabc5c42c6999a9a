import QtQuick 2.15
import QtQuick.Controls 2.15

ComboBox {
    id: control
    implicitWidth: 104
    implicitHeight: 40
    hoverEnabled: true

    background: Rectangle {
        color: "white"
        radius: 3
        border.width: 1
        border.color: "#E2E2E2"
    }
    contentItem: Text {
        leftPadding: 10
        rightPadding: 10 + (control.indicator ? control.indicator.width + 14 : 0)
        text: control.displayText
        font.family: Fonts.robotoRegularFont.name
        font.pixelSize: 15
        color: control.pressed ? "#494949" : "#9D9EA0"
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }
    indicator: KXScaledImage {
        source: "../images/combo_arrow.svg"
        x: control.width - width - 14
        y: (control.height - height) / 2
    }
    delegate: ItemDelegate {
        id: entry
        width: control.width
        height: 25
        hoverEnabled: true
        contentItem: Text {
            text: control.textRole ? (Array.isArray(control.model) ? modelData[control.textRole] : model[control.textRole])
                                   : modelData
            font.family: Fonts.robotoRegularFont.name
            font.pixelSize: 12
            color: entry.hovered ? "#0088CA" : "#494949"
            verticalAlignment: Text.AlignVCenter
            elide: Text.ElideRight
        }
        highlighted: control.highlightedIndex === index
    }
}
