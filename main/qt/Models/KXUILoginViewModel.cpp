/*
 * Puts one settings model behind the login wizard and keeps only the licence address and the page
 * number itself. Loading and storing are handed to that model. For a check before saving,
 * storedWithoutKeyring builds a complete copy of the settings and unstorable tries to serialize
 * such an object.
 */
#include "main/qt/Models/KXUILoginViewModel.h"

#include <exception>

#include <QSignalBlocker>

#include "corelib/RVException.h"

namespace kx::ui {

namespace {

constexpr char kUserPass[] = "userPass";

}  // namespace

KXUILoginViewModel::KXUILoginViewModel(QObject* parent)
    : QObject(parent), settingsModel(new KXSettingsViewModel) {}

KXUILoginViewModel::~KXUILoginViewModel() {
    // QML may have made it a child of one of its items: taken back first, so it goes exactly once.
    settingsModel->setParent(nullptr);
    delete settingsModel;
    settingsModel = nullptr;
}

void KXUILoginViewModel::loadSettings(const kx::KXSettings& settings) {
    settingsModel->loadSettings(settings);
    const QString url = QString::fromStdString(
        settings.getValue(kx::KXSettings::kCommon, kLicenseUrlKey, std::string(kDefaultLicenseUrl)));
    if (url != license) {
        license = url;
        emit licenseUrlChanged(url);
    }
}

void KXUILoginViewModel::storeSettings(kx::KXSettings& settings) const { settingsModel->storeSettings(settings); }

// Const, yet it briefly changes the shared model through its pointer.
kx::KXSettings KXUILoginViewModel::storedWithoutKeyring(const kx::KXSettings& current) const {
    kx::KXSettings stored = current;
    const QString password = settingsModel->password();
    {
        // An empty password is stored as "" without asking the keyring; no page sees the blank.
        const QSignalBlocker quiet(settingsModel);
        // storeSettings takes the password from the model, so it is blanked there and put back on
        // both the normal and the throwing path; otherwise the user's entry would be lost.
        settingsModel->setPassword(QString());
        try {
            settingsModel->storeSettings(stored);
        } catch (...) {
            settingsModel->setPassword(password);
            throw;
        }
        // Must precede passwordEncoded below, which would otherwise encode the blank.
        settingsModel->setPassword(password);
    }
    // Written last, so the cipher form replaces the empty password stored above.
    stored.setValue(kx::KXSettings::kProduct, kUserPass, settingsModel->passwordEncoded().toStdString());
    return stored;
}

QString KXUILoginViewModel::unstorable(const kx::KXSettings& settings) {
    try {
        // The text is dropped; only whether serializing throws matters.
        static_cast<void>(settings.serializedText());
    } catch (const rv::RVException& e) {
        return QString::fromStdString(e.what());
    }
    return QString();
}

void KXUILoginViewModel::setVisiblePage(int value) {
    if (page == value)
        return;
    page = value;
    emit visiblePageChanged(value);
}

}  // namespace kx::ui
