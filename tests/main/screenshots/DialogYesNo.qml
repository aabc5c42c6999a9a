import QtQuick 2.15
import "qrc:/qml"

// A yes/no question with texts of its own, as the settings ask it.
DialogInfo {
    x: 40
    y: 40
    visible: true
    title: qsTranslate("kx::ui::KXSettingsViewModel", "Sync Path Exists")
    text: qsTranslate("kx::ui::KXSettingsViewModel", "Sync path exists, rename old or select another destination")
    dialogType: DialogInfo.YesNoDialog
    yesButtonText: qsTranslate("kx::ui::KXSettingsViewModel", "Rename old")
    noButtonText: qsTranslate("kx::ui::KXSettingsViewModel", "Select destination")
}
