import QtQuick 2.15

// The main list's header: the column titles, the sorted column with its arrow ("Shared" has none),
// and a line under them. A click on a title asks the list to sort by its field.
Rectangle {
    id: header
    property int sharedWidth: 200
    readonly property var view: ListView.view
    readonly property string sortBy: viewModel.sortBy
    readonly property bool ascending: sortBy.charAt(sortBy.length - 1) === "+"

    // Rows are 15 px narrower than the list (the scroll bar's room); the columns line up with theirs.
    width: view ? view.width : 0
    height: 26
    z: 2
    color: "white"

    function sortedBy(field) {
        return field !== "sharing" && header.sortBy.indexOf(field) === 0
               && header.sortBy.length === field.length + 1
    }

    Row {
        x: 10
        height: parent.height
        KXTableHeaderButton {
            objectName: "nameColumn"
            width: header.width - 15 - 10 - 120 - 100 - header.sharedWidth
            text: qsTr("Name") + KXUIHelper.forceTr
            fieldId: "filename"
            alignment: Text.AlignLeft
            showArrow: header.sortedBy(fieldId)
            ascending: header.ascending
            onClicked: header.view.columnHeaderClicked(fieldId)
        }
        KXTableHeaderButton {
            objectName: "modifiedColumn"
            width: 120
            text: qsTr("Modified") + KXUIHelper.forceTr
            fieldId: "lastSynced"
            showArrow: header.sortedBy(fieldId)
            ascending: header.ascending
            onClicked: header.view.columnHeaderClicked(fieldId)
        }
        KXTableHeaderButton {
            objectName: "sizeColumn"
            width: 100
            text: qsTr("Size") + KXUIHelper.forceTr
            fieldId: "fileSize"
            showArrow: header.sortedBy(fieldId)
            ascending: header.ascending
            onClicked: header.view.columnHeaderClicked(fieldId)
        }
        KXTableHeaderButton {
            objectName: "sharedColumn"
            width: header.sharedWidth
            text: qsTr("Shared") + KXUIHelper.forceTr
            fieldId: "sharing"
            onClicked: header.view.columnHeaderClicked(fieldId)
        }
    }
    Rectangle {
        anchors.bottom: parent.bottom
        width: parent.width
        height: 1
        color: "#D8DEE6"
    }
}
