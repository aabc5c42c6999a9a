import QtQuick 2.15
import "qrc:/qml"

// The untrusted-certificate question as the dialog runner fills it.
CertificateValidationDialog {
    x: 40
    y: 40
    visible: true
    domain: "files.example.org"
    failureReason: qsTranslate("kx::ui::KXUIDialog", "Hostname of the SSL certificate does&nbsp;not&nbsp;match server hostname")
    certIssuedTo: "CN=files.example.org, O=Example Ltd, C=DK"
    certIssuedBy: "CN=Example Test CA, O=Example Ltd, C=DK"
    certValidFrom: "1 March 2024, 0:00:00 UTC"
    certValidTo: "31 December 2025, 23:59:58 UTC"
}
