import QtQuick 2.15
import QtGraphicalEffects 1.15

// A round picture: scaled to cover the item, cropped, and cut by the circle mask.
Item {
    id: avatar
    property url source: Styles.defaultAvatar
    readonly property real side: Math.min(width, height)
    clip: true

    Image {
        id: picture
        objectName: "picture"
        anchors.centerIn: parent
        width: avatar.side
        height: avatar.side
        sourceSize: Qt.size(Math.max(avatar.width, avatar.height) * Styles.screenScale,
                            Math.max(avatar.width, avatar.height) * Styles.screenScale)
        fillMode: Image.PreserveAspectCrop
        asynchronous: true
        smooth: true
        source: avatar.source
        visible: false
    }
    Image {
        id: mask
        anchors.centerIn: parent
        width: avatar.side
        height: avatar.side
        sourceSize: Qt.size(width * Styles.screenScale, height * Styles.screenScale)
        source: "qrc:/qml/images/circle_mask.svg"
        visible: false
    }
    OpacityMask {
        anchors.centerIn: parent
        width: avatar.side
        height: avatar.side
        source: picture
        maskSource: mask
    }
}
