import QtQuick 2.15
import QtQuick.Controls 2.15
import "qrc:/qml/components"

// Every shared control in its states, for the screenshots.
CustomWindow {
    x: 20
    y: 20
    width: 760
    height: 600

    Flow {
        anchors.fill: parent
        anchors.margins: 14
        spacing: 12

        PrimaryButton { objectName: "primaryNormal"; text: "Sign In"; width: 110 }
        PrimaryButton { text: "Disabled"; enabled: false; width: 110 }
        PrimaryButton { objectName: "primaryCorner"; text: "Sync Now"; radius: 10; radiusBottomRightOnly: true; width: 110 }
        SecondaryButton { text: "Cancel"; width: 110 }
        SecondaryButton { text: "Bordered"; borderWidth: 1; width: 110 }
        SecondaryButton { text: "Disabled"; enabled: false; width: 110 }
        SecondaryButton { text: "Left"; radius: 10; radiusBottomLeftOnly: true; borderWidth: 1; width: 110 }

        InputTextField { placeholder: "E-mail"; width: 220 }
        InputTextField { placeholder: "E-mail"; text: "alice@example.com"; width: 220 }
        InputTextField { objectName: "errorField"; placeholder: "Server"; hasError: true; width: 220 }
        InputTextField { placeholder: "Password"; text: "secret"; isPassword: true; width: 220 }

        LoginProgressBar { position: 1; width: 340 }
        LoginProgressBar { position: 2; width: 340 }
        LoginProgressBar { position: 3; width: 340 }
        LoginProgressBar { position: 4; width: 340 }

        LanguageComboBox { text: "English"; model: ["English", "Deutsch"]; width: 120 }
        KXComboBox { model: ["Documents", "Photos"]; width: 150 }
        KXCheckBox { text: "Unchecked"; width: 150 }
        KXCheckBox { text: "Checked"; checked: true; width: 150 }
        KXCheckBox { text: "Disabled"; checked: true; enabled: false; width: 150 }
        KXCheckBox { text: "I accept the <a href=\"brindletest:terms\">terms</a>"; width: 200 }
        KXRadioButton { text: "Only my data"; checked: true }
        KXRadioButton { text: "All shared data" }
        KXSwitch { objectName: "switchOn"; checked: true }
        KXSwitch { checked: false }
        KXAvatar { objectName: "avatar"; width: 28; height: 28 }
        Item {
            width: 120
            height: 60
            Rectangle { anchors.fill: parent; color: "#EFF5FF" }
            KXBusyIndicator { anchors.fill: parent; running: true }
        }
        KXListView {
            width: 200
            height: 90
            model: 20
            delegate: Text { text: "Row " + index; height: 18; font.family: Fonts.robotoRegularFont.name }
        }
    }
}
