import QtQuick 2.15
import QtQuick.Controls 2.15

// A flat progress bar: the done share in the progress colour over a light track.
ProgressBar {
    id: bar
    property color backgroundColor: Styles.progressbarBackgroundColor

    background: Rectangle {
        implicitWidth: 100
        implicitHeight: 5
        color: bar.backgroundColor
    }
    contentItem: Item {
        implicitWidth: 100
        implicitHeight: 5
        Rectangle {
            objectName: "progress"
            width: bar.visualPosition * parent.width
            height: parent.height
            color: Styles.progressbarProgressColor
        }
    }
}
