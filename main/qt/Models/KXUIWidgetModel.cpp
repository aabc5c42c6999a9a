/*
 * Stores the tray widget's status and creates its two list models. Setters compare, store and then
 * signal, so a slot that reads the model back finds the new value.
 */
#include "main/qt/Models/KXUIWidgetModel.h"

#include <cmath>

#include "main/qt/Models/KXMenuItemModel.h"

namespace kx::ui {

KXUIWidgetModel::KXUIWidgetModel(QObject* parent)
    : QObject(parent), recentFiles(new KXUIWidgetDataModel(parent)), settingsMenu(new KXUIMenuDataModel(parent)) {
    // Sets up the menu's roles before entries are added; setItemText later looks the "text" role
    // up by name.
    const KXMenuItemModel entryTemplate;
    settingsMenu->initializeRolesFrom(entryTemplate);
}

KXUIWidgetModel::~KXUIWidgetModel() = default;

void KXUIWidgetModel::setSyncProgressText(const QString& value) {
    if (value == progressText)
        return;
    progressText = value;
    emit syncProgressTextChanged(progressText);
}

void KXUIWidgetModel::setSyncProgress(float value) {
    // Not-a-number compares unequal even to itself, so a repeated one signals again, while 0.5
    // after 0.5 does not.
    if (!std::isnan(value) && !std::isnan(progress) && value == progress)
        return;
    progress = value;
    emit syncProgressChanged(progress);
}

void KXUIWidgetModel::setSyncTimeText(const QString& value) {
    if (value == timeText)
        return;
    timeText = value;
    emit syncTimeTextChanged(timeText);
}

void KXUIWidgetModel::setSyncState(SyncState value) {
    if (value == state)
        return;
    state = value;
    emit syncStateChanged(state);
}

void KXUIWidgetModel::setWidgetPinned(bool value) {
    if (value == pinned)
        return;
    pinned = value;
    emit widgetPinnedChanged(pinned);
}

}  // namespace kx::ui
