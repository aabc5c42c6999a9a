// The frame and the shared controls as a person sees them: each window is loaded with the program's
// helper under a virtual X server the test starts, with and without a compositing manager
// (xcompmgr) so both frame looks appear, and with the window buttons on the right (KDE) and on the
// left (GNOME). Each grab is saved under build/screenshots/ and checked where a fault would show:
// the close button's side, the 16 px shadow margin only with compositing, and colours of Styles.
// One look more shows every window in Danish, from the catalogue the build made, where longer texts
// would be cut.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <string>
#include <thread>
#include <vector>

#include <QBuffer>
#include <QDateTime>
#include <QFile>
#include <QGuiApplication>
#include <QHash>
#include <QImage>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStringListModel>
#include <QSurfaceFormat>
#include <QTemporaryDir>
#include <QTranslator>

#include "main/qt/KXResources.h"
#include "main/qt/KXUIHelper.h"
#include "main/qt/KXUIMainWindow.h"
#include "main/qt/KXUISystemTrayWidget.h"
#include "main/qt/Models/KXDataModelItem.h"
#include "main/qt/Models/KXDirectorySelectorModel.h"
#include "main/qt/Models/KXKestrixUserProfileModel.h"
#include "main/qt/Models/KXMenuItemModel.h"
#include "main/qt/Models/KXSettingsViewModel.h"
#include "main/qt/Models/KXShareModelItem.h"
#include "main/qt/Models/KXUILoginViewModel.h"
#include "main/qt/Models/KXUIMainWindowModel.h"
#include "main/qt/Models/KXUIWidgetModel.h"
#include "main/qt/X11WMs.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/VirtualScreen.h"
#include "tests/support/ScopedEnv.h"

namespace {

namespace stdfs = std::filesystem;
using Clock = std::chrono::steady_clock;
using kx::ui::KXUIHelper;

// Far beyond what a loaded machine needs to start a server, a compositor or draw a window.
constexpr auto kDeadline = std::chrono::seconds(90);
constexpr char kSoftwareDriver[] = "/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so";
const QColor kPrimaryNormal("#008BCF");
const QColor kErrorPlaceholder("#CC3333");
const QColor kFrameGrey("grey");

struct Look {
    const char* name;
    bool compositing;
    const char* desktop;  // XDG_CURRENT_DESKTOP
    bool buttonsOnTheRight;
    const char* catalogue = nullptr;  // the program's catalogue ("dk"); none: the texts as written
};

std::ostream& operator<<(std::ostream& out, const Look& look) { return out << look.name; }

bool waitUntil(const std::function<bool()>& condition) {
    const auto deadline = Clock::now() + kDeadline;
    while (Clock::now() < deadline) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return condition();
}

QRectF sceneRect(QQuickItem* item) {
    return item != nullptr ? item->mapRectToScene(QRectF(0, 0, item->width(), item->height())) : QRectF();
}

// One virtual X server and one application for the whole suite: a graphics driver loaded and
// unloaded with every application would leave its allocations behind each time.
class ScreenshotTest : public ::testing::TestWithParam<Look> {
protected:
    static void SetUpTestSuite() {
        environment = new brindle::test::ScopedEnv;
        xvfb = new brindle::test::VirtualScreen(1024, 768);
        if (!xvfb->failure().empty())
            return;
        environment->set("DISPLAY", xvfb->display());
        environment->unset("QT_QPA_PLATFORM");
        environment->unset("WAYLAND_DISPLAY");
        kx::ui::initResources();
        // Mesa's software driver stays loaded to the end: unloaded with the application, what it still
        // holds could no longer be told from a leak of ours.
        if (dlopen(kSoftwareDriver, RTLD_NOW | RTLD_NODELETE) == nullptr)
            std::fprintf(stderr, "cannot keep %s loaded: %s\n", kSoftwareDriver, dlerror());
        QSurfaceFormat format = QSurfaceFormat::defaultFormat();
        format.setAlphaBufferSize(8);
        QSurfaceFormat::setDefaultFormat(format);
        static char name[] = "screenshots";
        static char* argv[] = {name, nullptr};
        static int argc = 1;
        application = new QGuiApplication(argc, argv);
    }
    // The application goes before the server it talks to.
    static void TearDownTestSuite() {
        delete application;
        application = nullptr;
        delete xvfb;
        xvfb = nullptr;
        delete environment;
        environment = nullptr;
    }

    void SetUp() override {
        ASSERT_NE(application, nullptr) << "no virtual X server (is Xvfb installed?)";
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
        variables.set("XDG_CURRENT_DESKTOP", GetParam().desktop);
        if (const char* code = GetParam().catalogue) {
            ASSERT_TRUE(catalogue.load(QStringLiteral("kxbrl_") + QLatin1String(code),
                                       QStringLiteral(BRINDLE_BUILD_DIR "/main/resources/translations")));
            ASSERT_TRUE(QCoreApplication::installTranslator(&catalogue));
        }
    }
    void TearDown() override {
        root.reset();
        engine.reset();
        QCoreApplication::removeTranslator(&catalogue);
        KXUIHelper::destroyInstance();
        windowManager = rv::RVSharedPtr<X11WMs>();
        if (compositor) {
            compositor.reset();
            EXPECT_TRUE(waitUntil([] { return !KXUIHelper::getInstance()->compositingEnabled(); }))
                << "the compositing selection stayed taken";
            KXUIHelper::destroyInstance();
        }
    }

    // The helper with the desktop's style, and the compositor when the look has one.
    void startApplication() {
        windowManager = kxui::wmfactory();
        KXUIHelper::getInstance()->setStyle(windowManager->style());
        if (GetParam().compositing) {
            compositor = std::make_unique<brindle::test::ChildProcess>(std::vector<std::string>{"xcompmgr"});
            ASSERT_TRUE(compositor->started()) << "xcompmgr is not installed";
            ASSERT_TRUE(waitUntil([] { return KXUIHelper::getInstance()->compositingEnabled(); }))
                << "xcompmgr did not take the compositing selection";
        } else {
            ASSERT_FALSE(KXUIHelper::getInstance()->compositingEnabled());
        }
    }

    // Loads the QML window, waits until it is drawn, saves its grab and returns it.
    QImage shoot(const char* file, QQuickWindow*& window) {
        return shoot(QUrl::fromLocalFile(QStringLiteral(BRINDLE_SCREENSHOT_QML_DIR "/") + QLatin1String(file)),
                     stdfs::path(file).stem().string(), window);
    }
    // The same for a window of the program, with more context properties, shown when it starts
    // hidden; `shown` runs once the window is drawn.
    QImage shoot(const QUrl& url, const std::string& stem, QQuickWindow*& window,
                 const std::vector<std::pair<QString, QObject*>>& context = {},
                 const std::function<void(QQuickWindow*)>& shown = {}) {
        engine = std::make_unique<QQmlEngine>();
        engine->rootContext()->setContextProperty(QStringLiteral("KXUIHelper"), KXUIHelper::getInstance());
        for (const auto& [name, object] : context)
            engine->rootContext()->setContextProperty(name, object);
        QQmlComponent component(engine.get(), url);
        root.reset(component.create());
        window = qobject_cast<QQuickWindow*>(root.get());
        if (window == nullptr) {
            ADD_FAILURE() << component.errorString().toStdString();
            return QImage();
        }
        if (!window->isVisible()) {
            window->setPosition(20, 20);
            window->show();
        }
        bool swapped = false;
        QObject::connect(window, &QQuickWindow::frameSwapped, window, [&swapped] { swapped = true; });
        EXPECT_TRUE(waitUntil([&] { return window->isExposed() && swapped; })) << "the window was never drawn";
        if (shown)
            shown(window);
        // Images load asynchronously; let a few more frames pass once everything is there.
        for (int frame = 0; frame < 3; ++frame) {
            swapped = false;
            window->update();
            EXPECT_TRUE(waitUntil([&] { return swapped; }));
        }
        const QImage image = window->grabWindow();
        const stdfs::path folder = stdfs::path(BRINDLE_BUILD_DIR) / "screenshots";
        stdfs::create_directories(folder);
        const std::string name = std::string(GetParam().name) + "-" + stem + ".png";
        EXPECT_TRUE(image.save(QString::fromStdString((folder / name).string()))) << "cannot save " << name;
        return image;
    }

    // The window shot last, grabbed again once `change` has run and the window has drawn it.
    QImage reshoot(QQuickWindow* window, const std::string& stem, const std::function<void()>& change) {
        change();
        // A page pushed with its transition is grabbed where it comes to rest.
        if (auto* pages = window->findChild<QQuickItem*>(QStringLiteral("pages"))) {
            EXPECT_TRUE(waitUntil([pages] { return !pages->property("busy").toBool(); }));
        }
        bool swapped = false;
        QObject::connect(window, &QQuickWindow::frameSwapped, window, [&swapped] { swapped = true; });
        for (int frame = 0; frame < 3; ++frame) {
            swapped = false;
            window->update();
            EXPECT_TRUE(waitUntil([&] { return swapped; }));
        }
        QObject::disconnect(window, &QQuickWindow::frameSwapped, window, nullptr);
        const QImage image = window->grabWindow();
        const stdfs::path folder = stdfs::path(BRINDLE_BUILD_DIR) / "screenshots";
        const std::string name = std::string(GetParam().name) + "-" + stem + ".png";
        EXPECT_TRUE(image.save(QString::fromStdString((folder / name).string()))) << "cannot save " << name;
        return image;
    }

    QQuickItem* named(QQuickWindow* window, const char* name) {
        auto* item = window->findChild<QQuickItem*>(QLatin1String(name));
        EXPECT_NE(item, nullptr) << name;
        return item;
    }

    static bool near(const QColor& a, const QColor& b, int tolerance = 8) {
        return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
               std::abs(a.blue() - b.blue()) <= tolerance;
    }

    // The frame's look: its margins, shadow and border, and the side of the window buttons (when
    // the window has them). The white face is looked at 4 px above the bottom in the middle, or at
    // `face` (scene pixels).
    void checkFrame(QQuickWindow* window, const QImage& image, bool windowButtons = true,
                    std::optional<QPointF> face = std::nullopt) {
        const Look& look = GetParam();
        QQuickItem* inner = named(window, "innerView");
        QQuickItem* close = named(window, "closeButton");
        QQuickItem* minimise = named(window, "minButton");
        ASSERT_TRUE(inner && close && minimise);
        const int margin = look.compositing ? 16 : 1;
        EXPECT_EQ(inner->x(), margin);
        EXPECT_EQ(window->width() - inner->x() - inner->width(), margin);
        if (windowButtons)
            checkWindowButtons(inner, close, minimise);
        checkFrameColours(image, inner, face);
    }

    void checkWindowButtons(QQuickItem* inner, QQuickItem* close, QQuickItem* minimise) {
        const Look& look = GetParam();
        const QRectF closeRect = sceneRect(close);
        EXPECT_EQ(closeRect.width(), 20);
        if (look.buttonsOnTheRight) {
            EXPECT_EQ(closeRect.right(), inner->x() + inner->width() - 6);
            EXPECT_LT(sceneRect(minimise).right(), closeRect.left());
        } else {
            EXPECT_EQ(closeRect.left(), inner->x() + 6);
            EXPECT_GT(sceneRect(minimise).left(), closeRect.right());
        }
    }

    void checkFrameColours(const QImage& image, QQuickItem* inner, std::optional<QPointF> face) {
        const Look& look = GetParam();
        const int margin = look.compositing ? 16 : 1;
        const int middle = image.height() / 2;
        const double ratio = image.devicePixelRatio();
        const QColor edge = image.pixelColor(0, middle);
        const QPointF facePoint =
            face.value_or(QPointF(inner->x() + inner->width() / 2, inner->y() + inner->height() - 4));
        const QColor inside =
            image.pixelColor(static_cast<int>(facePoint.x() * ratio), static_cast<int>(facePoint.y() * ratio));
        if (look.compositing) {
            // The shadow fades out: half-transparent close to the frame, nearly clear at the window's edge.
            const QColor nearFrame = image.pixelColor(static_cast<int>((margin - 2) * ratio), middle);
            EXPECT_GT(nearFrame.alpha(), edge.alpha());
            EXPECT_LT(edge.alpha(), 40);
            EXPECT_GT(nearFrame.alpha(), 20);
            EXPECT_LT(nearFrame.alpha(), 255);
        } else {
            EXPECT_EQ(edge.alpha(), 255);
            EXPECT_TRUE(near(edge, kFrameGrey)) << edge.name().toStdString();
        }
        EXPECT_TRUE(near(inside, Qt::white)) << inside.name().toStdString();
        EXPECT_EQ(inside.alpha(), 255);
    }

    static inline brindle::test::ScopedEnv* environment = nullptr;
    static inline brindle::test::VirtualScreen* xvfb = nullptr;
    static inline QGuiApplication* application = nullptr;
    brindle::test::ScopedEnv variables;
    std::unique_ptr<brindle::test::ChildProcess> compositor;
    rv::RVSharedPtr<X11WMs> windowManager;
    std::unique_ptr<QQmlEngine> engine;
    std::unique_ptr<QObject> root;
    QTranslator catalogue;
};

// A text of the tray as the tray translates it.
QString trayText(const char* source, int count = -1) {
    return QCoreApplication::translate("kx::ui::KXUISystemTrayWidget", source, nullptr, count);
}

TEST_P(ScreenshotTest, EmptyWindow) {
    ASSERT_NO_FATAL_FAILURE(startApplication());
    QQuickWindow* window = nullptr;
    const QImage image = shoot("EmptyWindow.qml", window);
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.width(), static_cast<int>(window->width() * image.devicePixelRatio()));
    EXPECT_EQ(image.height(), static_cast<int>(window->height() * image.devicePixelRatio()));
    checkFrame(window, image);
}

TEST_P(ScreenshotTest, Gallery) {
    ASSERT_NO_FATAL_FAILURE(startApplication());
    QQuickWindow* window = nullptr;
    const QImage image = shoot("Gallery.qml", window);
    ASSERT_FALSE(image.isNull());
    checkFrame(window, image);
    const double ratio = image.devicePixelRatio();
    // The primary button's face, left of its text.
    const QRectF primary = sceneRect(named(window, "primaryNormal"));
    const QColor face = image.pixelColor(static_cast<int>((primary.left() + 5) * ratio),
                                         static_cast<int>(primary.center().y() * ratio));
    EXPECT_TRUE(near(face, kPrimaryNormal)) << face.name().toStdString();
    // The round corner of a button squared everywhere but at the bottom right.
    const QRectF corner = sceneRect(named(window, "primaryCorner"));
    const QColor topLeft = image.pixelColor(static_cast<int>((corner.left() + 1) * ratio),
                                            static_cast<int>((corner.top() + 1) * ratio));
    const QColor bottomRight = image.pixelColor(static_cast<int>((corner.right() - 1) * ratio),
                                                static_cast<int>((corner.bottom() - 1) * ratio));
    EXPECT_TRUE(near(topLeft, kPrimaryNormal)) << topLeft.name().toStdString();
    // Without the shadow the window's corner is square, and so is the button's.
    EXPECT_EQ(near(bottomRight, kPrimaryNormal), !GetParam().compositing) << bottomRight.name().toStdString();
    // The switch that is on: its track is blue at the left end.
    const QRectF track = sceneRect(named(window, "switchOn"));
    const QColor on = image.pixelColor(static_cast<int>((track.left() + 4) * ratio),
                                       static_cast<int>(track.center().y() * ratio));
    EXPECT_TRUE(near(on, QColor("#0088CE"))) << on.name().toStdString();
    // The avatar: the default picture's grey-blue background inside the circle, clear at its corner.
    const QRectF avatar = sceneRect(named(window, "avatar"));
    const QColor avatarEdge = image.pixelColor(static_cast<int>((avatar.left() + 3) * ratio),
                                               static_cast<int>(avatar.center().y() * ratio));
    const QColor avatarCorner = image.pixelColor(static_cast<int>(avatar.left() * ratio) + 1,
                                                 static_cast<int>(avatar.top() * ratio) + 1);
    EXPECT_TRUE(near(avatarEdge, QColor("#D8DEE6"), 24)) << avatarEdge.name().toStdString();
    EXPECT_FALSE(near(avatarCorner, QColor("#D8DEE6"), 24)) << avatarCorner.name().toStdString();
}

QColor pixelAt(const QImage& image, QPointF point) {
    const double ratio = image.devicePixelRatio();
    return image.pixelColor(static_cast<int>(point.x() * ratio), static_cast<int>(point.y() * ratio));
}

struct DialogShot {
    const char* file;
    int buttons;  // primary, secondary, third
    bool errorIcon;
};

// The three kinds of information dialog, one with the error icon: the buttons at the bottom right,
// the primary one at the frame's corner, the text above the buttons' divider.
TEST_P(ScreenshotTest, InformationDialogs) {
    ASSERT_NO_FATAL_FAILURE(startApplication());
    const DialogShot shots[] = {{"DialogOk.qml", 1, true}, {"DialogYesNo.qml", 2, false},
                                {"DialogYesNoCancel.qml", 3, false}};
    for (const DialogShot& shot : shots) {
        SCOPED_TRACE(shot.file);
        QQuickWindow* window = nullptr;
        const QImage image = shoot(shot.file, window);
        ASSERT_FALSE(image.isNull());
        checkFrame(window, image, false);
        EXPECT_FALSE(named(window, "closeButton")->isVisible());
        EXPECT_EQ(window->width(), 540);
        QQuickItem* inner = named(window, "innerView");
        QQuickItem* primary = named(window, "primaryButton");
        QQuickItem* secondary = named(window, "secondaryButton");
        QQuickItem* third = named(window, "ternaryButton");
        QQuickItem* message = named(window, "message");
        QQuickItem* divider = named(window, "buttonDivider");
        ASSERT_TRUE(inner && primary && secondary && third && message && divider);
        EXPECT_TRUE(primary->isVisible());
        EXPECT_EQ(secondary->isVisible(), shot.buttons >= 2);
        EXPECT_EQ(third->isVisible(), shot.buttons >= 3);
        const int border = GetParam().compositing ? 0 : 1;
        const QRectF innerRect = sceneRect(inner);
        const QRectF primaryRect = sceneRect(primary);
        EXPECT_EQ(primaryRect.right(), innerRect.right() - border);
        EXPECT_EQ(primaryRect.bottom(), innerRect.bottom() - border);
        // At least 130 px, wider where the text needs it: no text is cut short.
        for (QQuickItem* button : {primary, secondary, third}) {
            if (!button->isVisible())
                continue;
            EXPECT_GE(sceneRect(button).width(), 130);
            auto* label = button->property("contentItem").value<QQuickItem*>();
            ASSERT_NE(label, nullptr);
            EXPECT_FALSE(label->property("truncated").toBool()) << label->property("text").toString().toStdString();
        }
        if (shot.buttons >= 2) {
            EXPECT_LT(sceneRect(secondary).right(), primaryRect.left());
        }
        if (shot.buttons >= 3) {
            EXPECT_LT(sceneRect(third).right(), sceneRect(secondary).left());
        }
        const QColor face = pixelAt(image, QPointF(primaryRect.left() + 5, primaryRect.center().y()));
        EXPECT_TRUE(near(face, kPrimaryNormal)) << face.name().toStdString();
        // The text stays clear of the buttons.
        EXPECT_LT(sceneRect(message).bottom(), sceneRect(divider).top());
        QQuickItem* icon = named(window, "icon");
        ASSERT_NE(icon, nullptr);
        EXPECT_EQ(icon->isVisible(), shot.errorIcon);
        if (shot.errorIcon) {
            const QRectF iconRect = sceneRect(icon);
            EXPECT_EQ(iconRect.width(), 40);
            const QColor red = pixelAt(image, QPointF(iconRect.left() + 6, iconRect.center().y()));
            EXPECT_TRUE(near(red, QColor("#CC3333"), 24)) << red.name().toStdString();
            EXPECT_LT(iconRect.right(), sceneRect(message).left());
        }
    }
}

// The certificate question: Continue drawn disabled until the box is checked, everything above
// the buttons.
TEST_P(ScreenshotTest, CertificateDialog) {
    ASSERT_NO_FATAL_FAILURE(startApplication());
    QQuickWindow* window = nullptr;
    const QImage image = shoot("CertificateDialog.qml", window);
    ASSERT_FALSE(image.isNull());
    checkFrame(window, image, false);
    EXPECT_FALSE(named(window, "closeButton")->isVisible());
    EXPECT_EQ(window->width(), 450);
    QQuickItem* primary = named(window, "primaryButton");
    QQuickItem* confirmation = named(window, "confirmation");
    QQuickItem* box = named(window, "certificateBox");
    QQuickItem* divider = named(window, "buttonDivider");
    ASSERT_TRUE(primary && confirmation && box && divider);
    EXPECT_FALSE(primary->isEnabled());
    const QRectF primaryRect = sceneRect(primary);
    const QColor face = pixelAt(image, QPointF(primaryRect.left() + 5, primaryRect.center().y()));
    EXPECT_TRUE(near(face, QColor("#D9DEE3"))) << face.name().toStdString();
    EXPECT_LT(sceneRect(box).bottom(), sceneRect(confirmation).top());
    EXPECT_LE(sceneRect(confirmation).bottom(), sceneRect(divider).top());
    const QColor edge = pixelAt(image, QPointF(sceneRect(box).left(), sceneRect(box).center().y()));
    EXPECT_TRUE(near(edge, QColor("#cccccc"), 16)) << edge.name().toStdString();
}

// The message box with both buttons: the primary one centred at a quarter of the width, the
// secondary at two thirds.
TEST_P(ScreenshotTest, MessageBox) {
    ASSERT_NO_FATAL_FAILURE(startApplication());
    QQuickWindow* window = nullptr;
    const QImage image = shoot("MessageBox.qml", window);
    ASSERT_FALSE(image.isNull());
    checkFrame(window, image, false);
    EXPECT_TRUE(named(window, "closeButton")->isVisible());
    EXPECT_FALSE(named(window, "minButton")->isVisible());
    QQuickItem* content = named(window, "contentArea");
    QQuickItem* primary = named(window, "primaryButton");
    QQuickItem* secondary = named(window, "secondaryButton");
    QQuickItem* message = named(window, "message");
    ASSERT_TRUE(content && primary && secondary && message);
    const QRectF area = sceneRect(content);
    EXPECT_NEAR(sceneRect(primary).center().x(), area.left() + area.width() / 4, 1);
    EXPECT_NEAR(sceneRect(secondary).center().x(), area.left() + area.width() * 2 / 3, 1);
    EXPECT_LT(sceneRect(message).bottom(), sceneRect(primary).top());
    const QColor face = pixelAt(image, QPointF(sceneRect(primary).left() + 5, sceneRect(primary).center().y()));
    EXPECT_TRUE(near(face, kPrimaryNormal)) << face.name().toStdString();
}

// The folder-selection dialog with a tree as the server's folders make it: a folder partly
// checked (one sub-folder left out) and opened, a default folder whose box cannot be changed, and
// OK enabled once the tree is there.
TEST_P(ScreenshotTest, FolderSelectionDialog) {
    ASSERT_NO_FATAL_FAILURE(startApplication());
    kx::ui::KXDirectorySelectorModel model;
    model.beginInitModel();
    QQuickWindow* window = nullptr;
    const QImage image = shoot(
        QUrl(QStringLiteral("qrc:/qml/DirectorySelectionDialog.qml")), "FolderSelectionDialog", window,
        {{QStringLiteral("directorySelectorModel"), &model}}, [&model](QQuickWindow* shown) {
            model.endInitModel({"Documents", "Music", "Projects", "Projects/Alpha", "Projects/Beta",
                                "Projects/Beta/Drafts", "anna@example.test/Team", "photos"},
                               {"Projects/Beta", "photos"}, {"Documents"});
            auto* tree = shown->findChild<QQuickItem*>(QStringLiteral("folderTree"));
            ASSERT_NE(tree, nullptr);
            QModelIndex projects;
            for (int row = 0; row < model.rowCount(); ++row)
                if (model.item(row)->text() == QLatin1String("Projects"))
                    projects = model.index(row, 0);
            ASSERT_TRUE(projects.isValid());
            QMetaObject::invokeMethod(tree, "expand", Q_ARG(QVariant, QVariant::fromValue(projects)));
        });
    ASSERT_FALSE(image.isNull());
    checkFrame(window, image, false);
    EXPECT_FALSE(named(window, "closeButton")->isVisible());
    EXPECT_EQ(window->width(), 400);
    EXPECT_EQ(named(window, "dialogTitle")->property("text").toString(),
              QCoreApplication::translate("DirectorySelectionDialog", "Select folders"));
    QQuickItem* primary = named(window, "primaryButton");
    QQuickItem* busy = named(window, "busyIndicator");
    QQuickItem* tree = named(window, "folderTree");
    ASSERT_TRUE(primary && busy && tree);
    EXPECT_TRUE(primary->isEnabled());
    EXPECT_FALSE(busy->isVisible());
    const QColor face = pixelAt(image, QPointF(sceneRect(primary).left() + 5, sceneRect(primary).center().y()));
    EXPECT_TRUE(near(face, kPrimaryNormal)) << face.name().toStdString();
    // The tree's white face 10 px inside the dialog's edge, above the buttons.
    EXPECT_LT(sceneRect(tree).bottom(), sceneRect(named(window, "buttonDivider")).top());
    EXPECT_TRUE(near(pixelAt(image, sceneRect(tree).center()), Qt::white, 24));
}

// The tray widget in the states a user meets, drawn from a widget model set as the tray sets it.
struct WidgetShot {
    const char* name;
    kx::ui::KXUIWidgetModel::SyncState state;
    QString (*status)();
    float progress;
    QString (*time)();
    bool signedIn;
    int files;  // recent files; the first one still syncing while the widget syncs
    bool menuOpen;
};

QString synced() { return trayText("Synced"); }
QString syncedToday() { return trayText("Today %1").arg(QStringLiteral("10:15")); }
QString syncing() { return trayText("Syncing %1%").arg(40); }
QString threeMinutesLeft() { return trayText("%n minutes left", 3); }
QString paused() { return trayText("Paused"); }
QString waitingForLogin() { return trayText("Waiting for user login..."); }
QString noText() { return QString(); }

const WidgetShot kWidgetShots[] = {
    {"synced", kx::ui::KXUIWidgetModel::Synced, synced, 0.0F, syncedToday, true, 5, false},
    {"syncing", kx::ui::KXUIWidgetModel::Syncing, syncing, 0.4F, threeMinutesLeft, true, 4, false},
    {"paused", kx::ui::KXUIWidgetModel::Paused, paused, 0.0F, noText, true, 3, false},
    {"signed-out", kx::ui::KXUIWidgetModel::SignedOut, waitingForLogin, 0.0F, noText, false, 0, false},
    {"settings-menu", kx::ui::KXUIWidgetModel::Synced, synced, 0.0F, syncedToday, true, 5, true},
};

const char* const kSignedInMenu[] = {"Pause syncing", "Pin widget", "Open folder", "-", "Preferences",
                                     "Help center", "-", "Log out", "Quit Kestrix Brindle"};

TEST_P(ScreenshotTest, TrayWidget) {
    using kx::ui::KXUIWidgetModel;
    ASSERT_NO_FATAL_FAILURE(startApplication());
    kx::ui::KXUISystemTrayWidget::registerQmlTypes();
    kx::KXKestrixUserProfileModel* profile = KXUIHelper::getInstance()->profile();
    const QColor progressColour("#0088CE");
    const QColor trackColour("#F6F7FB");
    const QColor menuBorder("#D8DEE6");
    const char* const names[] = {"Report 2026.pdf", "holiday/beach.jpg", "notes.txt", "budget.xlsx",
                                 "music/intro.mp3"};
    const KXDataModelItem::KXFileType types[] = {KXDataModelItem::KXFileTypePdf, KXDataModelItem::KXFileTypePhoto,
                                                  KXDataModelItem::KXFileTypeText, KXDataModelItem::KXFileTypeExcel,
                                                  KXDataModelItem::KXFileTypeMusic};
    for (const WidgetShot& shot : kWidgetShots) {
        SCOPED_TRACE(shot.name);
        {
            // The model's lists belong to the model's parent.
            QObject owner;
            KXUIWidgetModel model(&owner);
            model.setSyncState(shot.state);
            model.setSyncProgressText(shot.status());
            model.setSyncProgress(shot.progress);
            model.setSyncTimeText(shot.time());
            for (int i = shot.files - 1; i >= 0; --i) {
                const bool syncing = shot.state == KXUIWidgetModel::Syncing && i == 0;
                model.recentFilesModel()->pushFront(KXDataModelItemPtr(new KXDataModelItem(
                    QString::fromUtf8(names[i]), types[i],
                    syncing ? KXDataModelItem::KXSyncStateSyncing : KXDataModelItem::KXSyncStateSynced,
                    syncing ? 0.6F : 1.0F, QDateTime::currentDateTimeUtc().addSecs(-600L * (i + 1)), 1024)));
            }
            if (shot.signedIn) {
                for (const char* text : kSignedInMenu) {
                    if (std::string(text) == "-")
                        model.settingsMenuModel()->addSeparator();
                    else
                        model.settingsMenuModel()->addItem(new kx::ui::KXMenuItemModel(trayText(text), true, 1));
                }
            }
            profile->setIsSignedIn(shot.signedIn);
            // 1.5 GiB of 10 GiB, in KiB.
            profile->quota()->assign(shot.signedIn ? 1572864 : -1, shot.signedIn ? 10485760 : -1);

            QQuickWindow* window = nullptr;
            const QImage image = shoot(
                QUrl(QString::fromLatin1(kx::ui::KXUISystemTrayWidget::kWidgetUrl)),
                std::string("widget-") + shot.name, window, {{QStringLiteral("viewModel"), &model}},
                [&shot](QQuickWindow* shown) {
                    if (shot.menuOpen) {
                        EXPECT_TRUE(QMetaObject::invokeMethod(shown, "openSettingsMenu"));
                    }
                });
            ASSERT_FALSE(image.isNull());
            const double ratio = image.devicePixelRatio();
            auto pixel = [&](QPointF point) {
                return image.pixelColor(static_cast<int>(point.x() * ratio), static_cast<int>(point.y() * ratio));
            };
            QQuickItem* list = named(window, shot.files > 0 ? "recentFiles" : "emptyPlaceholder");
            ASSERT_NE(list, nullptr);
            // Left of the rows' icons, in the middle of the list: the widget's white face.
            const QRectF listRect = sceneRect(list);
            checkFrame(window, image, false, QPointF(listRect.left() + 6, listRect.center().y()));

            EXPECT_EQ(named(window, "statusLine")->property("text").toString(), shot.status());
            EXPECT_EQ(named(window, "recentFiles")->isVisible(), shot.files > 0);
            EXPECT_EQ(named(window, "emptyPlaceholder")->isVisible(), shot.files == 0);
            EXPECT_EQ(named(window, "quota")->isVisible(), shot.state == KXUIWidgetModel::Synced);
            EXPECT_EQ(named(window, "toggleSyncState")->isVisible(),
                      shot.state != KXUIWidgetModel::Synced && shot.state != KXUIWidgetModel::Offline);
            EXPECT_EQ(named(window, "browseButton")->isEnabled(), shot.signedIn);
            QQuickItem* bar = named(window, "progressBar");
            EXPECT_EQ(bar->isVisible(), shot.progress > 0);
            if (shot.progress > 0) {
                // 40 % done: blue a fifth of the way along, the light track at three fifths.
                const QRectF barRect = sceneRect(bar);
                const QColor done = pixel(QPointF(barRect.left() + barRect.width() / 5, barRect.center().y()));
                const QColor left = pixel(QPointF(barRect.left() + barRect.width() * 3 / 5, barRect.center().y()));
                EXPECT_TRUE(near(done, progressColour)) << done.name().toStdString();
                EXPECT_TRUE(near(left, trackColour, 3)) << left.name().toStdString();
            }
            if (shot.menuOpen) {
                QObject* menu = window->findChild<QObject*>(QStringLiteral("settingsMenu"));
                EXPECT_TRUE(menu->property("opened").toBool());
                auto* face = window->findChild<QQuickItem*>(QStringLiteral("menuFace"));
                ASSERT_NE(face, nullptr);
                const QRectF faceRect = sceneRect(face);
                // Inside the settings menu's border, which stands out from the white widget.
                EXPECT_TRUE(near(pixel(QPointF(faceRect.left(), faceRect.center().y())), menuBorder, 12))
                    << pixel(QPointF(faceRect.left(), faceRect.center().y())).name().toStdString();
                EXPECT_TRUE(sceneRect(named(window, "innerView")).contains(faceRect));
                // Below the settings button, which stays in sight, and right-aligned with it.
                const QRectF button = sceneRect(named(window, "customButton"));
                EXPECT_GE(faceRect.top(), button.bottom());
                EXPECT_NEAR(faceRect.right(), button.right(), 1);
                EXPECT_EQ(window->findChild<QQuickItem*>(QStringLiteral("menuList"))->property("count").toInt(),
                          static_cast<int>(std::size(kSignedInMenu)));
            }
            root.reset();
            engine.reset();
        }
        // The rows go with deleteLater.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    profile->setIsSignedIn(false);
}

// The main window as the user browses: the root and a folder below it with rows in every sync state
// (synced, syncing, waiting, blocked), the search open, the busy indicator running. The rows are
// those the controller would load; the model is the window's own.
struct MainWindowShot {
    const char* name;
    const char* folder;  // "" the root
    const char* search;  // typed into the search field; empty: closed
    bool busy;
    bool shared = false;  // "Designs" is shared: its avatars in the "Shared" column
};

const MainWindowShot kMainWindowShots[] = {
    {"root", "", "", false},
    {"folder", "Projects/Website/", "", false},
    {"search", "Projects/Website/", "in", false},
    {"busy", "", "", true},
    {"shared", "", "", false, true},
};

// A round picture as the account API delivers one: a PNG in a data URI, in one colour.
QString avatarOf(const QColor& colour) {
    QImage picture(48, 48, QImage::Format_ARGB32);
    picture.fill(colour);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    return QStringLiteral("data:image/png;base64,") + QString::fromLatin1(png.toBase64());
}

struct ShareShot {
    const char* email;
    KXShareModelItem::KXSharePermission permission;
    const char* colour;  // the avatar's; empty: the default avatar
};

const ShareShot kShares[] = {
    {"alice", KXShareModelItem::KXSharePermissionOwner, "#E07B39"},
    {"bob", KXShareModelItem::KXSharePermissionWrite, "#3F8FD2"},
    {"carol", KXShareModelItem::KXSharePermissionRead, "#6BAF5A"},
    {"dave", KXShareModelItem::KXSharePermissionFull, ""},
};

QList<KXShareModelItem*> shareRows() {
    QList<KXShareModelItem*> rows;
    for (const ShareShot& share : kShares) {
        auto* row = new KXShareModelItem;
        row->setEmail(QString::fromLatin1(share.email));
        row->setPermission(share.permission);
        if (share.colour[0] != '\0')
            row->setAvatar(avatarOf(QColor(QLatin1String(share.colour))));
        rows << row;
    }
    return rows;
}

// The items below `root` named `name`: list delegates are no QObject children, so the visual tree is
// walked.
QList<QQuickItem*> itemsNamed(QQuickItem* root, const QString& name) {
    QList<QQuickItem*> found;
    for (QQuickItem* child : root->childItems()) {
        if (child->objectName() == name)
            found << child;
        found << itemsNamed(child, name);
    }
    return found;
}

TEST_P(ScreenshotTest, MainWindow) {
    using kx::ui::KXUIMainWindowModel;
    ASSERT_NO_FATAL_FAILURE(startApplication());
    kx::ui::KXUIMainWindow::registerQmlTypes();
    const QColor selectedRow("#DCEBFA");
    for (const MainWindowShot& shot : kMainWindowShots) {
        SCOPED_TRACE(shot.name);
        {
            KXUIMainWindowModel model;
            const QString folder = QString::fromLatin1(shot.folder);
            model.setCurrentPath(rv::fs::RVPath(shot.folder), rv::fs::RVPath(shot.folder));
            const QDateTime when(QDate(2026, 3, 1), QTime(9, 30), Qt::UTC);
            struct Row {
                const char* name;
                KXDataModelItem::KXFileType type;
                KXDataModelItem::KXSyncState state;
                float progress;
                qint64 size;
            };
            const std::vector<Row> rows = {
                {"Designs/", KXDataModelItem::KXFileTypeDirectory, KXDataModelItem::KXSyncStateSynced, 1.0F, 0},
                {"Old drafts/", KXDataModelItem::KXFileTypeDirectory, KXDataModelItem::KXSyncStateBlockedForSync, 1.0F, 0},
                {"index.html", KXDataModelItem::KXFileTypeCode, KXDataModelItem::KXSyncStateSynced, 1.0F, 18432},
                {"invoice 2026.pdf", KXDataModelItem::KXFileTypePdf, KXDataModelItem::KXSyncStateSyncing, 0.4F, 120000},
                {"logo.png", KXDataModelItem::KXFileTypePhoto, KXDataModelItem::KXSyncStateWaitForSync, 0.0F, 5300},
                {"notes.txt", KXDataModelItem::KXFileTypeText, KXDataModelItem::KXSyncStateSynced, 1.0F, 912},
            };
            QList<QObject*> items;
            if (!folder.isEmpty())
                items << new KXDataModelItem(folder + "../", KXDataModelItem::KXFileTypeDirectory,
                                             KXDataModelItem::KXSyncStateSynced, 1.0F, QDateTime(), 0);
            for (const Row& row : rows)
                items << new KXDataModelItem(folder + QString::fromUtf8(row.name), row.type, row.state, row.progress,
                                             when, row.size);
            if (shot.shared)
                qobject_cast<KXDataModelItem*>(items.first())->setSharedWith(shareRows());
            model.filesModelRaw()->setData(items);
            model.resort();
            // The selected row shows its buttons.
            model.setSelectedIndex(folder.isEmpty() ? 0 : 1);
            model.setSyncState(kx::ui::KXUIWidgetModel::Syncing);
            model.setSyncProgressText(syncing());
            model.setSyncTimeText(threeMinutesLeft());

            QQuickWindow* window = nullptr;
            const QImage image = shoot(
                QUrl(QString::fromLatin1(kx::ui::KXUIMainWindow::kWindowUrl)), std::string("main-") + shot.name, window,
                {{QStringLiteral("viewModel"), &model}}, [&](QQuickWindow* shown) {
                    if (shot.search[0] != '\0') {
                        QQuickItem* bar = named(shown, "searchBar");
                        ASSERT_NE(bar, nullptr);
                        EXPECT_TRUE(QMetaObject::invokeMethod(bar, "open"));
                        bar->setProperty("text", QString::fromLatin1(shot.search));
                        // The field grows in 200 ms.
                        EXPECT_TRUE(waitUntil([bar] { return bar->width() == 165; }));
                    }
                    if (shot.busy) {
                        EXPECT_TRUE(QMetaObject::invokeMethod(shown, "startBusyIndicator"));
                    }
                });
            ASSERT_FALSE(image.isNull());
            QQuickItem* list = named(window, "fileList");
            ASSERT_NE(list, nullptr);
            const QRectF listRect = sceneRect(list);
            // The list's white face, below the rows.
            checkFrame(window, image, true, QPointF(listRect.left() + 6, listRect.bottom() - 4));

            const bool compositing = GetParam().compositing;
            EXPECT_EQ(window->width(), 720 + (compositing ? 32 : 2));
            EXPECT_EQ(window->height(), 538 + (compositing ? 32 : 2));
            const int shownRows = model.filesModel()->rowCount();
            if (shot.search[0] != '\0') {
                // "in" matches index.html and invoice 2026.pdf; ".." stays.
                EXPECT_EQ(shownRows, 3);
                EXPECT_EQ(model.itemAt(0)->filename().toStdString(), "..");
                EXPECT_EQ(model.filter().toStdString(), shot.search);
            } else {
                EXPECT_EQ(shownRows, static_cast<int>(rows.size()) + (folder.isEmpty() ? 0 : 1));
            }
            EXPECT_EQ(named(window, "busyIndicator")->isVisible(), shot.busy);
            // The status while the runtime syncs, after the title and version.
            EXPECT_TRUE(named(window, "syncProgressText")->isVisible());
            QQuickItem* crumbs = named(window, "breadcrumbs");
            EXPECT_EQ(crumbs->property("count").toInt(), static_cast<int>(model.path().size()));

            if (shot.shared) {
                // The first row (Designs) shows one avatar per user but the owner, in its picture's colour.
                QQuickItem* avatars = nullptr;
                for (QQuickItem* each : itemsNamed(list, QStringLiteral("avatars")))
                    if (each->isVisible() && (avatars == nullptr || sceneRect(each).top() < sceneRect(avatars).top()))
                        avatars = each;
                ASSERT_NE(avatars, nullptr);
                EXPECT_EQ(avatars->property("count").toInt(), 4);
                const QRectF strip = sceneRect(avatars);
                // Each avatar is 15 wide with 4 between; the owner's has no width.
                const QColor first = pixelAt(image, QPointF(strip.left() + 7.5, strip.center().y()));
                const QColor second = pixelAt(image, QPointF(strip.left() + 19 + 7.5, strip.center().y()));
                EXPECT_TRUE(near(first, QColor("#3F8FD2"), 24)) << first.name().toStdString();
                EXPECT_TRUE(near(second, QColor("#6BAF5A"), 24)) << second.name().toStdString();
            }
            // The folder the ignore list blocks is drawn faded, the others are not.
            if (shot.search[0] == '\0') {
                QHash<QString, qreal> nameOpacity;
                for (QQuickItem* name : itemsNamed(list, QStringLiteral("fileName")))
                    nameOpacity.insert(name->property("text").toString(), name->opacity());
                ASSERT_TRUE(nameOpacity.contains(QStringLiteral("Old drafts")));
                EXPECT_EQ(nameOpacity.value(QStringLiteral("Old drafts")), 0.5);
                EXPECT_EQ(nameOpacity.value(QStringLiteral("Designs")), 1.0);
            }
            // The selected row's background, right of its name, and its "Open in" button.
            const QRectF current = sceneRect(list->property("currentItem").value<QQuickItem*>());
            ASSERT_FALSE(current.isEmpty());
            if (!shot.busy) {
                const QColor face = pixelAt(image, QPointF(current.left() + 180, current.center().y()));
                EXPECT_TRUE(near(face, selectedRow, 6)) << face.name().toStdString();
            }
            root.reset();
            engine.reset();
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// The settings drawer open in a window of the main window's size, once with each section
// expanded: the panel at the window's right edge, white, with its shadow on the left, the quota bar
// blue to its share, and the open section whole inside the panel.
struct DrawerShot {
    const char* section;
    int contentHeight;
};

const DrawerShot kDrawerShots[] = {{"languageSection", 70},      {"storageSection", 100},
                                   {"syncModeSection", 175},     {"notificationsSection", 91},
                                   {"startupSection", 100},      {"aboutSection", 68}};

// What the drawer reads of the main window's model, as a QML object: a stand-in until the window
// and its model are drawn together.
constexpr char kMainWindowModelSeam[] = R"(
import QtQml 2.15
QtObject {
    property QtObject settings
    property int syncState: 0
    property string syncProgressText: qsTranslate("kx::ui::KXUISystemTrayWidget", "Synced")
    property string syncTimeText: qsTranslate("kx::ui::KXUISystemTrayWidget", "Today %1").arg("10:15")
}
)";

TEST_P(ScreenshotTest, SettingsDrawer) {
    using kx::ui::KXSettingsViewModel;
    ASSERT_NO_FATAL_FAILURE(startApplication());
    kx::ui::KXUISystemTrayWidget::registerQmlTypes();
    qmlRegisterType<KXSettingsViewModel>("Kestrix.Models", 1, 0, "KXSettingsViewModel");
    QTemporaryDir catalogues;
    for (const char* name : {"kxbrl_da.qm", "kxbrl_de.qm", "kxbrl_en.qm"}) {
        QFile file(catalogues.filePath(QLatin1String(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    KXSettingsViewModel::setCatalogueFolderForTesting(catalogues.path() + "/");
    KXSettingsViewModel settings;
    settings.setLanguageImpl(GetParam().catalogue != nullptr ? QStringLiteral("da") : QStringLiteral("en"));
    settings.setSyncPath(QStringLiteral("/home/alice/Documents/Kestrix/"));
    settings.setNotificationsEnabled(true);
    settings.setStartupEnabled(false);
    settings.setSyncMode(KXSettingsViewModel::KXSyncModeAll);
    kx::KXKestrixUserProfileModel* profile = KXUIHelper::getInstance()->profile();
    profile->setEmail(QStringLiteral("alice@example.org"));
    // 1.5 GiB of 10 GiB, in KiB.
    profile->quota()->assign(1572864, 10485760);
    QQmlEngine seamEngine;
    QQmlComponent seamComponent(&seamEngine);
    seamComponent.setData(kMainWindowModelSeam, QUrl());
    std::unique_ptr<QObject> mainModel(seamComponent.create());
    ASSERT_NE(mainModel, nullptr) << seamComponent.errorString().toStdString();
    mainModel->setProperty("settings", QVariant::fromValue<QObject*>(&settings));

    for (const DrawerShot& shot : kDrawerShots) {
        SCOPED_TRACE(shot.section);
        QQuickWindow* window = nullptr;
        const QImage image = shoot(
            QUrl::fromLocalFile(QStringLiteral(BRINDLE_SCREENSHOT_QML_DIR "/DrawerWindow.qml")),
            std::string("drawer-") + shot.section, window, {{QStringLiteral("viewModel"), mainModel.get()}},
            [this, &shot](QQuickWindow* shown) {
                auto* drawer = shown->property("drawer").value<QQuickItem*>();
                ASSERT_NE(drawer, nullptr);
                EXPECT_TRUE(QMetaObject::invokeMethod(drawer, "show"));
                QQuickItem* section = named(shown, shot.section);
                ASSERT_NE(section, nullptr);
                EXPECT_TRUE(QMetaObject::invokeMethod(section, "expand"));
                EXPECT_TRUE(waitUntil([&] {
                    return named(shown, "drawerPanel")->width() == 330 && section->property("expanded").toBool();
                }));
            });
        ASSERT_FALSE(image.isNull());
        const QRectF panel = sceneRect(named(window, "drawerPanel"));
        // The panel's white face, left of where its scroll bar appears.
        checkFrame(window, image, true, QPointF(panel.left() + 4, panel.bottom() - 4));
        const QRectF content = sceneRect(named(window, "fileList"));
        EXPECT_EQ(panel.width(), 330);
        EXPECT_EQ(panel.right(), content.right());
        EXPECT_EQ(panel.bottom(), content.bottom());
        // The shadow darkens the list just left of the panel, and only there.
        const QColor list = pixelAt(image, QPointF(panel.left() - 40, panel.bottom() - 10));
        const QColor shade = pixelAt(image, QPointF(panel.left() - 1, panel.bottom() - 10));
        EXPECT_TRUE(near(list, QColor("#F6F7FB"), 3)) << list.name().toStdString();
        EXPECT_LT(shade.lightness(), list.lightness() - 8) << shade.name().toStdString();
        // 15 % used: blue a tenth of the way along the bar, the light track at the half.
        const QRectF bar = sceneRect(named(window, "drawerQuotaBar"));
        EXPECT_TRUE(near(pixelAt(image, QPointF(bar.left() + bar.width() / 10, bar.center().y())), QColor("#0088CE")));
        EXPECT_TRUE(near(pixelAt(image, QPointF(bar.center().x(), bar.center().y())), QColor("#F6F7FB"), 3));
        const QRectF section = sceneRect(named(window, shot.section));
        EXPECT_EQ(section.height(), 40 + shot.contentHeight);
        EXPECT_LE(section.bottom(), panel.bottom());
        root.reset();
        engine.reset();
    }
    KXSettingsViewModel::setCatalogueFolderForTesting(QString());
    profile->setEmail(QString());
    profile->quota()->assign(-1, -1);
}

// A repeater's items are no QObject children of the window: the item tree is walked instead.
QQuickItem* findItem(QQuickItem* root, const QString& name) {
    if (root->objectName() == name)
        return root;
    for (QQuickItem* child : root->childItems())
        if (QQuickItem* found = findItem(child, name))
            return found;
    return nullptr;
}

// One sheet of every file-type icon the rows name, large and at the rows' size, and of the main
// window's own images: each one found in the resources and drawn.
TEST_P(ScreenshotTest, FileTypeIcons) {
    ASSERT_NO_FATAL_FAILURE(startApplication());
    QStringList icons;
    for (int type = KXDataModelItem::KXFileTypeApplication; type <= KXDataModelItem::KXFileTypeDirectory; ++type) {
        const KXDataModelItem item(QStringLiteral("file"), static_cast<KXDataModelItem::KXFileType>(type),
                                   KXDataModelItem::KXSyncStateSynced, 1.0F, QDateTime(), 0);
        icons << item.fileTypeUrl().toString();
    }
    ASSERT_EQ(icons.size(), 18);
    EXPECT_EQ(icons.removeDuplicates(), 0);
    QStringListModel iconsModel(icons);
    QQuickWindow* window = nullptr;
    const QImage image = shoot(QUrl::fromLocalFile(QStringLiteral(BRINDLE_SCREENSHOT_QML_DIR "/FileTypes.qml")),
                               "filetypes", window, {{QStringLiteral("fileTypeIcons"), &iconsModel}});
    ASSERT_FALSE(image.isNull());
    for (int type = 0; type < 18; ++type) {
        SCOPED_TRACE(icons[type].toStdString());
        QQuickItem* cell = findItem(window->contentItem(), QStringLiteral("fileType%1").arg(type));
        ASSERT_NE(cell, nullptr);
        for (const char* size : {"large", "small"}) {
            auto* picture = cell->findChild<QQuickItem*>(QLatin1String(size));
            ASSERT_NE(picture, nullptr);
            // 1: Image.Ready.
            EXPECT_EQ(picture->property("status").toInt(), 1) << size;
        }
        // Drawn: a good part of the large picture differs from the cell's background.
        const QRectF large = sceneRect(cell->findChild<QQuickItem*>(QStringLiteral("large")));
        const QColor background = cell->property("color").value<QColor>();
        int drawn = 0;
        for (int y = 0; y < 60; y += 3)
            for (int x = 0; x < 60; x += 3)
                drawn += near(pixelAt(image, large.topLeft() + QPointF(x, y)), background, 12) ? 0 : 1;
        EXPECT_GT(drawn, 60) << "of 400 samples";
    }
    for (int index = 0; index < 14; ++index) {
        QQuickItem* cell = findItem(window->contentItem(), QStringLiteral("windowImage%1").arg(index));
        ASSERT_NE(cell, nullptr);
        auto* picture = cell->childItems().value(0);
        ASSERT_NE(picture, nullptr);
        EXPECT_EQ(picture->property("status").toInt(), 1) << picture->property("source").toString().toStdString();
        EXPECT_GT(picture->width(), 0);
    }
}

// The share dialog: a folder as its owner sees it (sharing on) and as a reader sees it (sharing off),
// and a file with its link. The rows are those the controller would give the dialog's item.
struct ShareDialogShot {
    const char* name;
    bool folder;
    bool sharing;
    const char* typed = nullptr;  // typed into the address field: its suggestions open
    int suggestions = 0;          // how many the typed text finds
};

const ShareDialogShot kShareDialogShots[] = {
    {"folder-owner", true, true},
    {"folder-reader", true, false},
    {"file", false, false},
    {"folder-one-suggestion", true, true, "bo", 1},
};

TEST_P(ScreenshotTest, ShareDialog) {
    ASSERT_NO_FATAL_FAILURE(startApplication());
    kx::ui::KXUIMainWindow::registerQmlTypes();
    const bool compositing = GetParam().compositing;
    for (const ShareDialogShot& shot : kShareDialogShots) {
        SCOPED_TRACE(shot.name);
        {
            const QDateTime when(QDate(2026, 3, 1), QTime(9, 30), Qt::UTC);
            KXDataModelItem item(shot.folder ? QStringLiteral("Projects/Website/") : QStringLiteral("Projects/plan.pdf"),
                                 shot.folder ? KXDataModelItem::KXFileTypeDirectory : KXDataModelItem::KXFileTypePdf,
                                 KXDataModelItem::KXSyncStateSynced, 1.0F, when, 120000);
            item.setOwner(QStringLiteral("alice"));
            item.setShareUrl(QStringLiteral("https://files.example.test/s/Xq7rT2pLm"));
            item.setUsers({{QStringLiteral("alice"), QStringLiteral("Alice Lindqvist")},
                           {QStringLiteral("bob"), QStringLiteral("Bob Marsh")},
                           {QStringLiteral("carol"), QStringLiteral("Carol Nguyen")}});
            if (shot.folder)
                item.setSharedWith(shareRows());

            QQuickWindow* window = nullptr;
            const QImage image = shoot(
                QUrl(QString::fromLatin1(kx::ui::KXUIMainWindow::kShareDialogUrl)), std::string("share-") + shot.name,
                window, {{QStringLiteral("sharedFile"), &item}}, [&](QQuickWindow* shown) {
                    if (!shot.folder)
                        return;
                    // As the controller answers the dialog's load.
                    EXPECT_TRUE(QMetaObject::invokeMethod(shown, "clearModel"));
                    if (shot.sharing) {
                        EXPECT_TRUE(QMetaObject::invokeMethod(shown, "enableSharing"));
                    }
                    EXPECT_TRUE(QMetaObject::invokeMethod(shown, "reloadModel"));
                    if (shot.typed != nullptr) {
                        auto* field = shown->findChild<QQuickItem*>(QStringLiteral("emailField"));
                        ASSERT_NE(field, nullptr);
                        field->forceActiveFocus();
                        field->setProperty("text", QString::fromLatin1(shot.typed));
                        EXPECT_TRUE(QMetaObject::invokeMethod(shown, "filterSuggestions"));
                    }
                });
            ASSERT_FALSE(image.isNull());
            checkFrame(window, image, false);
            EXPECT_EQ(window->width(), 493 + (compositing ? 32 : 2));
            EXPECT_EQ(window->height(), (shot.folder ? 352 : 219) + (compositing ? 32 : 2));
            EXPECT_EQ(named(window, "emailRow")->isVisible(), shot.sharing);
            EXPECT_EQ(named(window, "linkOnly")->isVisible(), !shot.folder);
            EXPECT_FALSE(named(window, "busyIndicator")->isVisible());
            QQuickItem* list = named(window, "shareList");
            EXPECT_EQ(list->property("count").toInt(), shot.folder ? 4 : 1);
            EXPECT_EQ(sceneRect(named(window, "separator")).top() - sceneRect(named(window, "body")).top(),
                      shot.folder && !shot.sharing ? 0 : 51);
            if (shot.typed != nullptr) {
                // As tall as what it offers, and clear of the buttons.
                QObject* popup = window->findChild<QObject*>(QStringLiteral("suggestions"));
                ASSERT_NE(popup, nullptr);
                EXPECT_TRUE(popup->property("opened").toBool());
                QQuickItem* offered = named(window, "suggestionList");
                EXPECT_EQ(offered->property("count").toInt(), shot.suggestions);
                EXPECT_EQ(offered->height(), 49 * shot.suggestions);
                EXPECT_EQ(popup->property("height").toDouble(), 49 * shot.suggestions + 20);
                EXPECT_LE(sceneRect(offered).bottom() + 10, sceneRect(named(window, "buttonDivider")).top());
            }
            root.reset();
            engine.reset();
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// A platform that is not X11 has no X11 connection to ask, whatever DISPLAY names: no compositing,
// although a compositor runs there.
TEST(CompositingOffX11Test, NoCompositingWithoutAnX11Platform) {
    const brindle::test::VirtualScreen xvfb(640, 480);
    ASSERT_EQ(xvfb.failure(), "");
    brindle::test::ScopedEnv variables;
    variables.set("DISPLAY", xvfb.display());
    brindle::test::ChildProcess compositor({"xcompmgr"});
    ASSERT_TRUE(compositor.started()) << "xcompmgr is not installed";
    {
        // The compositor holds the display's compositing selection, as the X11 platform sees it.
        variables.unset("QT_QPA_PLATFORM");
        static char name[] = "compositing";
        static char* argv[] = {name, nullptr};
        int argc = 1;
        QGuiApplication application(argc, argv);
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
        EXPECT_TRUE(waitUntil([] { return KXUIHelper::getInstance()->compositingEnabled(); }));
        KXUIHelper::destroyInstance();
    }
    // Debian's offscreen platform leaks its screen at the end, which LeakSanitizer would report;
    // the minimal platform stands for every platform that is not X11.
    variables.set("QT_QPA_PLATFORM", "minimal");
    static char name[] = "compositing";
    static char* argv[] = {name, nullptr};
    int argc = 1;
    QGuiApplication application(argc, argv);
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("minimal"));
    EXPECT_FALSE(KXUIHelper::getInstance()->compositingEnabled());
    KXUIHelper::destroyInstance();
}

// The login wizards page by page, as the controller drives them: the automatic one's licence,
// e-mail, password, failure and complete pages, the manual one's four steps. Each page shows its
// own controls inside the window, the buttons in the wizard's blue, the complete page enlarged.
TEST_P(ScreenshotTest, LoginWizards) {
    ASSERT_NO_FATAL_FAILURE(startApplication());
    kx::ui::KXUISystemTrayWidget::registerQmlTypes();
    qmlRegisterType<kx::ui::KXSettingsViewModel>("Kestrix.Models", 1, 0, "KXSettingsViewModel");
    kx::ui::KXUILoginViewModel model;
    kx::ui::KXSettingsViewModel* settings = model.settings();
    settings->setEmail(QStringLiteral("alice@example.test"));
    settings->setPassword(QStringLiteral("alice-secret"));
    settings->setServer(QStringLiteral("https://127.0.0.1:8443"));
    settings->setSyncPath(QStringLiteral("/home/alice/Kestrix/"));
    // The language selector names the catalogue the texts come from.
    kx::ui::KXSettingsViewModel::setCatalogueFolderForTesting(
        QStringLiteral(BRINDLE_BUILD_DIR "/main/resources/translations/"));
    settings->setLanguageImpl(GetParam().catalogue != nullptr ? QStringLiteral("da") : QStringLiteral("en"));
    KXUIHelper::getInstance()->profile()->setIsSignedIn(true);
    const std::vector<std::pair<QString, QObject*>> context{{QStringLiteral("viewModel"), &model}};

    // A control of the page shown lies wholly inside the window's face.
    auto inside = [&](QQuickWindow* window, const char* name) {
        QQuickItem* item = named(window, name);
        ASSERT_NE(item, nullptr);
        EXPECT_TRUE(item->isVisible()) << name;
        const QRectF face = sceneRect(named(window, "innerView"));
        EXPECT_TRUE(face.contains(sceneRect(item))) << name;
    };
    auto blue = [&](QQuickWindow* window, const QImage& image, const char* button) {
        const QRectF rect = sceneRect(named(window, button));
        const QColor face = pixelAt(image, QPointF(rect.left() + 5, rect.center().y()));
        EXPECT_TRUE(near(face, kPrimaryNormal)) << button << " " << face.name().toStdString();
    };

    QQuickWindow* window = nullptr;
    model.setVisiblePage(kx::ui::KXUILoginViewModel::kLicensePage);
    QImage image = shoot(QUrl(QStringLiteral("qrc:/qml/AutoLogin.qml")), "AutoLogin-1-licence", window, context);
    ASSERT_FALSE(image.isNull());
    checkFrame(window, image);
    inside(window, "licenseCheckBox");
    // The box sits level with its words, in the middle of the row.
    EXPECT_NEAR(sceneRect(named(window, "box")).center().y(), sceneRect(named(window, "label")).center().y(), 1);
    EXPECT_NEAR(sceneRect(named(window, "box")).center().y(), sceneRect(named(window, "licenseCheckBox")).center().y(),
                1);
    EXPECT_FALSE(named(window, "nextButton")->isEnabled());
    image = reshoot(window, "AutoLogin-2-email", [&] {
        settings->setLiceseAgree(true);
        model.setVisiblePage(kx::ui::KXUILoginViewModel::kLoginPage);
    });
    inside(window, "emailField");
    inside(window, "manualSetupButton");
    blue(window, image, "nextButton");
    image = reshoot(window, "AutoLogin-3-password",
                    [&] { model.setVisiblePage(kx::ui::KXUILoginViewModel::kPasswordPage); });
    inside(window, "passwordField");
    inside(window, "backArrow");
    blue(window, image, "signInButton");
    image = reshoot(window, "AutoLogin-4-failure", [&] {
        QMetaObject::invokeMethod(window, "loginFailed",
                                  Q_ARG(QVariant, QCoreApplication::translate("kx::ui::KestrixLoginValidationThread",
                                                                              "Invalid username or password.")));
    });
    inside(window, "failureReason");
    blue(window, image, "retryButton");
    image = reshoot(window, "AutoLogin-5-complete",
                    [&] { QMetaObject::invokeMethod(window, "configurationCompleted"); });
    EXPECT_EQ(window->width(), 752);
    EXPECT_EQ(window->height(), 570);
    checkFrame(window, image);
    inside(window, "syncModeChoice");
    inside(window, "ownerRadio");
    blue(window, image, "syncNowButton");

    image = shoot(QUrl(QStringLiteral("qrc:/qml/ManualLogin.qml")), "ManualLogin-1-welcome", window, context);
    ASSERT_FALSE(image.isNull());
    checkFrame(window, image);
    inside(window, "welcomeAnimation");
    blue(window, image, "nextButton");
    image = reshoot(window, "ManualLogin-2-account", [&] { QMetaObject::invokeMethod(window, "next"); });
    inside(window, "serverField");
    inside(window, "passwordField");
    blue(window, image, "nextButton");
    image = reshoot(window, "ManualLogin-3-folders", [&] { QMetaObject::invokeMethod(window, "loginCompleted"); });
    inside(window, "changeFolderButton");
    inside(window, "syncPath");
    image = reshoot(window, "ManualLogin-4-complete",
                    [&] { QMetaObject::invokeMethod(window, "configurationCompleted"); });
    inside(window, "syncModeChoice");
    inside(window, "allRadio");
    blue(window, image, "nextButton");
    KXUIHelper::getInstance()->profile()->setIsSignedIn(false);
    // The windows go before the model they bind to.
    root.reset();
    engine.reset();
    kx::ui::KXSettingsViewModel::setCatalogueFolderForTesting(QString());
}

std::string lookName(const ::testing::TestParamInfo<Look>& info) {
    std::string name = info.param.name;
    for (char& c : name)
        if (c == '-')
            c = '_';
    return name;
}

// A suite per look, so that ctest runs each as an entry of its own, within its time on a loaded
// machine.
INSTANTIATE_TEST_SUITE_P(KdeComposited, ScreenshotTest, ::testing::Values(Look{"kde-composited", true, "KDE", true}),
                         lookName);
INSTANTIATE_TEST_SUITE_P(GnomeComposited, ScreenshotTest,
                         ::testing::Values(Look{"gnome-composited", true, "GNOME", false}), lookName);
INSTANTIATE_TEST_SUITE_P(KdePlain, ScreenshotTest, ::testing::Values(Look{"kde-plain", false, "KDE", true}), lookName);
INSTANTIATE_TEST_SUITE_P(GnomePlain, ScreenshotTest, ::testing::Values(Look{"gnome-plain", false, "GNOME", false}),
                         lookName);
INSTANTIATE_TEST_SUITE_P(Danish, ScreenshotTest, ::testing::Values(Look{"kde-composited-da", true, "KDE", true, "dk"}),
                         lookName);

}  // namespace
