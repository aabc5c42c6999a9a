// The settings view model: what it loads and stores (a table of the edge cases), the languages of a
// folder of catalogues, the sync mode's dirty state, and with a real runtime (settings file, journal
// databases) and the real dialogs: the drawer's preferences written through the runtime's guarded
// settings write without the account, and the sync-folder choice and move, answered by clicks.
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <string>
#include <vector>

#include "core/src/KXRuntimeInstance.h"
#include "core/src/KXSettings.h"
#include "corelib/crypto/RVCipher.h"
#include "corelib/crypto/RVPassPhrase.h"
#include "corelib/db/RVDBConnectionFactory.h"
#include "corelib/db/RVDBSQLiteConnector.h"
#include "main/qt/KXUIHelper.h"
#include "main/qt/KXUIMain.h"
#include "main/qt/Models/KXSettingsViewModel.h"
#include "main/src/AppDelegate.h"
#include "tests/main/dialogs/DialogDriver.h"
#include "tests/main/qt/QtTestRun.h"

namespace {

using brindle::test::DialogAct;
using brindle::test::DialogDriver;
using brindle::test::HubUnderTest;
using kx::ui::KXSettingsViewModel;

// Qt Test calls init before and cleanup after every test function and every data row, so each row
// gets new folders, while the hub started in initTestCase serves the whole run. The folder
// chooser, the catalogue folder and the application's runtime are replaced from outside the model,
// so a test that sets one relies on cleanup to put it back.
class KXSettingsViewModelTest : public QObject, private HubUnderTest {
    Q_OBJECT

private:
    // A runtime over a settings file in the temporary folder whose sync folder exists, handed out
    // by the application object.
    void makeRuntime(const QString& syncFolder) {
        runtime = runtimeWithoutModules(settingsPath(), syncFolder);
        QVERIFY(runtime);
    }
    // Built from the current temporary folder at each call, so every row has its own settings file
    // and nothing stored by one test is read by the next.
    QString settingsPath() const { return folder->filePath(QStringLiteral("app/settings.ini")); }
    // A new settings object is made from the file at each call. Tests compare with this rather
    // than with the runtime's own copy, to prove that a write reached the disk.
    kx::KXSettings settingsOnDisk() const { return kx::KXSettings(rv::fs::RVPath(settingsPath().toStdString())); }

    // The folder chooser answers from the list, then cancels.
    static void chooseInTurn(QStringList answers, QStringList* starts = nullptr) {
        // The chooser outlives this call, so it owns the list through a shared pointer. Copies of
        // the lambda then use up the same list, and the lambda need not be mutable to take from
        // it.
        auto left = std::make_shared<QStringList>(std::move(answers));
        // The chooser stays installed until cleanup resets it. The caller's starts list is held by
        // plain pointer and must live as long as the chooser can still be called.
        KXSettingsViewModel::setFolderChooserForTesting([left, starts](const QString&, const QString& start) {
            if (starts != nullptr)
                *starts << start;
            // An empty string stands for a cancelled chooser. With the list {taken}, the first
            // call returns that folder and the second returns the empty string, so a model that
            // asks again is let out of its loop.
            return left->isEmpty() ? QString() : left->takeFirst();
        });
    }

    // The files are created empty, since the rows differ in file names alone. Each QFile closes
    // itself at the end of its turn in the loop.
    void writeCatalogues(const QStringList& names) {
        QDir().mkpath(catalogues->path());
        for (const QString& name : names) {
            QFile file(catalogues->filePath(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        KXSettingsViewModel::setCatalogueFolderForTesting(catalogues->path() + "/");
    }

    // The engine is fetched through a lambda because this member is initialised before
    // initTestCase has started the hub; reading the hub here directly would be too early.
    DialogDriver driver{[this] { return hub->getQmlEngine(); }};
    // Held by pointer so that init can put a new folder in place of the last one; QTemporaryDir
    // removes its folder from the disk when it is destroyed.
    std::unique_ptr<QTemporaryDir> folder;
    std::unique_ptr<QTemporaryDir> catalogues;
    // Declared after the folders, so it is destroyed before them: the runtime lets go of its
    // settings file and databases before their folder is deleted.
    rv::RVAutoPtr<kx::KXRuntimeInstance> runtime;

private slots:
    void initTestCase() {
        // Registered once for the whole run, before a test makes a runtime that opens its journal
        // databases.
        rv::db::RVDBConnectionFactory::instance().add(new rv::db::RVDBSQLiteConnector);
        startHub();
    }
    void cleanupTestCase() {
        stopHub();
    }
    void init() {
        folder = std::make_unique<QTemporaryDir>();
        catalogues = std::make_unique<QTemporaryDir>();
        // A failed check in init makes Qt Test skip the test function, so no test runs without its
        // folders.
        QVERIFY(folder->isValid() && catalogues->isValid());
    }
    // Runs after a failed test too, so a chooser or catalogue folder set by one test cannot answer
    // for the next.
    void cleanup() {
        KXSettingsViewModel::setFolderChooserForTesting(nullptr);
        KXSettingsViewModel::setCatalogueFolderForTesting(QString());
        // The application gives up the runtime before the test drops its own pointer, so it does
        // not go on handing out a runtime the test has finished with. Both happen before the next
        // init replaces the folder beneath it.
        application->setRuntimeForTesting(nullptr);
        runtime = nullptr;
    }

    // Codes and names are parallel lists: the entry at one index of each describes the same
    // language.
    void languages_data() {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QStringList>("codes");
        QTest::addColumn<QStringList>("names");
        // The suffixes cn and kr become the codes zh and ko. The file kxbrl_ko.qm adds no entry of
        // its own, so ko is expected once although two files could claim it.
        QTest::newRow("catalogue names to codes, kr to ko, ko not offered")
            << QStringList{"kxbrl_kr.qm", "kxbrl_cn.qm", "kxbrl_ko.qm", "kxbrl_de.qm"}
            << QStringList{"zh", "de", "ko"} << QStringList{"Chinese", "German", "Korean"};
        // The files are given with jp first and the result has da first, so the order does not
        // follow the order in which they were created.
        QTest::newRow("dk and jp") << QStringList{"kxbrl_jp.qm", "kxbrl_dk.qm"} << QStringList{"da", "ja"}
                                   << QStringList{"Danish", "Japanese"};
        // The code is everything after the first underscore, so kxbrl_pt_BR.qm gives pt_BR, not
        // BR. The shown name is the language without its region.
        QTest::newRow("two underscores") << QStringList{"kxbrl_pt_BR.qm"} << QStringList{"pt_BR"}
                                         << QStringList{"Portuguese"};
        // Capitals sort before small letters in a plain comparison, which would put KXBRL_fr.qm
        // ahead of kxbrl_en.qm; the expected order has en first.
        QTest::newRow("name order without letter case")
            << QStringList{"KXBRL_fr.qm", "kxbrl_en.qm"} << QStringList{"en", "fr"} << QStringList{"English", "French"};
        // The first name has no underscore and the other two do not end in .qm, so each fails one
        // half of the pattern and the list stays empty.
        QTest::newRow("only *_*.qm files") << QStringList{"kxbrl.qm", "kxbrl_de.ts", "readme_de.txt"} << QStringList{}
                                           << QStringList{};
        QTest::newRow("none at all") << QStringList{} << QStringList{} << QStringList{};
    }
    void languages() {
        QFETCH(QStringList, files);
        QFETCH(QStringList, codes);
        QFETCH(QStringList, names);
        // The catalogues are in place before the model exists, so the test holds whether the model
        // reads the folder when it is made or when it is first asked.
        writeCatalogues(files);
        KXSettingsViewModel model;
        QCOMPARE(model.languagesCodes(), codes);
        QCOMPARE(model.languages(), names);
        // Nothing selected yet: the default language.
        QCOMPARE(model.selectedLanguageCode(), QStringLiteral("en"));
        // The last entry is chosen because its index differs from 0 in the longer rows, which a
        // selection stuck at the first entry would not pass.
        if (!codes.isEmpty()) {
            model.setLanguageImpl(codes.last());
            QCOMPARE(model.selectedLanguage(), codes.size() - 1);
            QCOMPARE(model.selectedLanguageCode(), codes.last());
        }
        // An unknown code leaves the selection as it was. In the first row index 2 (ko) stays
        // selected; with no catalogues there was no selection, and the index stays -1.
        model.setLanguageImpl(QStringLiteral("xx"));
        QCOMPARE(model.selectedLanguage(), codes.isEmpty() ? -1 : codes.size() - 1);
    }

    // What a store writes for the values the user gave.
    void store_data() {
        // The first two columns are what the user enters, the other four what must come out. The
        // drive "-" means no drive: it is stored as not mounted with an empty mount point.
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("drive");
        QTest::addColumn<QString>("storedServer");
        QTest::addColumn<bool>("mounted");
        QTest::addColumn<QString>("mountPoint");
        QTest::addColumn<QStringList>("drives");
        QTest::newRow("bare host") << "files.example.org" << "-" << "https://files.example.org" << false << ""
                                   << QStringList{"-"};
        QTest::newRow("host and port") << "files.example.org:8443" << "-" << "https://files.example.org:8443" << false
                                       << "" << QStringList{"-"};
        // Port 443 is the default of https, so it is dropped together with the closing slash. In
        // the row above, 8443 is not the default and is kept.
        QTest::newRow("https with its usual port") << "https://files.example.org:443/" << "-"
                                                   << "https://files.example.org" << false << "" << QStringList{"-"};
        // A scheme the user typed is kept; https is put in front only where none was given.
        QTest::newRow("plain http with a port") << "http://files.example.org:8080" << "-"
                                                << "http://files.example.org:8080" << false << "" << QStringList{"-"};
        QTest::newRow("empty server") << "" << "-" << "" << false << "" << QStringList{"-"};
        // Choosing a drive that is not in the list adds it after "-", so the selection can still
        // be shown.
        QTest::newRow("a drive the system does not list") << "files.example.org" << "/media/usb"
                                                          << "https://files.example.org" << true << "/media/usb"
                                                          << QStringList{"-", "/media/usb"};
    }
    void store() {
        QFETCH(QString, server);
        QFETCH(QString, drive);
        QFETCH(QString, storedServer);
        QFETCH(bool, mounted);
        QFETCH(QString, mountPoint);
        QFETCH(QStringList, drives);
        KXSettingsViewModel model;
        model.setServer(server);
        model.setSelectedDrive(drive);
        QCOMPARE(model.drives(), drives);
        kx::KXSettings settings;
        // The settings start with another mount point, so the rows with drive "-" prove that
        // storing clears an old value and not merely that it was empty from the start.
        settings.setMountPoint("/somewhere/else");
        model.storeSettings(settings);
        QCOMPARE(QString::fromStdString(settings.server()), storedServer);
        QCOMPARE(settings.shouldMountDir(), mounted);
        QCOMPARE(QString::fromStdString(settings.mountPoint()), mountPoint);
    }

    // Default-constructed settings hold no stored values, so each result here is the fallback: the
    // licence is not agreed to, while notifications and start-up are on.
    void loadGivesDefaultsForMissingValues() {
        KXSettingsViewModel model;
        model.loadSettings(kx::KXSettings());
        QCOMPARE(model.liceseAgree(), false);
        QCOMPARE(model.notificationsEnabled(), true);
        QCOMPARE(model.startupEnabled(), true);
        QCOMPARE(model.selectedDrive(), QStringLiteral("-"));
        QCOMPARE(model.drives(), QStringList{"-"});
        QCOMPARE(model.syncMode(), KXSettingsViewModel::KXSyncModeOwner);
        QCOMPARE(model.syncModeDirty(), false);
    }

    // Dirty means that the mode or the folder list differs from what was loaded. The spy counts
    // the changes of that state: choosing All gives the first, going back to Owner the second, and
    // the folder list the third.
    void syncModeDirtyState() {
        KXSettingsViewModel model;
        QSignalSpy dirty(&model, &KXSettingsViewModel::syncModeDirtyChanged);
        model.setSyncMode(KXSettingsViewModel::KXSyncModeAll);
        QCOMPARE(model.syncModeDirty(), true);
        model.setSyncMode(KXSettingsViewModel::KXSyncModeOwner);
        QCOMPARE(model.syncModeDirty(), false);
        QCOMPARE(dirty.count(), 2);
        // The same mode again still looks at the folder lists.
        model.initBlacklist({rv::fs::RVPath("Photos/"), rv::fs::RVPath("Shared/Team/")});
        // The trailing slash of each folder is gone in the pending list, and the order given is
        // kept.
        QCOMPARE(model.pendingBlacklist(), (QStringList{"Photos", "Shared/Team"}));
        // The mode equals the current one, so the state can turn dirty only through the two
        // pending folders. A setter that returned early on an equal mode would miss them.
        model.setSyncMode(KXSettingsViewModel::KXSyncModeOwner);
        QCOMPARE(model.syncModeDirty(), true);
        QCOMPARE(dirty.count(), 3);
        // Reverting drops the pending folders as well as the mode; a list left behind would make
        // the model dirty at the next check.
        model.revertSyncMode();
        QCOMPARE(model.syncModeDirty(), false);
        QCOMPARE(model.pendingBlacklist(), QStringList{});
    }

    void sameFoldersInAnotherOrderAreDifferent() {
        kx::KXSettings settings;
        // The stored number 2 is read as the custom mode, checked below before the folders come
        // into play.
        settings.setValue(kx::KXSettings::kProduct, "syncMode", int64_t{2});
        KXSettingsViewModel model;
        model.loadSettings(settings);
        QCOMPARE(model.syncMode(), KXSettingsViewModel::KXSyncModeCustom);
        model.initBlacklist({rv::fs::RVPath("b/"), rv::fs::RVPath("a/")});
        // The check is called directly and the mode is still the loaded one, so the folder list
        // alone makes the state dirty.
        model.checkSyncStateDirty();
        QCOMPARE(model.syncModeDirty(), true);
    }

    void passwordEncodedIsTheCipherForm() {
        KXSettingsViewModel model;
        // Without a password the result is empty, not the cipher form of an empty string.
        QCOMPARE(model.passwordEncoded(), QString());
        model.setPassword(QStringLiteral("secret password"));
        // Read back by the cipher alone: nothing of it went to a keyring.
        QCOMPARE(rv::crypto::decryptStringAES(model.passwordEncoded().toStdString(), rv::crypto::RVPassPhrase::get()),
                 std::string("secret password"));
    }

    // The drawer: no account in the model, and a preference change keeps the account and what
    // another writer (a pause) stored since the drawer was loaded.
    void preferencesLeaveTheAccountAndOtherWrites() {
        makeRuntime(folder->filePath(QStringLiteral("sync/Kestrix")));
        // Taken from the disk before the model touches anything, as the reference for the account
        // fields compared at the end.
        const kx::KXSettings before = settingsOnDisk();
        KXSettingsViewModel model;
        // The account fields stay empty in the model, so writing the whole model back would blank
        // the stored account. That is why the change below goes through preferenceChanges.
        model.loadPreferences(runtime->getSettings());
        QCOMPARE(model.email(), QString());
        QCOMPARE(model.password(), QString());
        QCOMPARE(model.server(), QString());
        // Stored after the model was loaded, so the model knows nothing of it. It survives only if
        // the model's write is limited to its own preferences.
        QVERIFY(runtime->changeSettings({{kx::KXSettings::kCommon, "paused", true}}));
        model.setNotificationsEnabled(false);
        QVERIFY(runtime->changeSettings(model.preferenceChanges()));
        const kx::KXSettings after = settingsOnDisk();
        // The fallback passed here is true, so the value false must have come from the file.
        QCOMPARE(after.getValue(kx::KXSettings::kCommon, "notifications", true), false);
        QCOMPARE(after.isRuntimePaused(), true);
        QCOMPARE(after.userName(), before.userName());
        QCOMPARE(after.userPassEnc(), before.userPassEnc());
        QCOMPARE(after.userPass(), std::string("secret password"));
        QCOMPARE(after.server(), before.server());
        QCOMPARE(after.syncPath(), before.syncPath());
    }

    // The settings file cannot hold a path with a line break: refused before anything moves.
    void moveRefusedWhereTheSettingsCannotNameTheFolder() {
        const QString old = folder->filePath(QStringLiteral("sync/Kestrix"));
        makeRuntime(old);
        const QString place = folder->filePath(QStringLiteral("new\nplace"));
        // The folder really exists, so the refusal cannot be put down to a missing destination.
        QVERIFY(QDir().mkpath(place));
        KXSettingsViewModel model;
        model.loadPreferences(runtime->getSettings());
        const QString shownBefore = model.syncPath();
        chooseInTurn({place});
        QString title;
        QString text;
        // The first function reads the window and the second answers it. Both must be handed over
        // before onDirectoryMove, which waits for the dialog's answer before it returns.
        driver.whenShown(
            [&](QQuickWindow* window) {
                title = window->title();
                text = window->property("text").toString();
            },
            [](QQuickWindow* window) { DialogDriver::act(window, DialogAct::Primary); });
        model.onDirectoryMove();
        QCOMPARE(title, QStringLiteral("Move error"));
        // The message names the settings key that could not be written, so the user is told about
        // the path and not about a failed copy.
        QVERIFY2(text.startsWith("Error during move: ") && text.contains("General/syncPath"), qPrintable(text));
        // The old folder is still there, nothing was created at the new place, and the model, the
        // file and the runtime keep the old path.
        QVERIFY(QFileInfo(old).isDir());
        QVERIFY(!QFileInfo::exists(place + "/Kestrix"));
        QCOMPARE(model.syncPath(), shownBefore);
        QCOMPARE(settingsOnDisk().syncPath(), runtime->getSettings().syncPath());
    }

    // The drawer refuses a place that already has a "Kestrix" folder and asks again; cancelling
    // then moves nothing.
    void drawerRefusesAnExistingFolderAndAsksAgain() {
        makeRuntime(folder->filePath(QStringLiteral("sync/Kestrix")));
        const QString taken = folder->filePath(QStringLiteral("taken"));
        QVERIFY(QDir().mkpath(taken + "/Kestrix"));
        KXSettingsViewModel model;
        model.loadPreferences(runtime->getSettings());
        const QString before = model.syncPath();
        QStringList starts;
        // The list holds one answer, so the chooser's second call is the cancel that ends the
        // move.
        chooseInTurn({taken}, &starts);
        QString text;
        QString secondButton;
        driver.whenShown(
            [&](QQuickWindow* window) {
                text = window->property("text").toString();
                secondButton = DialogDriver::buttonText(window, "secondaryButton");
            },
            [](QQuickWindow* window) { DialogDriver::act(window, DialogAct::Primary); });
        model.onDirectoryMove();
        QCOMPARE(text, QStringLiteral("Selected directory contains folder \"Kestrix\", please select another directory"));
        // A hidden second button means the drawer offers no renaming, unlike the wizard, where the
        // second button picks another place.
        QCOMPARE(secondButton, QStringLiteral("<hidden>"));
        // The chooser came again, now in the folder just chosen, and was cancelled.
        QCOMPARE(starts.size(), 2);
        QCOMPARE(starts.at(1), taken);
        QCOMPARE(model.syncPath(), before);
        QVERIFY(QFileInfo(taken + "/Kestrix").isDir());
        QCOMPARE(settingsOnDisk().syncPath(), before.toStdString());
    }

    // The wizard offers to rename the existing folder aside.
    void wizardRenamesTheOldFolder() {
        const QString place = folder->filePath(QStringLiteral("place"));
        QVERIFY(QDir().mkpath(place + "/Kestrix"));
        // With the first spare name taken as well, the old folder has to go to "Kestrix (Old)
        // (1)"; neither existing folder may be overwritten or merged.
        QVERIFY(QDir().mkpath(place + "/Kestrix (Old)"));
        KXSettingsViewModel model;
        chooseInTurn({place});
        QStringList buttons;
        driver.whenShown(
            [&](QQuickWindow* window) {
                buttons << DialogDriver::buttonText(window, "primaryButton")
                        << DialogDriver::buttonText(window, "secondaryButton");
            },
            [](QQuickWindow* window) { DialogDriver::act(window, DialogAct::Primary); });
        QVERIFY(model.onDirectorySelect(true));
        QCOMPARE(buttons, (QStringList{"Rename old", "Select destination"}));
        // The model names the new folder with a closing slash, although the next check shows that
        // it does not exist yet: choosing a place renames the old folder and creates nothing.
        QCOMPARE(model.syncPath(), place + "/Kestrix/");
        QVERIFY(!QFileInfo::exists(place + "/Kestrix"));
        QVERIFY(QFileInfo(place + "/Kestrix (Old) (1)").isDir());
    }

    // Offline the folder dialog does not open: the user is told why, and neither the model nor the
    // server is asked for anything.
    void offlineRefusesTheFolderDialog() {
        kx::ui::KXUIHelper::getInstance()->setInternetConnected(false);
        KXSettingsViewModel model;
        QString title;
        QString text;
        driver.whenShown(
            [&](QQuickWindow* window) {
                title = window->title();
                text = window->property("text").toString();
            },
            [](QQuickWindow* window) { DialogDriver::act(window, DialogAct::Primary); });
        model.openDirectorySelectDialog();
        QCOMPARE(title, QStringLiteral("No internet connection"));
        QCOMPARE(text, QStringLiteral("This property can be changed only when internet connection is available"));
        // All three must be untouched: a selector, a dialog or a loading flag would mean that the
        // opening had begun before the connection was checked.
        QVERIFY(model.directorySelector() == nullptr);
        QVERIFY(model.directoryDialog() == nullptr);
        QVERIFY(!model.folderTreeLoading());
    }

    void choosingTheSameFolderAgainEndsTheChoice() {
        const QString place = folder->filePath(QStringLiteral("place"));
        QVERIFY(QDir().mkpath(place + "/Kestrix"));
        KXSettingsViewModel model;
        // The second button asks for another destination, and the chooser gives the same one. That
        // must end the choice with false instead of putting the same question again, and the
        // folder is left under its own name.
        chooseInTurn({place, place});
        driver.whenShown(DialogAct::Secondary);
        QVERIFY(!model.onDirectorySelect(true));
        QCOMPARE(model.syncPath(), QString());
        QVERIFY(QFileInfo(place + "/Kestrix").isDir());
    }
};

}  // namespace

// The .moc include below is needed because the Q_OBJECT class is defined in a .cpp file; without
// it the meta-object through which Qt Test finds the slots would not be linked.
BRINDLE_QT_TEST(KXSettingsViewModelTest)

#include "tst_KXSettingsViewModel.moc"
