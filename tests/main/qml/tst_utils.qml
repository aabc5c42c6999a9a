import QtQuick 2.15
import QtTest 1.2
import "qrc:/qml/components"

TestCase {
    name: "Utils"

    function test_isEmailValid_data() {
        return [
            { tag: "empty counts as valid", email: "", valid: true },
            { tag: "plain", email: "alice@example.com", valid: true },
            { tag: "upper case", email: "Alice.B@Example.ORG", valid: true },
            { tag: "two-letter domain", email: "a@b.de", valid: true },
            { tag: "ten-letter domain", email: "a@b.abcdefghij", valid: true },
            { tag: "eleven-letter domain", email: "a@b.abcdefghijk", valid: false },
            { tag: "subdomains and dashes", email: "a-b@mail-1.sub_x.example.net", valid: true },
            { tag: "special characters", email: "a~!$%^&*_=+}{'?@x.com", valid: true },
            { tag: "dotted local part", email: "first.last@x.com", valid: true },
            { tag: "leading dot", email: ".a@x.com", valid: false },
            { tag: "double dot", email: "a..b@x.com", valid: false },
            { tag: "IPv4 host", email: "a@192.168.1.10", valid: true },
            { tag: "port", email: "a@x.com:8443", valid: true },
            { tag: "six-digit port", email: "a@x.com:123456", valid: false },
            { tag: "no at sign", email: "alice.example.com", valid: false },
            { tag: "two at signs", email: "a@b@x.com", valid: false },
            { tag: "no top-level domain", email: "a@localhost", valid: false },
            { tag: "blank inside", email: "a b@x.com", valid: false },
            { tag: "trailing text", email: "a@x.com extra", valid: false }
        ]
    }
    function test_isEmailValid(data) {
        compare(Utils.isEmailValid(data.email), data.valid)
    }

    function test_quotaStatusText_data() {
        var full = "%1 of %2 used"
        var part = "%1 used"
        var none = "unknown"
        return [
            { tag: "quota known", used: 1536, available: 1048576, text: "1.50 MB of 1.00 GB used" },
            { tag: "nothing used", used: 0, available: 1024, text: "0 kB of 1.00 MB used" },
            { tag: "no limit", used: 1023, available: 0, text: "1023 kB used" },
            { tag: "negative limit", used: 2048, available: -1, text: "2.00 MB used" },
            { tag: "never loaded", used: -1, available: -1, text: "unknown" },
            { tag: "usage unknown", used: -1, available: 1024, text: "unknown" }
        ].map(function(row) { row.full = full; row.part = part; row.none = none; return row })
    }
    function test_quotaStatusText(data) {
        compare(Utils.getQuotaStatusText({ used: data.used, available: data.available }, data.full, data.part, data.none),
                data.text)
    }

    function test_profileQuotaGoesStraightIn() {
        var quota = KXUIHelper.profile.quota
        compare(quota.used, -1)
        compare(Utils.getQuotaStatusText(quota, "%1 of %2", "%1", "none"), "none")
    }

    function test_defaultWindowFlagsAreFrameless() {
        compare(Utils.defaultWindowFlags(), Qt.FramelessWindowHint)
    }
}
