import QtQuick 2.15
import QtQuick.Window 2.15
import QtTest 1.2
import "qrc:/qml/components"

Item {
    id: root

    Component { id: windowComponent; CustomWindow { width: 300; height: 200 } }
    Component { id: maximisedComponent; CustomWindow { width: 300; height: 200; innerViewState: "maximized" } }

    TestCase {
        name: "Frame"
        when: windowShown

        function test_leftEdgeDrag_data() {
            return [
                { tag: "to 251 px: applied", dx: 49, width: 251, x: 149 },
                { tag: "to 250 px: not applied", dx: 50, width: 300, x: 100 },
                { tag: "to 240 px: not applied", dx: 60, width: 300, x: 100 },
                { tag: "wider: applied", dx: -20, width: 320, x: 80 }
            ]
        }
        function test_leftEdgeDrag(data) {
            var window = createTemporaryObject(windowComponent, root, { x: 100, y: 100 })
            window.resizeEdges(data.dx, 0, true, false, false, false)
            compare(window.width, data.width)
            compare(window.x, data.x)
            compare(window.height, 200)
        }

        function test_topEdgeKeepsTheMinimumHeight() {
            var window = createTemporaryObject(windowComponent, root, { x: 100, y: 100 })
            window.resizeEdges(0, 200 - window.minimumHeight, false, true, false, false)
            compare(window.height, 200)
            window.resizeEdges(0, 10, false, true, false, false)
            compare(window.height, 190)
            compare(window.y, 110)
        }

        function test_restoreAfterStartMaximisedCentres() {
            var window = createTemporaryObject(maximisedComponent, root)
            verify(window.maximized)
            window.toggleMaximized()
            verify(!window.maximized)
            compare(window.width, 752)
            compare(window.height, 570)
            compare(window.x, Screen.width / 2 - 376)
            compare(window.y, Screen.height / 2 - 285)
        }

        function test_maximiseThenRestoreGivesTheRectangleBack() {
            var window = createTemporaryObject(windowComponent, root, { x: 40, y: 50 })
            window.toggleMaximized()
            verify(window.maximized)
            var area = KXUIHelper.screenRect(Qt.point(40 + 150, 50 + 38))
            compare(window.width, area.width)
            compare(window.height, area.height)
            window.toggleMaximized()
            compare(Qt.rect(window.x, window.y, window.width, window.height), Qt.rect(40, 50, 300, 200))
        }

        function test_buttonsFollowTheStyle_data() {
            return [
                { tag: "right (KDE)", right: true },
                { tag: "left (GNOME)", right: false }
            ]
        }
        function test_buttonsFollowTheStyle(data) {
            var saved = KXUIHelper.style.buttonsOnTheRight
            KXUIHelper.style.buttonsOnTheRight = data.right
            var window = createTemporaryObject(windowComponent, root)
            var header = findChild(window.contentItem, "header")
            var close = findChild(header, "closeButton")
            var min = findChild(header, "minButton")
            var max = findChild(header, "maxButton")
            compare(close.width, 20)
            if (data.right) {
                compare(close.x + close.width, header.width - 6)
                compare(max.x + max.width + 6, close.x)
                compare(min.x + min.width + 6, max.x)
            } else {
                compare(close.x, 6)
                compare(min.x, close.x + close.width + 6)
                compare(max.x, min.x + min.width + 6)
            }
            KXUIHelper.style.buttonsOnTheRight = saved
        }

        function test_hiddenButtonTakesNoWidth() {
            var saved = KXUIHelper.style.buttonsOnTheRight
            KXUIHelper.style.buttonsOnTheRight = true
            var window = createTemporaryObject(windowComponent, root, { showMaxButton: false })
            var header = findChild(window.contentItem, "header")
            var close = findChild(header, "closeButton")
            var min = findChild(header, "minButton")
            compare(min.x + min.width + 6, close.x)
            KXUIHelper.style.buttonsOnTheRight = saved
        }

        // Offscreen there is no compositing manager: the frame's no-shadow look.
        function test_withoutCompositingTheFrameIsPlain() {
            var window = createTemporaryObject(windowComponent, root)
            compare(Styles.shadowVisible, false)
            compare(Styles.windowMarginLeft, 1)
            compare(Styles.windowRadius, 1)
            compare(window.color, "#808080")
            var inner = findChild(window.contentItem, "innerView")
            compare(inner.x, 1)
            compare(inner.radius, 1)
            compare(findChild(window.contentItem, "shadowTopLeft").visible, false)
        }
    }
}
