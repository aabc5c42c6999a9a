/*
 * Answers from two places: the shown rows come from the proxy's own text filter, while the address
 * lookups scan the source model directly, so typed text never hides a user from them.
 */
#include "main/qt/Models/KXListFilter.h"

void KXListFilter::setRoles(int first, int second) {
    firstRoleNumber = first;
    secondRoleNumber = second;
}

void KXListFilter::setFilterString(const QString& text) {
    setFilterCaseSensitivity(Qt::CaseInsensitive);
    // A fixed string makes characters such as "." in an address match themselves instead of acting
    // as a pattern.
    setFilterFixedString(text);
}

bool KXListFilter::contains(const QString& email) const {
    if (firstRoleNumber == -1)
        return true;
    return sourceRowOf(email) != -1;
}

QString KXListFilter::value(const QString& key) const {
    if (firstRoleNumber == -1 || secondRoleNumber == -1)
        return QString();
    const int row = sourceRowOf(key);
    if (row == -1)
        return QString();
    const QAbstractItemModel* source = sourceModel();
    return source->data(source->index(row, 0), secondRoleNumber).toString();
}

int KXListFilter::sourceRowOf(const QString& email) const {
    const QAbstractItemModel* source = sourceModel();
    if (source == nullptr)
        return -1;
    for (int row = 0; row < source->rowCount(); ++row) {
        if (source->data(source->index(row, 0), firstRoleNumber).toString() == email)
            return row;
    }
    return -1;
}
