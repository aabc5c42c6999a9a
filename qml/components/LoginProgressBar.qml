import QtQuick 2.15

// The wizard's steps: four quarter segments of a track and three numbered circles between them.
Item {
    id: bar
    property real position: 1
    property string text1: qsTr("Welcome") + KXUIHelper.forceTr
    property string text2: qsTr("Account Details") + KXUIHelper.forceTr
    property string text3: qsTr("Folders & Drive") + KXUIHelper.forceTr

    implicitWidth: 400
    height: 59

    Rectangle {
        objectName: "track"
        y: 45
        width: parent.width
        height: 5
        color: Styles.loginProgressGreyColor
    }
    Repeater {
        model: 4
        Rectangle {
            objectName: "segment" + (index + 1)
            x: index * bar.width / 4
            y: 45
            width: bar.width / 4
            height: 5
            color: Styles.loginProgressBlueColor
            visible: bar.position > index
        }
    }
    Repeater {
        model: 3
        Item {
            id: step
            readonly property int number: index + 1
            readonly property bool reached: bar.position > number - 1
            width: bar.width
            height: bar.height
            Rectangle {
                objectName: "circle" + step.number
                width: 24
                height: 24
                radius: 12
                x: step.number * bar.width / 4 - 12
                y: 35
                color: step.reached ? Styles.loginProgressBlueColor : Styles.loginProgressGreyColor
                Text {
                    objectName: "number" + step.number
                    anchors.centerIn: parent
                    visible: bar.position <= step.number
                    text: step.number
                    font.family: Fonts.robotoBoldFont.name
                    font.weight: Font.Bold
                    font.pixelSize: 12
                    color: step.reached ? Styles.loginProgressWhiteColor : Styles.loginProgressDarkGreyColor
                    opacity: step.reached ? 1 : 0.6
                }
                Image {
                    objectName: "check" + step.number
                    anchors.centerIn: parent
                    visible: bar.position > step.number
                    source: "../images/wizard_check.svg"
                }
            }
            Text {
                objectName: "label" + step.number
                y: 14
                x: step.number * bar.width / 4 - width / 2
                text: step.number === 1 ? bar.text1 : step.number === 2 ? bar.text2 : bar.text3
                font.family: step.reached ? Fonts.robotoMediumFont.name : Fonts.robotoRegularFont.name
                font.weight: step.reached ? Font.Medium : Font.Normal
                font.pixelSize: 12
                color: step.reached ? Styles.loginProgressBlueColor : Styles.loginProgressDarkGreyColor
                opacity: step.reached ? 1 : 0.6
            }
        }
    }
}
