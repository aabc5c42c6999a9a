// What the login wizard's windows see as "viewModel": the settings model every page edits (the
// account, the folder, the preferences) and the page the automatic wizard shows. The wizard
// controller fills it from the runtime's settings and writes it back once the account is configured.
//
// Owns its settings model for its whole life, whatever Qt parent QML code gives that object.
// GUI thread only.
#pragma once

#include <QObject>
#include <QString>

#include "core/src/KXSettings.h"
#include "main/qt/Models/KXSettingsViewModel.h"

namespace kx::ui {

class KXUILoginViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(kx::ui::KXSettingsViewModel* settings READ settings NOTIFY settingsChanged)
    Q_PROPERTY(int visiblePage READ visiblePage WRITE setVisiblePage NOTIFY visiblePageChanged)
    Q_PROPERTY(QString licenseUrl READ licenseUrl NOTIFY licenseUrlChanged)

public:
    // The automatic wizard's pages.
    static constexpr int kLicensePage = 1;
    static constexpr int kLoginPage = 2;
    static constexpr int kPasswordPage = 3;
    // The licence agreement the licence page links to: the setting "licenseUrl" of "Common", else
    // this address.
    static constexpr char kLicenseUrlKey[] = "licenseUrl";
    static constexpr char kDefaultLicenseUrl[] = "https://www.kestrix.com/brindle/license-agreement";

    explicit KXUILoginViewModel(QObject* parent = nullptr);
    ~KXUILoginViewModel() override;
    KXUILoginViewModel(const KXUILoginViewModel&) = delete;
    KXUILoginViewModel& operator=(const KXUILoginViewModel&) = delete;

    // The account, the preferences and the licence address.
    void loadSettings(const kx::KXSettings& settings);
    // Writes the account (the password through the keyring when one answers) and the preferences.
    void storeSettings(kx::KXSettings& settings) const;
    // `current` with everything storeSettings would write, the password in its cipher form without
    // keyring: what the settings file would hold, made without touching the keyring, so it can be
    // checked before anything is written.
    kx::KXSettings storedWithoutKeyring(const kx::KXSettings& current) const;
    // Why the settings file could not hold these settings, naming the refused key; "" when it can.
    static QString unstorable(const kx::KXSettings& settings);

    KXSettingsViewModel* settings() const { return settingsModel; }
    int visiblePage() const { return page; }
    QString licenseUrl() const { return license; }
    void setVisiblePage(int value);

signals:
    // Never emitted: the settings model stays the same object.
    void settingsChanged(kx::ui::KXSettingsViewModel* settings);
    void visiblePageChanged(int page);
    void licenseUrlChanged(QString url);

private:
    KXSettingsViewModel* settingsModel = nullptr;  // owned
    int page = kLicensePage;
    QString license = QLatin1String(kDefaultLicenseUrl);
};

}  // namespace kx::ui
