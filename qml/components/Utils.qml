pragma Singleton
import QtQuick 2.15

QtObject {
    // The platform value of Windows in KXEnums.Platforms.
    readonly property int platformWindows: 3
    readonly property var emailPattern: new RegExp(
        "^[-a-z0-9~!$%^&*_=+}{'?]+(\\.[-a-z0-9~!$%^&*_=+}{'?]+)*@"
        + "([a-z0-9_][-a-z0-9_]*(\\.[-a-z0-9_]+)*\\.(aero|arpa|biz|com|coop|edu|gov|info|int|mil|museum|name|net"
        + "|org|pro|travel|mobi|[a-z]{2,10})|([0-9]{1,3}\\.[0-9]{1,3}\\.[0-9]{1,3}\\.[0-9]{1,3}))(:[0-9]{1,5})?$", "i")

    // An empty field counts as valid: it is not yet typed, and its own check says so.
    function isEmailValid(email) {
        return email === "" || emailPattern.test(email)
    }

    // Sharp on dense screens: the image keeps its size and is decoded at the screen's scale.
    function applyScreenScale(image) {
        image.width = image.implicitWidth
        image.height = image.implicitHeight
        image.sourceSize = Qt.size(image.implicitWidth * Styles.screenScale, image.implicitHeight * Styles.screenScale)
    }

    function showMessageBox(message) {
        var component = Qt.createComponent("qrc:/qml/components/KXMessageBox.qml")
        if (component.status !== Component.Ready) {
            console.warn("No message box:", component.errorString())
            return
        }
        var box = component.createObject(null, { "text": message, "useSecondaryButton": false })
        box.closing.connect(function() { box.destroy() })
        box.show()
    }

    // A yes/no question; closing without a button counts as no.
    function showDialog(title, message, yesCallback, noCallback, parent) {
        var component = Qt.createComponent("qrc:/qml/DialogInfo.qml")
        if (component.status !== Component.Ready) {
            console.warn("No dialog:", component.errorString())
            return
        }
        var answered = false
        // 1: YesNoDialog of DialogInfo's DialogType.
        var dialog = component.createObject(parent, { "title": title, "text": message, "dialogType": 1 })
        dialog.primaryButtonClicked.connect(function() { answered = true; yesCallback() })
        dialog.secondaryButtonClicked.connect(function() { answered = true; noCallback() })
        dialog.closing.connect(function() {
            if (!answered)
                noCallback()
            dialog.destroy()
        })
        dialog.show()
    }

    // The quota's numbers are KiB, as the account API gives them.
    function getQuotaStatusText(quota, fullText, partText, noneText) {
        if (quota.available > 0 && quota.used >= 0)
            return fullText.arg(KXUIHelper.numToCapacityString(quota.used))
                           .arg(KXUIHelper.numToCapacityString(quota.available))
        if (quota.available <= 0 && quota.used >= 0)
            return partText.arg(KXUIHelper.numToCapacityString(quota.used))
        return noneText
    }

    function defaultWindowFlags() {
        if (KXUIHelper.platform === platformWindows)
            return Qt.FramelessWindowHint | Qt.WindowSystemMenuHint | Qt.WindowMinimizeButtonHint
        return Qt.FramelessWindowHint
    }
}
