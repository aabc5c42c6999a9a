/*
 * Stores a menu entry's text and passes a trigger on; the signal carries a null item, so a handler
 * must know its entry from the connection.
 */
#include "main/qt/Models/KXMenuItemModel.h"

namespace kx::ui {

KXMenuItemModel::KXMenuItemModel() = default;

KXMenuItemModel::KXMenuItemModel(const QString& text, bool enabled, int index)
    : itemText(text), enabledFlag(enabled), itemIndex(index) {}

KXMenuItemModel::~KXMenuItemModel() = default;

void KXMenuItemModel::setText(const QString& value) {
    if (value == itemText)
        return;
    itemText = value;
    emit textChanged(itemText);
}

void KXMenuItemModel::onTriggered() { emit triggered(nullptr); }

}  // namespace kx::ui
