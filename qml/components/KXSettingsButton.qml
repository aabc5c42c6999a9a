import QtQuick 2.15

// The user's avatar with a presence badge that shows whether the server can be reached.
Item {
    id: button
    property url source
    signal clicked()

    width: 30
    height: 27

    KXAvatar {
        id: avatar
        width: 28
        height: 28
        source: button.source
    }
    Image {
        objectName: "presence"
        source: KXUIHelper.internetConnected ? "qrc:/qml/images/presence_online.svg"
                                             : "qrc:/qml/images/presence_offline.svg"
        anchors.right: avatar.right
        anchors.bottom: avatar.bottom
        anchors.rightMargin: -4
        anchors.bottomMargin: -4
    }
    MouseArea {
        anchors.fill: parent
        onClicked: button.clicked()
    }
}
