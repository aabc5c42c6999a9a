import QtQuick 2.15

Image {
    antialiasing: true
    smooth: true
    mipmap: true
    Component.onCompleted: Utils.applyScreenScale(this)
}
