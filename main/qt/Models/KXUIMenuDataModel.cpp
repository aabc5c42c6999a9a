/*
 * Fills a menu's list model with entries, announces text changes to its views and turns a
 * triggered row into the signal of that row's entry.
 */
#include "main/qt/Models/KXUIMenuDataModel.h"

#include <QVector>

namespace kx::ui {

KXUIMenuDataModel::KXUIMenuDataModel(QObject* parent) : KXGenericListModel(parent) {}

KXUIMenuDataModel::~KXUIMenuDataModel() = default;

// Narrows the inherited addItem to menu entries. The call must name the base class, or it would
// call itself without end.
void KXUIMenuDataModel::addItem(KXMenuItemModel* const& item) { KXGenericListModel::addItem(item); }

void KXUIMenuDataModel::addSeparator() {
    addItem(new KXMenuItemModel(QString::fromLatin1(KXMenuItemModel::kSeparatorText), false, -1));
}

void KXUIMenuDataModel::setItemText(int row, const QString& text) {
    auto* entry = getAt<KXMenuItemModel>(row);
    if (entry == nullptr)
        return;
    entry->setText(text);
    const QModelIndex changed = index(row, 0);
    emit dataChanged(changed, changed, QVector<int>{getRoleByName("text")});
}

void KXUIMenuDataModel::onTriggered(int row) {
    if (row < 0 || row >= count())
        return;
    if (auto* entry = getAt<KXMenuItemModel>(row))
        emit entry->triggered(entry);
}

}  // namespace kx::ui
