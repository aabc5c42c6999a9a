// How the window buttons of our frameless windows look and where they sit, for the desktop we run
// on. QML reads it as KXUIHelper.style. A QObject without parent, owned by the window-manager
// description that made it (X11WMs); lives and changes in the GUI thread.
#pragma once

#include <QObject>
#include <QString>

namespace kx::ui {

class KXUIStyle : public QObject {
    Q_OBJECT
    // Sub-folder of the window-button images, with a trailing slash ("win/", "mac/", "unity/").
    Q_PROPERTY(QString buttonsType READ buttonsType WRITE setButtonsType NOTIFY styleChanged)
    // Hovering one window button shows all of them hovered.
    Q_PROPERTY(bool buttonsHoverAll READ buttonsHoverAll WRITE setButtonsHoverAll NOTIFY styleChanged)
    // Minimise, maximise, close at the right end; otherwise close, minimise, maximise at the left.
    Q_PROPERTY(bool buttonsOnTheRight READ buttonsOnTheRight WRITE setButtonsOnTheRight NOTIFY styleChanged)
    Q_PROPERTY(int buttonsSize READ buttonsSize WRITE setButtonsSize NOTIFY styleChanged)      // px, square
    Q_PROPERTY(int buttonsMargin READ buttonsMargin WRITE setButtonsMargin NOTIFY styleChanged)  // px after each

public:
    KXUIStyle() = default;

    QString buttonsType() const { return type; }
    bool buttonsHoverAll() const { return hoverAll; }
    bool buttonsOnTheRight() const { return onTheRight; }
    int buttonsSize() const { return size; }
    int buttonsMargin() const { return margin; }

    // Each setter signals only a change.
    void setButtonsType(const QString& value);
    void setButtonsHoverAll(bool value);
    void setButtonsOnTheRight(bool value);
    void setButtonsSize(int value);
    void setButtonsMargin(int value);

signals:
    void styleChanged();

private:
    QString type;
    bool hoverAll = false;
    bool onTheRight = false;
    int size = 0;
    int margin = 0;
};

}  // namespace kx::ui
