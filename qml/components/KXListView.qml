import QtQuick 2.15
import QtQuick.Controls 2.15

// Delegates and header emit the signals; the arrow keys never move past either end.
ListView {
    id: list
    property bool selectable: false

    signal clicked(int index)
    signal rightClicked(int index, double x, double y)
    signal doubleClicked(int index)
    signal columnHeaderClicked(string fieldId)

    clip: true
    focus: true
    boundsBehavior: Flickable.StopAtBounds
    Keys.onDownPressed: {
        if (currentIndex < count - 1)
            currentIndex = currentIndex + 1
    }
    Keys.onUpPressed: {
        if (currentIndex > 0)
            currentIndex = currentIndex - 1
    }
    ScrollBar.vertical: KXScrollBar {
        visible: list.orientation === ListView.Vertical && list.contentHeight > list.height
    }
}
