// One entry of a menu that QML draws and the tray icon's own menu mirrors: a text, an enabled flag
// and an index, and the `triggered` signal the menu's owner connects the entry's action to. A
// separator is the entry "-", disabled, index -1. A plain row object of a KXUIMenuDataModel, never
// placed in a scene; GUI thread.
#pragma once

#include <QQuickItem>
#include <QString>

namespace kx::ui {

class KXMenuItemModel : public QQuickItem {
    Q_OBJECT
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    // Shadows the item's own "enabled": a menu entry's flag, not the scene item's.
    Q_PROPERTY(bool enabled READ enabled MEMBER enabledFlag NOTIFY enabledChanged)

public:
    static constexpr char kSeparatorText[] = "-";

    KXMenuItemModel();
    KXMenuItemModel(const QString& text, bool enabled, int index);
    ~KXMenuItemModel() override;

    QString text() const { return itemText; }
    // Signals only a change.
    void setText(const QString& value);
    bool enabled() const { return enabledFlag; }
    int index() const { return itemIndex; }

public slots:
    void onTriggered();

signals:
    void textChanged(QString text);
    void enabledChanged();
    void indexChanged();
    void triggered(kx::ui::KXMenuItemModel* item = nullptr);

private:
    QString itemText;
    bool enabledFlag = false;
    int itemIndex = -1;
};

}  // namespace kx::ui
