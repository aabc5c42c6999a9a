// One server user offered while the share dialog's address field is typed in: the address, the
// name, and the text the suggestion filter searches ("<address> <name>"). A plain row object of a
// KXGenericListModel; GUI thread.
#pragma once

#include <QObject>
#include <QString>

class KXSuggestionItem : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString first READ first WRITE setFirst)
    Q_PROPERTY(QString second READ second WRITE setSecond)
    Q_PROPERTY(QString filterString READ filterString WRITE setFilterString)

public:
    explicit KXSuggestionItem(QObject* parent = nullptr) : QObject(parent) {}

    QString first() const { return firstText; }
    QString second() const { return secondText; }
    QString filterString() const { return filterText; }
    void setFirst(const QString& value) { firstText = value; }
    void setSecond(const QString& value) { secondText = value; }
    void setFilterString(const QString& value) { filterText = value; }

private:
    QString firstText;
    QString secondText;
    QString filterText;
};
