/*
 * Shows a QML window as a modal question and returns the button chosen as a number. The static
 * show functions gather the texts into named properties and end in showDialog(), which builds a
 * KXUIDialog on the stack, runs it and reads its answer. The constructor loads the file through
 * the application's shared engine, showWindow() waits in a nested event loop, and the button slots
 * store the answer and end that loop. Failures to load arrive as exceptions, which showDialog()
 * turns into kNotShown.
 */
#include "main/qt/KXUIDialog.h"

#include <exception>

#include <QGuiApplication>
#include <QLocale>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QScreen>
#include <QUrl>

#include "corelib/RVException.h"
#include "corelib/RVLog.h"
#include "main/qt/KXUIHelper.h"
#include "main/qt/KXUIMain.h"
#include "main/src/AppDelegate.h"

namespace kx::ui {

namespace {

constexpr char kNoEngine[] = "QQmlApplicationEngine is NULL.";
constexpr char kNoRoot[] = "QML Application engine does not contain root object.";

}  // namespace

KXUIDialog::KXUIDialog(const QString& url, const Properties& properties, QObject*) {
    QQmlApplicationEngine* engine = getQmlApplicationEngine();
    if (engine == nullptr)
        throw rv::RVException(kNoEngine, 0);
    // The engine is shared, so success shows only as growth of its root list: with two roots
    // before, a failed load leaves two and the constructor throws.
    const int before = engine->rootObjects().size();
    engine->load(QUrl(url));
    const QList<QObject*> roots = engine->rootObjects();
    // A file that fails to load adds nothing: the last root would be another dialog's window.
    if (roots.size() <= before || roots.isEmpty())
        throw rv::RVException(kNoRoot, 0);
    root = roots.last();
    window = qobject_cast<QQuickWindow*>(root.data());
    // A root that is not a window does not throw: the object exists, showWindow() returns at once
    // and returnValue keeps its initial value.
    if (window == nullptr)
        return;
    // Set after loading, so the QML first evaluates its bindings without these values. A name the
    // window does not declare becomes a dynamic property that the QML does not see.
    for (const auto& [name, value] : properties) window->setProperty(name.toUtf8().constData(), value);
}

KXUIDialog::~KXUIDialog() {
    // The engine keeps each window it loaded for its own lifetime: released here, a hundred
    // questions do not leave a hundred hidden windows.
    if (root != nullptr)
        root->deleteLater();
}

void KXUIDialog::showWindow(Qt::WindowFlags flags) {
    if (window == nullptr)
        return;
    // These signals are declared in QML and have no C++ member to point at, so they are connected
    // by name. A renamed signal fails only at run time, with a warning from Qt.
    connect(window, SIGNAL(primaryButtonClicked()), this, SLOT(onPrimaryButtonClicked()));
    connect(window, SIGNAL(secondaryButtonClicked()), this, SLOT(onSecondaryButtonClicked()));
    connect(window, SIGNAL(ternaryButtonClicked()), this, SLOT(onTernaryButtonClicked()));
    // A window closed without a button (by the desktop, say) would otherwise leave the loop
    // waiting for ever; the answer then stays "not shown".
    connect(window, &QWindow::visibleChanged, this, [this](bool visible) {
        // Only hiding ends the loop; becoming visible emits true and is passed over. returnValue
        // is left alone, so an answer given before the window hides stands.
        if (!visible)
            loop.quit();
    });
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        // Centres the window in the area that panels leave free. For an area of 1920 by 1040 at
        // the origin, center() is (959, 519), and a window of 400 by 300 goes to (759, 369).
        window->setPosition(area.center().x() - window->width() / 2, area.center().y() - window->height() / 2);
    }
    // Added to the flags the QML file set, which would be lost in a plain assignment.
    window->setFlags(window->flags() | flags);
    window->raise();
    window->requestActivate();
    window->show();
    KXUIHelper::getInstance()->onWindowOpened(window);
    // Blocks here, but events of this thread are still delivered: other code can run, and change
    // shared state, before the caller gets its answer. What must happen while the window is open
    // has to come before this line.
    loop.exec();
}

// The value is stored before the loop is told to end, since showDialog() reads it as soon as
// showWindow() returns.
void KXUIDialog::answer(int value) {
    returnValue = value;
    loop.quit();
}

void KXUIDialog::onPrimaryButtonClicked() {
    answer(kPrimary);
}
void KXUIDialog::onSecondaryButtonClicked() {
    answer(kSecondary);
}
void KXUIDialog::onTernaryButtonClicked() {
    answer(kTernary);
}

// A std::exception on the way to the engine becomes a null pointer here, which the constructor
// reports as its own exception.
QQmlApplicationEngine* KXUIDialog::getQmlApplicationEngine() {
    try {
        return AppDelegate::getUIMain()->getQmlEngine();
    } catch (const std::exception& e) {
        RV_LOG_INFO("No engine for a dialog: {0}\n", e.what());
        return nullptr;
    }
}

// The answer is read while the dialog still exists; leaving the block then runs its destructor,
// which schedules the window for deletion.
int KXUIDialog::showDialog(const QString& url, const Properties& properties, QObject* parent, int) {
    try {
        KXUIDialog dialog(url, properties, parent);
        dialog.showWindow();
        return dialog.getReturnValue();
    } catch (const std::exception& e) {
        RV_LOG_INFO("Showing dialog failed: {0}\n", e.what());
        return kNotShown;
    }
}

int KXUIDialog::showInfoDialog(const QString& title, const QString& text, const QString& yesButtonText,
                               const QString& noButtonText, const QString& cancelButtonText, DialogType dialogType,
                               IconType iconType, int windowType, QObject* parent) {
    // The keys must match the property names in the QML file, as nothing checks them at build
    // time. The two enumerations travel as plain ints.
    const Properties properties{{QStringLiteral("title"), title},
                                {QStringLiteral("text"), text},
                                {QStringLiteral("dialogType"), static_cast<int>(dialogType)},
                                {QStringLiteral("iconType"), static_cast<int>(iconType)},
                                {QStringLiteral("yesButtonText"), yesButtonText},
                                {QStringLiteral("noButtonText"), noButtonText},
                                {QStringLiteral("cancelButtonText"), cancelButtonText}};
    return showDialog(QLatin1String(kInfoDialogUrl), properties, parent, windowType);
}

// The single button uses the "yes" text, and the texts of the two others stay empty.
int KXUIDialog::showOkDialog(const QString& title, const QString& text, const QString& buttonText, IconType iconType,
                             QObject* parent) {
    return showInfoDialog(title, text, buttonText, QString(), QString(), OkDialog, iconType, 0, parent);
}

int KXUIDialog::showYesNoDialog(const QString& title, const QString& text, const QString& yesText,
                                const QString& noText, IconType iconType, QObject* parent) {
    return showInfoDialog(title, text, yesText, noText, QString(), YesNoDialog, iconType, 0, parent);
}

int KXUIDialog::showYesNoCancelDialog(const QString& title, const QString& text, const QString& yesText,
                                      const QString& noText, const QString& cancelText, IconType iconType,
                                      int windowType, QObject* parent) {
    return showInfoDialog(title, text, yesText, noText, cancelText, YesNoCancelDialog, iconType, windowType, parent);
}

int KXUIDialog::showCertificateValidation(const QString& domain, const KXSSLCertificate& certificate,
                                          KXSSLCertificate::KXSSLCertificateFailure failure, QObject* parent) {
    const QString format = QLatin1String(kCertificateDateFormat);
    // The default locale supplies month and day names. The times are in UTC and are printed as
    // such, without conversion to local time.
    const QLocale locale;
    const Properties properties{
        {QStringLiteral("domain"), domain},
        {QStringLiteral("failureReason"), kxSSLCertificateFailureString(failure)},
        {QStringLiteral("certIssuedTo"), QString::fromStdString(certificate.subject)},
        {QStringLiteral("certIssuedBy"), QString::fromStdString(certificate.issuer)},
        {QStringLiteral("certValidFrom"), locale.toString(qDateTimeFromStdTM(certificate.notBefore), format)},
        {QStringLiteral("certValidTo"), locale.toString(qDateTimeFromStdTM(certificate.notAfter), format)}};
    return showDialog(QLatin1String(kCertificateDialogUrl), properties, parent);
}

// Takes an int, so a value outside the enumeration reaches the default text. The &nbsp; entities
// keep words on one line and need a rich text view: plain text would show them literally.
QString KXUIDialog::kxSSLCertificateFailureString(int failure) {
    switch (failure) {
        case KXSSLCertificate::None:
            return tr("SSL certificate is OK");
        case KXSSLCertificate::Other:
            return tr("SSL certificate general error");
        case KXSSLCertificate::NotYetValid:
            return tr("SSL certificate is not yet valid");
        case KXSSLCertificate::Expired:
            return tr("SSL certificate has expired");
        case KXSSLCertificate::IdentityMismatch:
            return tr("Hostname of the SSL certificate does&nbsp;not&nbsp;match server hostname");
        case KXSSLCertificate::NotTrusted:
            return tr("SSL certificate is not trusted");
        case KXSSLCertificate::BadChain:
            return tr("SSL certificate chain verification&nbsp;failed");
        case KXSSLCertificate::Revoked:
            return tr("SSL certificate has been revoked");
        default:
            return tr("Unknown error");
    }
}

// tm_year counts from 1900 and tm_mon from 0, so 124, 0, 31 is 31 January 2024. The fields are
// taken as UTC and tm_isdst is not consulted. An all-zero tm has day 0, which gives an invalid
// date.
QDateTime qDateTimeFromStdTM(const std::tm& time) {
    return QDateTime(QDate(time.tm_year + 1900, time.tm_mon + 1, time.tm_mday),
                     QTime(time.tm_hour, time.tm_min, time.tm_sec, 0), Qt::UTC);
}

}  // namespace kx::ui
