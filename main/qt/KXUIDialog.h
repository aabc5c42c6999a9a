// Runs one of the program's QML dialogs modally and gives back which button ended it. The window is
// loaded into the engine the hub keeps for the program's windows, shown application-modal, and a
// nested event loop of the GUI thread runs until a button is pressed (or the window closes without
// one). The answers are the values of the standard message-box buttons: kPrimary (OK, Yes,
// Continue), kSecondary (No, Cancel), kTernary (Cancel of a three-button question) and kNotShown
// when no dialog could be shown, which callers treat as neither yes nor no.
//
// GUI thread only: every helper blocks its caller until the user answers. A dialog's window belongs
// to the engine; it is released once its call returns, so questions leave no windows behind.
#pragma once

#include <ctime>
#include <map>
#include <string>

#include <QDateTime>
#include <QEventLoop>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>

#include "webdav/KXSSLCertificate.h"

class QQmlApplicationEngine;
class QQuickWindow;

namespace kx::ui {

class KXUIDialog : public QObject {
    Q_OBJECT

public:
    enum DialogType { OkDialog = 0, YesNoDialog = 1, YesNoCancelDialog = 2 };
    Q_ENUM(DialogType)
    enum IconType { NoIcon = 0, ErrorIcon = 1 };
    Q_ENUM(IconType)

    static constexpr int kPrimary = 0x4000;
    static constexpr int kSecondary = 0x10000;
    static constexpr int kTernary = 0x400000;
    static constexpr int kNotShown = 0;

    static constexpr char kInfoDialogUrl[] = "qrc:/qml/DialogInfo.qml";
    static constexpr char kCertificateDialogUrl[] = "qrc:/qml/CertificateValidationDialog.qml";
    // The validity dates of the certificate dialog, in the user's language.
    static constexpr char kCertificateDateFormat[] = "d MMMM yyyy, H:mm:ss t";

    using Properties = std::map<QString, QVariant>;

    // Loads the QML file into the engine and sets the properties on its window, in key order.
    // Throws rv::RVException (code 0) without an engine or when the file gives no root object.
    KXUIDialog(const QString& url, const Properties& properties, QObject* parent = nullptr);
    // Releases the window from the engine.
    ~KXUIDialog() override;
    KXUIDialog(const KXUIDialog&) = delete;
    KXUIDialog& operator=(const KXUIDialog&) = delete;

    // Shows the window centred on the default screen with the extra flags and waits for its answer;
    // returns at once when the file's root object is no window.
    void showWindow(Qt::WindowFlags flags = Qt::WindowFlags());
    int getReturnValue() const { return returnValue; }

    // The engine of the program's windows; null without a hub.
    static QQmlApplicationEngine* getQmlApplicationEngine();

    // Each returns the answer, or kNotShown (and a log line) when the dialog could not be shown.
    // The window type and the parent are taken for the callers' sake and not used.
    static int showDialog(const QString& url, const Properties& properties, QObject* parent = nullptr,
                          int windowType = 0);
    static int showInfoDialog(const QString& title, const QString& text, const QString& yesButtonText,
                              const QString& noButtonText, const QString& cancelButtonText, DialogType dialogType,
                              IconType iconType, int windowType = 0, QObject* parent = nullptr);
    // An empty button text shows the dialog's own ("OK", "Yes", "No", "Cancel").
    static int showOkDialog(const QString& title, const QString& text, const QString& buttonText = QString(),
                            IconType iconType = NoIcon, QObject* parent = nullptr);
    static int showYesNoDialog(const QString& title, const QString& text, const QString& yesText = QString(),
                               const QString& noText = QString(), IconType iconType = NoIcon,
                               QObject* parent = nullptr);
    static int showYesNoCancelDialog(const QString& title, const QString& text, const QString& yesText = QString(),
                                     const QString& noText = QString(), const QString& cancelText = QString(),
                                     IconType iconType = NoIcon, int windowType = 0, QObject* parent = nullptr);
    // kPrimary: the user accepts the certificate for `domain`.
    static int showCertificateValidation(const QString& domain, const KXSSLCertificate& certificate,
                                         KXSSLCertificate::KXSSLCertificateFailure failure, QObject* parent = nullptr);
    static QString kxSSLCertificateFailureString(int failure);

public slots:
    void onPrimaryButtonClicked();
    void onSecondaryButtonClicked();
    void onTernaryButtonClicked();

private:
    void answer(int value);

    QEventLoop loop;
    QPointer<QObject> root;         // the engine's root object this dialog loaded
    QPointer<QQuickWindow> window;  // the same object when it is a window
    int returnValue = kNotShown;
};

// A broken-down UTC time as a UTC date and time (year + 1900, month + 1, whole seconds).
QDateTime qDateTimeFromStdTM(const std::tm& time);

}  // namespace kx::ui
