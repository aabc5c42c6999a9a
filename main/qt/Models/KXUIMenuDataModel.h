// The ordered entries of a menu (KXMenuItemModel rows) as a list model QML reads through the roles
// "text" and "enabled": append an entry or a separator, change an entry's text, trigger an entry by
// its row. The model owns its entries; clearing or destroying it releases them. GUI thread.
#pragma once

#include <QString>

#include "main/qt/Models/KXGenericListModel.h"
#include "main/qt/Models/KXMenuItemModel.h"

namespace kx::ui {

class KXUIMenuDataModel : public KXGenericListModel {
    Q_OBJECT

public:
    explicit KXUIMenuDataModel(QObject* parent = nullptr);
    ~KXUIMenuDataModel() override;

    // Takes ownership and appends the entry as the last row.
    void addItem(KXMenuItemModel* const& item);
    // Appends "-", disabled, index -1.
    void addSeparator();
    // The entry of the row gets the text; dataChanged for the row's "text" role is emitted even when
    // the text was the same. A row of another kind changes nothing; `row` must be a row of the list.
    void setItemText(int row, const QString& text);

public slots:
    // The entry of the row emits triggered(itself); a row outside the list does nothing.
    void onTriggered(int row);
};

}  // namespace kx::ui
