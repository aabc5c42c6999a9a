// The settings drawer as a person uses it: the real QML over a real settings model, in a window of
// the main window's inner size, clicked where a person clicks. Its sections open one at a time, the
// switches and the language list follow the model both ways, "Apply" shows only while the sync mode
// is changed and its question applies or reverts as answered, the panel keeps its clicks from the
// window below, every text follows a language switch, and the password is nowhere in it.
#include <QGuiApplication>
#include <QMetaProperty>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlExpression>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTranslator>
#include <QtTest>

#include <memory>

#include "core/src/KXSettings.h"
#include "main/qt/KXResources.h"
#include "main/qt/KXUIHelper.h"
#include "main/qt/KXUISystemTrayWidget.h"
#include "main/qt/Models/KXSettingsViewModel.h"
#include "main/qt/Models/KXUIWidgetModel.h"
#include "tests/main/dialogs/DialogDriver.h"
#include "tests/main/qt/QtTestRun.h"

namespace {

using brindle::test::DialogAct;
using brindle::test::DialogDriver;
using kx::ui::KXSettingsViewModel;
using kx::ui::KXUIHelper;
using kx::ui::KXUIWidgetModel;

// Far beyond what a loaded machine needs for a 400 ms animation or to show a window.
constexpr int kDeadlineMs = 60000;
constexpr char kPassword[] = "drawer secret 7f3a";

// The settings model with the two calls of the sync-mode half recorded: applying for real needs a
// running runtime, and the folder dialog a server; what the drawer decides is what is checked here.
class RecordingSettings : public KXSettingsViewModel {
    Q_OBJECT

public:
    using KXSettingsViewModel::KXSettingsViewModel;
    Q_INVOKABLE void applySyncMode() { ++applied; }
    Q_INVOKABLE void openDirectorySelectDialog() { ++dialogsOpened; }

    int applied = 0;
    int dialogsOpened = 0;
};

// What the drawer reads of the main window's model.
class MainWindowModelSeam : public QObject {
    Q_OBJECT
    Q_PROPERTY(kx::ui::KXSettingsViewModel* settings READ settings CONSTANT)
    Q_PROPERTY(int syncState READ syncState NOTIFY syncStateChanged)
    Q_PROPERTY(QString syncProgressText READ syncProgressText CONSTANT)
    Q_PROPERTY(QString syncTimeText READ syncTimeText CONSTANT)

public:
    explicit MainWindowModelSeam(KXSettingsViewModel* settings) : model(settings) {}
    KXSettingsViewModel* settings() const { return model; }
    int syncState() const { return state; }
    QString syncProgressText() const { return QStringLiteral("Synced"); }
    QString syncTimeText() const { return QStringLiteral("Today 10:15"); }

signals:
    void syncStateChanged();

private:
    KXSettingsViewModel* model;
    int state = KXUIWidgetModel::Synced;
};

// Every text of one context wrapped in guillemets: a text that is not translated again after the
// language switch still shows without them.
class MarkingTranslator : public QTranslator {
public:
    QString translate(const char* context, const char* sourceText, const char* = nullptr, int = -1) const override {
        if (QLatin1String(context) != QLatin1String("KXSettingsDrawer"))
            return QString();
        return QStringLiteral("«%1»").arg(QString::fromUtf8(sourceText));
    }
    bool isEmpty() const override { return false; }
};

// The drawer below the main window's title bar and progress bar (43 px), over a mouse area that
// counts what reaches the window below.
constexpr char kHost[] = R"(
import QtQuick 2.15
import QtQuick.Window 2.15
import "components"

Window {
    width: 720
    height: 538
    property int folderChoices: 0
    property alias drawer: drawer

    MouseArea {
        objectName: "windowBelow"
        property int clicks: 0
        property int wheels: 0
        anchors.fill: parent
        onClicked: clicks++
        onWheel: wheels++
    }
    KXSettingsDrawer {
        id: drawer
        anchors.fill: parent
        anchors.topMargin: 43
        directorySelectCallback: function() { folderChoices++ }
    }
}
)";

const char* const kSections[] = {"languageSection", "storageSection", "syncModeSection",
                                 "notificationsSection", "startupSection", "aboutSection"};

class KXSettingsDrawerTest : public QObject {
    Q_OBJECT

private:
    QQuickItem* item(const char* name) const {
        auto* found = window->findChild<QQuickItem*>(QLatin1String(name));
        if (found == nullptr)
            qWarning("no item %s in the drawer", name);
        return found;
    }
    QQuickItem* drawer() const { return window->property("drawer").value<QQuickItem*>(); }

    // A click where a person would click: the item's centre, or a point inside it.
    void click(QQuickItem* target, QPointF at = QPointF(-1, -1)) {
        QVERIFY(target != nullptr);
        if (at.x() < 0)
            at = QPointF(target->width() / 2, target->height() / 2);
        const QPoint scene = target->mapToScene(at).toPoint();
        QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, scene);
    }

    // Until the panel and every section have stopped moving and the sections stand end to end: a
    // fault shows at once, not only at the deadline, which holds for a loaded machine. The column
    // places its sections only before the next frame, which on a loaded machine comes well after
    // the animations end; until then a section stands where it was, over the one that grew, and a
    // click meant for the one below lands on it.
    [[nodiscard]] bool settle() const {
        return QTest::qWaitFor(
            [this] {
                if (drawer()->property("moving").toBool())
                    return false;
                qreal top = 0;
                for (const char* name : kSections) {
                    const QQuickItem* section = item(name);
                    if (section->property("moving").toBool() || section->y() != top)
                        return false;
                    top += section->height();
                }
                return true;
            },
            kDeadlineMs);
    }
    void openDrawer() {
        QVERIFY(QMetaObject::invokeMethod(drawer(), "show"));
        QVERIFY(settle());
        QCOMPARE(item("drawerPanel")->width(), 330.0);
    }
    void expand(const char* section) {
        QQuickItem* target = item(section);
        QVERIFY(target != nullptr);
        if (!target->property("expanded").toBool())
            click(target->findChild<QQuickItem*>(QStringLiteral("sectionHeader")));
        QVERIFY(settle());
        QVERIFY2(target->property("expanded").toBool(), section);
    }

    // The question the drawer put up, found among the application's windows.
    QQuickWindow* shownQuestion() const {
        for (QWindow* shown : QGuiApplication::topLevelWindows()) {
            auto* candidate = qobject_cast<QQuickWindow*>(shown);
            if (candidate != nullptr && candidate != window && candidate->isVisible() &&
                candidate->findChild<QQuickItem*>(QStringLiteral("primaryButton")) != nullptr)
                return candidate;
        }
        return nullptr;
    }

    // Every text the drawer's items hold, in every property that is text.
    QStringList heldTexts() const {
        QStringList texts;
        QList<QObject*> objects = drawer()->findChildren<QObject*>();
        objects << drawer();
        for (QObject* object : objects) {
            const QMetaObject* meta = object->metaObject();
            for (int i = 0; i < meta->propertyCount(); ++i) {
                if (meta->property(i).userType() == QMetaType::QString)
                    texts << meta->property(i).read(object).toString();
            }
        }
        return texts;
    }

    std::unique_ptr<QTemporaryDir> folder;
    std::unique_ptr<RecordingSettings> settings;
    std::unique_ptr<MainWindowModelSeam> mainModel;
    std::unique_ptr<QQmlEngine> engine;
    std::unique_ptr<QObject> root;
    QQuickWindow* window = nullptr;

private slots:
    void initTestCase() {
        kx::ui::initResources();
        kx::ui::KXUISystemTrayWidget::registerQmlTypes();
        qmlRegisterType<KXSettingsViewModel>("Kestrix.Models", 1, 0, "KXSettingsViewModel");
    }

    // Settings as the main window loads them: the preferences of a file that also holds an
    // account, sync mode "Only my data".
    void init() {
        folder = std::make_unique<QTemporaryDir>();
        QVERIFY(folder->isValid());
        kx::KXSettings stored(rv::fs::RVPath(folder->filePath(QStringLiteral("settings.ini")).toStdString()));
        stored.setUserName("alice@example.org");
        stored.setUserPass(kPassword);
        stored.setServer("https://files.example.org:8443");
        stored.setSyncPath(folder->filePath(QStringLiteral("Kestrix/")).toStdString());
        stored.setValue(kx::KXSettings::kCommon, "notifications", false);
        stored.setValue(kx::KXSettings::kCommon, "startup", true);
        stored.setValue(kx::KXSettings::kProduct, "syncMode", int64_t{KXSettingsViewModel::KXSyncModeOwner});
        settings = std::make_unique<RecordingSettings>();
        settings->loadPreferences(stored);
        mainModel = std::make_unique<MainWindowModelSeam>(settings.get());
        KXUIHelper::getInstance()->profile()->setEmail(QStringLiteral("alice@example.org"));

        engine = std::make_unique<QQmlEngine>();
        engine->rootContext()->setContextProperty(QStringLiteral("KXUIHelper"), KXUIHelper::getInstance());
        engine->rootContext()->setContextProperty(QStringLiteral("viewModel"), mainModel.get());
        QQmlComponent component(engine.get());
        component.setData(kHost, QUrl(QStringLiteral("qrc:/qml/DrawerHost.qml")));
        root.reset(component.create());
        window = qobject_cast<QQuickWindow*>(root.get());
        QVERIFY2(window != nullptr, qPrintable(component.errorString()));
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window, kDeadlineMs));
    }
    void cleanup() {
        if (QQuickWindow* question = shownQuestion())
            question->close();
        root.reset();
        engine.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        mainModel.reset();
        settings.reset();
        folder.reset();
    }
    void cleanupTestCase() { KXUIHelper::destroyInstance(); }

    // Hidden at start; a click left of the open panel closes it, and neither that click nor the
    // clicks and the wheel on the panel reach the window below.
    void panelOpensClosesAndKeepsItsInput() {
        QVERIFY(!drawer()->isVisible());
        openDrawer();
        QQuickItem* below = item("windowBelow");
        QQuickItem* panel = item("drawerPanel");
        click(panel, QPointF(165, 130));
        const QPoint onPanel = panel->mapToScene(QPointF(165, 300)).toPoint();
        QWheelEvent wheel(onPanel, window->mapToGlobal(onPanel), QPoint(), QPoint(0, -120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(window, &wheel);
        QCOMPARE(below->property("clicks").toInt(), 0);
        QCOMPARE(below->property("wheels").toInt(), 0);
        QVERIFY(drawer()->isVisible());

        click(item("drawerOutside"));
        QVERIFY(settle());
        QVERIFY(!drawer()->isVisible());
        QCOMPARE(panel->width(), 0.0);
        QCOMPARE(below->property("clicks").toInt(), 0);
    }

    // A section opens to its content's height with its arrow turned up, and the one open before
    // closes; a second click on its header closes it.
    void sectionsOpenOneAtATime_data() {
        QTest::addColumn<QString>("section");
        QTest::addColumn<int>("contentHeight");
        const int heights[] = {70, 100, 175, 91, 100, 68};
        for (int i = 0; i < 6; ++i)
            QTest::newRow(kSections[i]) << QString::fromLatin1(kSections[i]) << heights[i];
    }
    void sectionsOpenOneAtATime() {
        QFETCH(QString, section);
        QFETCH(int, contentHeight);
        openDrawer();
        const char* other = section == QLatin1String("aboutSection") ? "languageSection" : "aboutSection";
        expand(other);
        expand(section.toLatin1().constData());
        QQuickItem* opened = item(section.toLatin1().constData());
        QCOMPARE(opened->height(), 40.0 + contentHeight);
        QVERIFY(opened->findChild<QQuickItem*>(QStringLiteral("sectionArrow"))
                    ->property("source").toString().contains(QLatin1String("_up")));
        for (const char* name : kSections) {
            if (section == QLatin1String(name))
                continue;
            QQuickItem* closed = item(name);
            QVERIFY2(closed->height() == 40.0 && !closed->property("expanded").toBool(), name);
            QVERIFY(closed->findChild<QQuickItem*>(QStringLiteral("sectionArrow"))
                        ->property("source").toString().contains(QLatin1String("_down")));
        }
        click(opened->findChild<QQuickItem*>(QStringLiteral("sectionHeader")));
        QVERIFY(!opened->property("expanded").toBool());
        QVERIFY(settle());
        QCOMPARE(opened->height(), 40.0);
    }

    // "Apply" waits for a changed sync mode, stands beside the radio button checked last, and its
    // question applies on yes; no, Escape or closing the question puts the saved mode back.
    void applyAsksAndAppliesOrReverts_data() {
        QTest::addColumn<DialogAct>("answer");
        QTest::addColumn<bool>("closeWithoutButton");
        QTest::addColumn<bool>("applies");
        QTest::newRow("yes applies") << DialogAct::Primary << false << true;
        QTest::newRow("no reverts") << DialogAct::Secondary << false << false;
        QTest::newRow("Escape reverts") << DialogAct::Escape << false << false;
        QTest::newRow("closed without a button reverts") << DialogAct::Primary << true << false;
    }
    void applyAsksAndAppliesOrReverts() {
        QFETCH(DialogAct, answer);
        QFETCH(bool, closeWithoutButton);
        QFETCH(bool, applies);
        openDrawer();
        expand("syncModeSection");
        QQuickItem* apply = item("applySyncModeButton");
        QQuickItem* owner = item("modeOwner");
        QQuickItem* custom = item("modeCustom");
        QVERIFY(owner->property("checked").toBool());
        QVERIFY(!apply->isVisible());

        click(custom);
        QCOMPARE(settings->syncMode(), KXSettingsViewModel::KXSyncModeCustom);
        QVERIFY(settings->syncModeDirty());
        QVERIFY(apply->isVisible());
        QCOMPARE(apply->mapToScene(QPointF(0, apply->height() / 2)).y(),
                 custom->mapToScene(QPointF(0, custom->height() / 2)).y());

        click(apply);
        QQuickWindow* question = nullptr;
        QVERIFY(QTest::qWaitFor(
            [&] { return (question = shownQuestion()) != nullptr && question->isExposed(); }, kDeadlineMs));
        QCOMPARE(question->title(), QStringLiteral("Change synchronized folders"));
        QVERIFY(question->property("text").toString().startsWith(
            QLatin1String("Do you really want to change the synchronized folders?\n")));
        if (closeWithoutButton)
            question->close();
        else
            DialogDriver::act(question, answer);
        QVERIFY(QTest::qWaitFor([this] { return shownQuestion() == nullptr; }, kDeadlineMs));

        QCOMPARE(settings->applied, applies ? 1 : 0);
        if (applies) {
            QCOMPARE(settings->syncMode(), KXSettingsViewModel::KXSyncModeCustom);
            QVERIFY(custom->property("checked").toBool());
        } else {
            QCOMPARE(settings->syncMode(), KXSettingsViewModel::KXSyncModeOwner);
            QVERIFY(!settings->syncModeDirty());
            QVERIFY(owner->property("checked").toBool());
            QVERIFY(!custom->property("checked").toBool());
            QVERIFY(!apply->isVisible());
        }
    }

    // "Choose folders" works only beside its own radio button; "Change Folder" calls the window.
    void folderButtonsCallOut() {
        openDrawer();
        expand("syncModeSection");
        QQuickItem* choose = item("chooseFoldersButton");
        QVERIFY(!choose->isEnabled());
        click(choose);
        QCOMPARE(settings->dialogsOpened, 0);
        click(item("modeCustom"));
        QVERIFY(choose->isEnabled());
        click(choose);
        QCOMPARE(settings->dialogsOpened, 1);

        expand("storageSection");
        QCOMPARE(item("syncPath")->property("text").toString(), settings->syncPath());
        click(item("changeFolderButton"));
        QCOMPARE(window->property("folderChoices").toInt(), 1);
    }

    // A switch shows the model's value, writes the user's click into it, and follows the model
    // again afterwards.
    void switchesFollowTheModelBothWays_data() {
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("switchName");
        QTest::addColumn<QByteArray>("property");
        QTest::newRow("notifications") << "notificationsSection" << "notificationsSwitch"
                                       << QByteArray("notificationsEnabled");
        QTest::newRow("startup") << "startupSection" << "startupSwitch" << QByteArray("startupEnabled");
    }
    void switchesFollowTheModelBothWays() {
        QFETCH(QString, section);
        QFETCH(QString, switchName);
        QFETCH(QByteArray, property);
        openDrawer();
        expand(section.toLatin1().constData());
        QQuickItem* control = item(switchName.toLatin1().constData());
        const bool loaded = settings->property(property.constData()).toBool();
        QCOMPARE(control->property("checked").toBool(), loaded);
        click(control);
        QCOMPARE(settings->property(property.constData()).toBool(), !loaded);
        QVERIFY(settings->setProperty(property.constData(), loaded));
        QCOMPARE(control->property("checked").toBool(), loaded);
        click(control);
        QCOMPARE(settings->property(property.constData()).toBool(), !loaded);
    }

    // The list shows the model's language once filled, and choosing another one selects it in the
    // model.
    void languageListFollowsTheModel() {
        QTemporaryDir catalogues;
        for (const char* name : {"kxbrl_da.qm", "kxbrl_de.qm", "kxbrl_en.qm"}) {
            QFile file(catalogues.filePath(QLatin1String(name)));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        KXSettingsViewModel::setCatalogueFolderForTesting(catalogues.path() + "/");
        settings->setLanguageImpl(QStringLiteral("de"));
        emit settings->languagesChanged();
        openDrawer();
        expand("languageSection");
        QQuickItem* list = item("languageList");
        QCOMPARE(list->property("count").toInt(), 3);
        QCOMPARE(list->property("currentIndex").toInt(), 1);
        QCOMPARE(list->property("displayText").toString(), QStringLiteral("German"));
        list->forceActiveFocus();
        QTest::keyClick(window, Qt::Key_Down);
        QCOMPARE(settings->selectedLanguage(), 2);
        QCOMPARE(settings->selectedLanguageCode(), QStringLiteral("en"));
        settings->setSelectedLanguage(0);
        QCOMPARE(list->property("currentIndex").toInt(), 0);
        KXSettingsViewModel::setCatalogueFolderForTesting(QString());
    }

    // A language switch translates every fixed text of the drawer again.
    void everyTextFollowsALanguageSwitch() {
        openDrawer();
        for (const char* section : kSections)
            expand(section);
        MarkingTranslator translator;
        QVERIFY(QCoreApplication::installTranslator(&translator));
        emit KXUIHelper::getInstance()->forceTrChanged();
        const QStringList texts = heldTexts();
        QCoreApplication::removeTranslator(&translator);
        emit KXUIHelper::getInstance()->forceTrChanged();
        const char* const fixed[] = {"Preferences", "Language", "Select the application language.",
                                     "Storage Folder", "Select folder for storing Brindle files.", "Change Folder",
                                     "Choose What to Sync", "Group shared data", "All Group shared data",
                                     "Choose folders", "Only my data", "Apply", "Notifications",
                                     "Do you want to see notifications of synchronization progress?",
                                     "Send Notifications", "Run on Startup",
                                     "Do you want to run the app when operating system starts?",
                                     "Run on System Startup", "About"};
        for (const char* text : fixed) {
            const QString source = QString::fromUtf8(text);
            QVERIFY2(texts.contains(QStringLiteral("«%1»").arg(source)), text);
            QVERIFY2(!texts.contains(source), text);
        }
        QVERIFY(texts.contains(QStringLiteral("«Version %1 (%2)»")
                                   .arg(KXUIHelper::getInstance()->getVersionName(),
                                        KXUIHelper::getInstance()->getBuildDate())));
    }

    // The main window's settings hold no account: with every section open, no item of the drawer
    // holds the password, and the drawer's settings read none.
    void passwordNeverReachesTheDrawer() {
        openDrawer();
        for (const char* section : kSections) {
            expand(section);
            for (const QString& text : heldTexts())
                QVERIFY2(!text.contains(QLatin1String(kPassword)), section);
        }
        QQmlExpression read(qmlContext(drawer()), drawer(), QStringLiteral("settings.password"));
        QCOMPARE(read.evaluate().toString(), QString());
    }
};

}  // namespace

BRINDLE_QT_TEST(KXSettingsDrawerTest)

#include "tst_KXSettingsDrawer.moc"
