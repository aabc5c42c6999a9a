import QtQuick 2.15

// A text field whose placeholder floats above the text once the field has the focus or holds text.
Rectangle {
    id: root
    property alias text: field.text
    property string placeholder
    property int smallFontSize: 12
    property bool hasError: false
    property bool isPassword: false
    readonly property bool floated: field.activeFocus || field.text.length > 0
    // A field filled before it shows starts floated, without the animation.
    property bool animated: false

    signal enterKeyPressed()
    signal validateInput()
    signal forgotPasswordClicked()

    implicitWidth: 300
    implicitHeight: 56
    color: field.activeFocus ? "white" : "transparent"
    onActiveFocusChanged: if (activeFocus) field.forceActiveFocus()
    Component.onCompleted: animated = true

    TextInput {
        id: field
        objectName: "field"
        anchors.fill: parent
        anchors.leftMargin: 18
        anchors.rightMargin: 18
        anchors.topMargin: 19
        verticalAlignment: TextInput.AlignVCenter
        clip: true
        // Tab moves from field to field in the order of the form.
        activeFocusOnTab: true
        color: Styles.textFieldTextColor
        font.family: root.isPassword ? "" : Fonts.robotoRegularFont.name
        font.pixelSize: root.isPassword ? 12 : 15
        echoMode: root.isPassword ? TextInput.Password : TextInput.Normal
        onTextChanged: root.hasError = false
        onAccepted: root.enterKeyPressed()
        onEditingFinished: root.validateInput()
    }
    Text {
        id: placeholderLabel
        objectName: "placeholder"
        x: 10
        y: root.floated ? 9 : 16
        text: root.placeholder
        font.family: Fonts.robotoRegularFont.name
        font.pixelSize: root.floated ? root.smallFontSize : 15
        color: root.hasError ? Styles.textFieldPlaceholderErrorColor
             : field.activeFocus ? Styles.textFieldPlacelderOnFocusColor : Styles.textFieldPlaceholderColor
        Behavior on y { enabled: root.animated; NumberAnimation { duration: 100 } }
        Behavior on font.pixelSize { enabled: root.animated; NumberAnimation { duration: 100 } }
    }
}
