import QtQuick 2.15
import QtTest 1.2
import Kestrix.Models 1.0
import "qrc:/qml/components"

// The share dialog's permission selector: what it names, what its menu offers, and who may open it.
Item {
    id: root
    width: 600
    height: 400

    Component { id: selectorComponent; KXShareComboBox { x: 300; y: 20 } }
    Component { id: addressSelectorComponent; KXShareComboBox { x: 300; y: 20; showRemove: false } }

    TestCase {
        name: "ShareControls"
        when: windowShown

        function test_label_data() {
            return [
                { tag: "Read", permission: KXShareModelItem.KXSharePermissionRead, label: "Can Read" },
                { tag: "Write", permission: KXShareModelItem.KXSharePermissionWrite, label: "Can Edit" },
                { tag: "All", permission: KXShareModelItem.KXSharePermissionAll, label: "All Control" },
                { tag: "Full", permission: KXShareModelItem.KXSharePermissionFull, label: "Full Control" },
                { tag: "Owner", permission: KXShareModelItem.KXSharePermissionOwner, label: "Owner" },
                { tag: "Remove", permission: KXShareModelItem.KXSharePermissionRemove, label: "Remove Access" },
                { tag: "another value", permission: 7, label: "Custom Control" },
            ]
        }
        function test_label(data) {
            var selector = createTemporaryObject(selectorComponent, root, { currentPermission: data.permission })
            compare(findChild(selector, "permissionLabel").text, data.label)
            // Only the owner's permission offers no menu.
            compare(findChild(selector, "permissionArrow").visible,
                    data.permission !== KXShareModelItem.KXSharePermissionOwner)
        }

        function test_menu_data() {
            return [
                { tag: "a user's row offers Remove Access", component: selectorComponent,
                  entries: ["Edit", "Read", "All", "Full", "-", "Remove Access"] },
                { tag: "the address row does not", component: addressSelectorComponent,
                  entries: ["Edit", "Read", "All", "Full"] },
            ]
        }
        function test_menu(data) {
            var selector = createTemporaryObject(data.component, root)
            compare(selector.currentPermission, KXShareModelItem.KXSharePermissionRead)
            var menu = findChild(selector, "permissionMenu")
            var texts = []
            for (var i = 0; i < menu.model.count; ++i)
                texts.push(menu.model.get(i).text)
            compare(texts, data.entries)
            mouseClick(selector)
            tryCompare(selector, "menuOpen", true)
            // "Full" sets the permission and closes the menu.
            var list = menu.contentItem
            tryVerify(function() { return list.itemAtIndex(3) !== null && list.itemAtIndex(3).height > 0 })
            mouseClick(list.itemAtIndex(3))
            compare(selector.currentPermission, KXShareModelItem.KXSharePermissionFull)
            tryCompare(selector, "menuOpen", false)
        }

        function test_ownerAndDisabledDoNotOpen_data() {
            return [
                { tag: "the owner", permission: KXShareModelItem.KXSharePermissionOwner, enabled: true },
                { tag: "sharing disabled", permission: KXShareModelItem.KXSharePermissionRead, enabled: false },
            ]
        }
        function test_ownerAndDisabledDoNotOpen(data) {
            var selector = createTemporaryObject(selectorComponent, root,
                                                 { currentPermission: data.permission, enabled: data.enabled })
            compare(findChild(selector, "permissionArrow").visible, false)
            mouseClick(selector)
            wait(50)
            compare(selector.menuOpen, false)
            compare(selector.currentPermission, data.permission)
        }
    }
}
