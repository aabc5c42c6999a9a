// The login view model: the page changes it signals, the settings model it owns whatever parent QML
// gave it, and the settings as they would be stored, made and checked without the keyring.
#include "main/qt/Models/KXUILoginViewModel.h"

#include <gtest/gtest.h>

#include <QPointer>
#include <QSignalSpy>

#include <string>

#include "core/src/KXSettings.h"
#include "corelib/crypto/RVCipher.h"
#include "corelib/crypto/RVPassPhrase.h"

namespace {

using kx::ui::KXUILoginViewModel;

TEST(KXUILoginViewModelTest, VisiblePageSignalsOnlyRealChanges) {
    KXUILoginViewModel model;
    QSignalSpy changed(&model, &KXUILoginViewModel::visiblePageChanged);
    // A fresh model already shows kLicensePage, so setting it again is no change and the spy must
    // stay at 0.
    model.setVisiblePage(KXUILoginViewModel::kLicensePage);
    EXPECT_EQ(changed.count(), 0);
    model.setVisiblePage(KXUILoginViewModel::kPasswordPage);
    model.setVisiblePage(KXUILoginViewModel::kPasswordPage);
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.at(0).at(0).toInt(), KXUILoginViewModel::kPasswordPage);
    EXPECT_EQ(model.visiblePage(), KXUILoginViewModel::kPasswordPage);
}

TEST(KXUILoginViewModelTest, SettingsModelGoesWithItEvenWithAnotherParent) {
    QObject qmlItem;
    QPointer<kx::ui::KXSettingsViewModel> settings;
    {
        KXUILoginViewModel model;
        settings = model.settings();
        // A QObject deletes its children, and this call hands that duty to qmlItem, which outlives
        // the block. The settings can therefore only be gone at line's end of the block if the
        // view model deletes them itself, whoever the parent is. The QPointer turns null when that
        // happens.
        settings->setParent(&qmlItem);
    }
    EXPECT_TRUE(settings.isNull());
    EXPECT_TRUE(qmlItem.children().isEmpty());
}

TEST(KXUILoginViewModelTest, StoredWithoutKeyringHoldsTheCipherFormAndKeepsThePassword) {
    KXUILoginViewModel model;
    kx::ui::KXSettingsViewModel* settings = model.settings();
    settings->setEmail(QStringLiteral("alice@example.test"));
    settings->setPassword(QStringLiteral("alice-secret"));
    settings->setServer(QStringLiteral("127.0.0.1:8443"));
    settings->setSyncPath(QStringLiteral("/home/alice/Kestrix/"));
    // Attached after setPassword, so only signals sent while the stored form is made are counted.
    QSignalSpy password(settings, &kx::ui::KXSettingsViewModel::passwordChanged);

    const kx::KXSettings stored = model.storedWithoutKeyring(kx::KXSettings());
    EXPECT_EQ(stored.userName(), "alice@example.test");
    EXPECT_EQ(stored.server(), "https://127.0.0.1:8443");
    EXPECT_EQ(stored.syncPath(), "/home/alice/Kestrix/");
    // The stored field is compared after decryption with the RVPassPhrase key, so the test depends
    // on a readable round trip and not on particular cipher text.
    EXPECT_EQ(rv::crypto::decryptStringAES(stored.userPassEnc(), rv::crypto::RVPassPhrase::get()), "alice-secret");
    EXPECT_EQ(settings->password(), QStringLiteral("alice-secret"));
    EXPECT_EQ(password.count(), 0) << "a page saw the password blanked";
    EXPECT_TRUE(KXUILoginViewModel::unstorable(stored).isEmpty());
}

TEST(KXUILoginViewModelTest, UnstorableNamesTheRefusedKey) {
    KXUILoginViewModel model;
    // The blank at the end is what gets the name refused: the same address without it passes in
    // the test above.
    model.settings()->setEmail(QStringLiteral("alice@example.test "));
    model.settings()->setPassword(QStringLiteral("alice-secret"));
    const QString why = KXUILoginViewModel::unstorable(model.storedWithoutKeyring(kx::KXSettings()));
    EXPECT_NE(why.toStdString().find("Kestrix/userName"), std::string::npos) << why.toStdString();
}

}  // namespace
