import QtQuick 2.15
import QtQuick.Controls 1.4 as Controls1
import QtQuick.Controls.Styles 1.4
import QtQuick.Controls 2.15

// The server's folders as a tree with a check box on each row. The boxes ask the model for their
// state and hand every click to it (setChecked), which decides what the click does to the subtree
// and the parents; each click toggles the model's flipFlop, and every box reads its state again.
Controls1.TreeView {
    id: view
    signal itemChecked()

    headerVisible: false
    selectionMode: Controls1.SelectionMode.NoSelection
    horizontalScrollBarPolicy: Qt.ScrollBarAlwaysOff
    flickableItem.boundsBehavior: Flickable.StopAtBounds
    frameVisible: false
    backgroundVisible: true
    alternatingRowColors: false

    Controls1.TableViewColumn {
        role: "dirName"
    }

    rowDelegate: Rectangle {
        height: 25
        color: "white"
    }

    style: TreeViewStyle {
        backgroundColor: "white"
        alternateBackgroundColor: "white"
        indentation: 20
        transientScrollBars: false
        branchDelegate: Item {
            width: 16
            height: 25
            Text {
                anchors.centerIn: parent
                anchors.verticalCenterOffset: styleData.isExpanded ? 2 : 0
                text: styleData.isExpanded ? "\u25BC" : "\u25B6"
                color: "#666666"
                font.pointSize: styleData.isExpanded ? 6 : 10
            }
        }
        handle: Rectangle {
            implicitWidth: 7
            implicitHeight: 30
            radius: 3
            color: Styles.scrollbarColor
        }
        scrollBarBackground: Rectangle {
            implicitWidth: 7
            color: "#D8E5F0"
            opacity: 0.78
        }
        incrementControl: Item {}
        decrementControl: Item {}
    }

    itemDelegate: Item {
        id: row
        objectName: "folderRow"
        readonly property var rowIndex: styleData.index
        readonly property string dirName: styleData.value !== undefined ? styleData.value : ""

        CheckBox {
            id: box
            objectName: "folderBox"
            // True while the box takes the model's state, which is no click.
            property bool reading: false

            function read() {
                reading = true
                const state = directorySelectorModel.getChecked(row.rowIndex)
                checkState = state === undefined ? Qt.Unchecked : state
                reading = false
            }

            anchors.left: parent.left
            anchors.verticalCenter: parent.verticalCenter
            width: 22
            height: 22
            padding: 2
            tristate: styleData.hasChildren
            enabled: directorySelectorModel.getEnabled(row.rowIndex)
            opacity: enabled ? 1 : 0.4
            indicator: Rectangle {
                objectName: "box"
                x: box.leftPadding
                y: box.topPadding
                implicitWidth: 18
                implicitHeight: 18
                radius: 3
                color: "white"
                border.width: 1
                border.color: Styles.checkBoxIndicatorColor
                Image {
                    x: 2
                    y: 2
                    width: 14
                    height: 14
                    sourceSize: Qt.size(14 * Styles.screenScale, 14 * Styles.screenScale)
                    source: box.checkState === Qt.PartiallyChecked ? "../images/checkbox_partial.svg"
                                                                   : "../images/checkbox.svg"
                    visible: box.checkState !== Qt.Unchecked
                }
            }
            onCheckStateChanged: {
                if (reading)
                    return
                directorySelectorModel.setChecked(row.rowIndex, checkState)
                // The model may have made another state of the click; show what it decided.
                read()
                view.itemChecked()
            }
            Component.onCompleted: read()
            Connections {
                target: directorySelectorModel
                function onFlipFlopChanged() { box.read() }
            }
        }
        Connections {
            target: row
            function onRowIndexChanged() { box.read() }
        }

        Text {
            objectName: "folderName"
            anchors.left: box.right
            anchors.leftMargin: 6
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            text: row.dirName
            color: "#666666"
            elide: styleData.elideMode
            font.family: Fonts.robotoRegularFont.name
            font.pixelSize: 14
        }
    }
}
