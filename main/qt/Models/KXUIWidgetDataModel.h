// The tray widget's recent files: at most 15 rows, newest first, each a KXDataModelItem shared with
// whoever else holds it (the notification bridge makes them). Rows are matched to new items by their
// path relative to the sync folder. GUI thread only; items made on runtime threads arrive through
// queued signals.
#pragma once

#include <QAbstractListModel>
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QVariant>

#include <vector>

#include "core/src/common/KXFile.h"
#include "main/qt/Models/KXDataModelItem.h"

namespace kx::ui {

class KXUIWidgetDataModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    using model_type_managed = KXDataModelItemPtr;

    static constexpr int kMaxRows = 15;
    enum Roles {
        FilenameRole = Qt::UserRole,
        FileTypeUrlRole,
        ModifiedBeforeRole,
        SyncPercentRole,
    };

    explicit KXUIWidgetDataModel(QObject* parent = nullptr);
    ~KXUIWidgetDataModel() override;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int count() const { return rowCount(QModelIndex()); }
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Row i's item; i must be a row of the list.
    model_type_managed at(int i) const { return rows.at(i); }
    // The first row with the item's path, else -1. Throws rv::RVNullPointerException for an empty
    // item or an empty row met on the way.
    int tryFindPathIdx(const model_type_managed& item) const;

    // The item becomes row 0, replacing the row of its path; a new path pushes out the oldest row
    // once 15 are listed.
    void pushFront(const model_type_managed& item);
    // The listed item of that path gets the progress; an unlisted path changes nothing.
    void updateSyncPercent(const model_type_managed& item, double percent);
    void remove(const model_type_managed& item);
    void clear();
    // The relative times are read again.
    void refreshModifiedBefore();
    // The records, in order, replace the rows as synced files; an empty list changes nothing.
    void initData(const std::vector<kx::KXFile>& files);

signals:
    void countChanged(int count);

private:
    QList<model_type_managed> rows;
};

}  // namespace kx::ui
