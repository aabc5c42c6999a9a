import QtQuick 2.15
import QtTest 1.2
import "qrc:/qml/components"

Item {
    id: root
    width: 600
    height: 400

    Component { id: textFieldComponent; InputTextField { width: 300; placeholder: "E-mail" } }
    Component { id: switchComponent; KXSwitch {} }
    Component { id: progressComponent; LoginProgressBar { width: 400 } }
    Component { id: checkBoxComponent; KXCheckBox { width: 300; text: "<a href=\"brindletest:terms\">terms</a>" } }
    Component { id: listComponent; KXListView { width: 100; height: 100; model: 3; delegate: Item { width: 100; height: 20 } } }
    Component {
        id: busyComponent
        Item {
            property alias overlay: overlay
            property int clicks: 0
            width: 200
            height: 100
            MouseArea { anchors.fill: parent; onClicked: parent.clicks++ }
            KXBusyIndicator { id: overlay; anchors.fill: parent }
        }
    }
    Component { id: avatarComponent; KXAvatar { width: 28; height: 28 } }

    TestCase {
        name: "Controls"
        when: windowShown

        function test_errorPlaceholderClearsOnFirstCharacter() {
            var field = createTemporaryObject(textFieldComponent, root)
            field.forceActiveFocus()
            field.hasError = true
            var placeholder = findChild(field, "placeholder")
            compare(placeholder.color, Styles.textFieldPlaceholderErrorColor)
            keyClick(Qt.Key_A)
            compare(field.text, "a")
            compare(field.hasError, false)
            compare(placeholder.color, Styles.textFieldPlacelderOnFocusColor)
        }

        function test_placeholderFloatsWhileFocused() {
            var field = createTemporaryObject(textFieldComponent, root)
            var placeholder = findChild(field, "placeholder")
            compare(placeholder.y, 16)
            field.forceActiveFocus()
            tryCompare(placeholder, "y", 9, 20000)
            tryCompare(placeholder.font, "pixelSize", 12, 20000)
        }

        function test_switchAnimatesToItsEnd() {
            var control = createTemporaryObject(switchComponent, root)
            var knob = findChild(control, "knob")
            compare(knob.x, 2)
            control.checked = true
            // The knob slides rather than jumps.
            verify(knob.x < control.width - knob.width - 2)
            tryCompare(knob, "x", control.width - knob.width - 2, 20000)
            compare(findChild(control, "track").color, "#0088ce")
            control.checked = false
            tryCompare(knob, "x", 2, 20000)
        }

        function test_progressBarSteps_data() {
            return [
                { tag: "position 1", position: 1, segments: [true, false, false, false],
                  blue: [true, false, false], numbers: [true, true, true], checks: [false, false, false] },
                { tag: "position 2", position: 2, segments: [true, true, false, false],
                  blue: [true, true, false], numbers: [false, true, true], checks: [true, false, false] },
                { tag: "position 4", position: 4, segments: [true, true, true, true],
                  blue: [true, true, true], numbers: [false, false, false], checks: [true, true, true] }
            ]
        }
        function test_progressBarSteps(data) {
            var bar = createTemporaryObject(progressComponent, root, { position: data.position })
            for (var k = 1; k <= 4; ++k)
                compare(findChild(bar, "segment" + k).visible, data.segments[k - 1], "segment " + k)
            for (k = 1; k <= 3; ++k) {
                compare(Qt.colorEqual(findChild(bar, "circle" + k).color, Styles.loginProgressBlueColor),
                        data.blue[k - 1], "circle " + k)
                compare(findChild(bar, "number" + k).visible, data.numbers[k - 1], "number " + k)
                compare(findChild(bar, "check" + k).visible, data.checks[k - 1], "check " + k)
            }
            compare(findChild(bar, "number1").text, "1")
        }

        function test_checkBoxLink_data() {
            return [
                { tag: "disabled: the link neither toggles nor opens", enabled: false, opened: [] },
                { tag: "enabled: the link opens and does not toggle", enabled: true, opened: ["brindletest:terms"] }
            ]
        }
        function test_checkBoxLink(data) {
            LinkRecorder.clear()
            var box = createTemporaryObject(checkBoxComponent, root, { enabled: data.enabled })
            var label = findChild(box, "label")
            compare(box.opacity, data.enabled ? 1 : 0.2)
            mouseClick(label, label.leftPadding + 5, label.height / 2)
            compare(box.checked, false)
            compare(LinkRecorder.opened, data.opened)
        }

        function test_checkBoxBoxToggles() {
            var box = createTemporaryObject(checkBoxComponent, root)
            mouseClick(findChild(box, "box"))
            compare(box.checked, true)
            verify(findChild(box, "mark").visible)
        }

        function test_listKeysStopAtTheEnds() {
            var list = createTemporaryObject(listComponent, root)
            list.forceActiveFocus()
            list.currentIndex = 2
            keyClick(Qt.Key_Down)
            compare(list.currentIndex, 2)
            keyClick(Qt.Key_Up)
            compare(list.currentIndex, 1)
            list.currentIndex = 0
            keyClick(Qt.Key_Up)
            compare(list.currentIndex, 0)
        }

        function test_busyIndicatorSwallowsClicksWhileRunning() {
            var item = createTemporaryObject(busyComponent, root)
            compare(item.overlay.visible, false)
            mouseClick(item)
            compare(item.clicks, 1)
            item.overlay.running = true
            mouseClick(item)
            compare(item.clicks, 1)
            item.overlay.running = false
            mouseClick(item)
            compare(item.clicks, 2)
        }

        function test_avatarWithoutSourceShowsTheDefault() {
            var avatar = createTemporaryObject(avatarComponent, root)
            compare(avatar.source.toString(), "qrc:/qml/images/default_avatar.gif")
            tryCompare(findChild(avatar, "picture"), "status", Image.Ready, 20000)
        }
    }
}
