// The share dialog's filter over the server's users (KXSuggestionItem rows): it shows the users
// whose address or name contains the typed text in any case, and answers, over all users and
// exactly, whether an address is known and whose name it carries. Until the user list has arrived
// (the roles are -1) every address counts as known. GUI thread.
#pragma once

#include <QSortFilterProxyModel>
#include <QString>

class KXListFilter : public QSortFilterProxyModel {
    Q_OBJECT

public:
    explicit KXListFilter(QObject* parent = nullptr) : QSortFilterProxyModel(parent) {}

    // The source roles of the address ("first") and of the name ("second").
    void setRoles(int first, int second);
    int firstRole() const { return firstRoleNumber; }
    int secondRole() const { return secondRoleNumber; }

    // Shows the rows whose filter text contains `text`, in any case.
    Q_INVOKABLE void setFilterString(const QString& text);
    // True when a user's address equals `email` exactly (all users, not only those shown), and
    // before any user list.
    Q_INVOKABLE bool contains(const QString& email) const;
    // The name of the first user whose address equals `key` exactly; empty when none, and before
    // any user list.
    Q_INVOKABLE QString value(const QString& key) const;

private:
    // The first source row whose address equals `email`; -1 when none.
    int sourceRowOf(const QString& email) const;

    int firstRoleNumber = -1;
    int secondRoleNumber = -1;
};
