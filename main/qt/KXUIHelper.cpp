/*
 * Serves the program's windows with shared state and small services: amounts and the build date as
 * text, the clipboard, tray notices, and the screen, cursor and connection state. One heap object
 * answers for the process, built by the first getInstance and gone after destroyInstance. Screen,
 * cursor and compositing values are read anew at each call, while the connection flag is kept here
 * as an atomic because another thread may set it.
 */
#include "main/qt/KXUIHelper.h"

#include <QClipboard>
#include <QCursor>
#include <QDate>
#include <QGuiApplication>
#include <QLocale>
#include <QScreen>
#include <QX11Info>

#include "corelib/platform/RVDesktops.h"
#include "main/src/AppDelegate.h"

namespace kx::ui {

namespace {

// The amount units of numToCapacityString, in KiB.
constexpr qlonglong kMiB = 1024;
constexpr qlonglong kGiB = 1024 * kMiB;
constexpr qlonglong kTiB = 1024 * kGiB;
// The largest amount shown in TB: 1 PiB less one KiB.
constexpr qlonglong kLargestShown = 1099511627775LL;
constexpr char16_t kInfinity[] = u"\u221E";

KXUIHelper* instance = nullptr;  // GUI thread

// Divides as floating point and prints two decimals: 1536 KiB over kMiB gives "1.50 MB". Rounding
// can reach the next unit's start, as 1048575 KiB prints "1024.00 MB".
QString scaled(const char* unit, qlonglong capacity, qlonglong divisor) {
    return KXUIHelper::tr(unit).arg(static_cast<double>(capacity) / static_cast<double>(divisor), 4, 'f', 2,
                                    QLatin1Char('0'));
}

}  // namespace

KXUIHelper* KXUIHelper::getInstance() {
    if (instance == nullptr)
        instance = new KXUIHelper;
    return instance;
}

// A second call deletes null and does nothing; a later getInstance builds a fresh object whose
// connection flag is false again.
void KXUIHelper::destroyInstance() {
    delete instance;
    instance = nullptr;
}

KXUIHelper::KXUIHelper() : userProfile(new kx::KXKestrixUserProfileModel(this)) {}

KXUIHelper::~KXUIHelper() = default;

// The exchange swaps and compares in one step, so of two threads storing the same new value just
// one emits.
void KXUIHelper::setInternetConnected(bool value) {
    if (connected.exchange(value) != value)
        emit internetConnectedChanged(value);
}

bool KXUIHelper::internetConnected() const { return connected; }

bool KXUIHelper::compositingEnabled() const {
    // Offscreen, Wayland and the like have no X11 connection to ask, and a separate one to a display
    // the variable names would describe a desktop our windows are not on: no shadows there.
    if (!QX11Info::isPlatformX11())
        return false;
    return QX11Info::isCompositingManagerRunning();
}

double KXUIHelper::screenScale() const {
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen != nullptr ? screen->devicePixelRatio() : 1.0;
}

void KXUIHelper::copyToClipboard(const QString& text) {
    if (QClipboard* clipboard = QGuiApplication::clipboard())
        clipboard->setText(text, QClipboard::Clipboard);
}

void KXUIHelper::notify(const QString& title, const QString& message) {
    AppDelegate::showTrayBaloonMessage(title.toStdString(), message.toStdString());
}

// simplified() folds the padding, so "Mar  5 2024" becomes "Mar 5 2024" and fits the pattern. The
// locale is fixed to English because the compiler writes English month names whatever the user's
// language.
QString KXUIHelper::formatBuildDate(const QString& compilerDate, const QString& format) {
    const QDate date = QLocale(QLocale::English).toDate(compilerDate.simplified(), QStringLiteral("MMM d yyyy"));
    return date.isValid() ? date.toString(format) : QString();
}

QString KXUIHelper::getBuildDate(const QString& format) const {
    return formatBuildDate(QString::fromLatin1(__DATE__), format);
}

QString KXUIHelper::getFileManagerName() const {
    return QString::fromStdString(rv::platform::desktops::RVDesktops::fileManagerName());
}

// The tests climb from the smallest unit, so each branch needs just its upper bound. Zero without
// zeroToInf falls through to "0 kB".
QString KXUIHelper::numToCapacityString(qlonglong capacity, bool zeroToInf) const {
    if (capacity < 0)
        return tr("- B");
    if (capacity == 0 && zeroToInf)
        return QString::fromUtf16(kInfinity);
    if (capacity < kMiB)
        return tr("%1 kB").arg(capacity);
    if (capacity < kGiB)
        return scaled(QT_TRANSLATE_NOOP("kx::ui::KXUIHelper", "%1 MB"), capacity, kMiB);
    if (capacity < kTiB)
        return scaled(QT_TRANSLATE_NOOP("kx::ui::KXUIHelper", "%1 GB"), capacity, kGiB);
    if (capacity <= kLargestShown)
        return scaled(QT_TRANSLATE_NOOP("kx::ui::KXUIHelper", "%1 TB"), capacity, kTiB);
    return tr("∞");
}

// A point on no screen takes the primary one; with no screen at all the rectangle is null.
QRect KXUIHelper::screenRect(QPoint p) const {
    QScreen* screen = QGuiApplication::screenAt(p);
    if (screen == nullptr)
        screen = QGuiApplication::primaryScreen();
    return screen != nullptr ? screen->availableGeometry() : QRect();
}

QVariant KXUIHelper::getCursorPos() const { return QVariant(QCursor::pos()); }

}  // namespace kx::ui
