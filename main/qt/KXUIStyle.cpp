/*
 * Passes each new value through one helper that stores it first, so the shared change signal goes
 * out when the getters already return the new value.
 */
#include "main/qt/KXUIStyle.h"

namespace kx::ui {

namespace {

template <class T>
bool store(T& field, const T& value) {
    // Writing the current value again, say 24 over 24, returns false, so QML bindings are not
    // evaluated again.
    if (field == value)
        return false;
    field = value;
    return true;
}

}  // namespace

void KXUIStyle::setButtonsType(const QString& value) {
    if (store(type, value))
        emit styleChanged();
}

void KXUIStyle::setButtonsHoverAll(bool value) {
    if (store(hoverAll, value))
        emit styleChanged();
}

void KXUIStyle::setButtonsOnTheRight(bool value) {
    if (store(onTheRight, value))
        emit styleChanged();
}

void KXUIStyle::setButtonsSize(int value) {
    if (store(size, value))
        emit styleChanged();
}

void KXUIStyle::setButtonsMargin(int value) {
    if (store(margin, value))
        emit styleChanged();
}

}  // namespace kx::ui
