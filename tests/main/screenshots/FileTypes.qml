import QtQuick 2.15
import "qrc:/qml/components"

// A contact sheet of the file rows' type icons (at the rows' 15 px and at four times that, on the
// list's white and its hover colour) and of the main window's own images.
CustomWindow {
    x: 20
    y: 20
    width: 760
    height: 560
    showMaxButton: false

    Column {
        x: 14
        y: 10
        spacing: 12

        Grid {
            objectName: "fileTypeIcons"
            columns: 6
            spacing: 6
            Repeater {
                model: fileTypeIcons
                Rectangle {
                    objectName: "fileType" + index
                    width: 108
                    height: 96
                    color: index % 2 === 0 ? "white" : Styles.listViewItemHoveredColor
                    border.color: "#D8DEE6"
                    Image {
                        objectName: "large"
                        x: 8
                        y: 8
                        width: 60
                        height: 60
                        sourceSize: Qt.size(60, 60)
                        source: model.display
                    }
                    Image {
                        objectName: "small"
                        x: 80
                        y: 30
                        width: 15
                        height: 15
                        sourceSize: Qt.size(15, 15)
                        source: model.display
                    }
                    Text {
                        x: 8
                        y: 74
                        width: 92
                        elide: Text.ElideMiddle
                        text: String(model.display).replace("qrc:/qml/images/filetypes/", "")
                        font.family: Fonts.robotoRegularFont.name
                        font.pixelSize: 11
                        color: Styles.textFieldTextColor
                    }
                }
            }
        }

        Row {
            objectName: "windowImages"
            spacing: 6
            Repeater {
                model: ["logo.svg", "breadcrumbs_home.svg", "breadcrumbs_home_hover.svg",
                        "breadcrumbs_home_pressed.svg", "breadcrumbs_arrow.svg", "breadcrumbs_fade.svg", "search.svg",
                        "search_hover.svg", "search_clear.svg", "sort_arrow_up.svg", "sort_arrow_down.svg",
                        "drawer_arrow_down.svg", "drawer_arrow_up.svg", "drawer_shadow.svg"]
                Rectangle {
                    objectName: "windowImage" + index
                    width: 42
                    height: 56
                    color: index === 5 ? "#B6C0C9" : "white"
                    border.color: "#D8DEE6"
                    Image {
                        anchors.centerIn: parent
                        source: "qrc:/qml/images/" + modelData
                    }
                }
            }
        }
    }
}
