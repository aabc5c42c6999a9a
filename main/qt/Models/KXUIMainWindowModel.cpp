/*
 * Holds the folder list behind the main window and the state shown around it. Rows live in a raw
 * list, and a sorting and filtering proxy gives the view its order, so an index from the view goes
 * through sourceRow or itemAt before it touches the raw list; updates and deletions find their row
 * by file path instead. Sync texts and state are copied from the tray widget's model and then
 * follow its signals. A drop is checked, gets its target folder from the row under it and goes to
 * the drop handler.
 */
#include "main/qt/Models/KXUIMainWindowModel.h"

#include <QFileInfo>
#include <QQmlEngine>

#include "corelib/RVLog.h"

namespace kx::ui {

namespace {

constexpr char kFilenameRole[] = "filename";
constexpr char kLastSyncedRole[] = "lastSynced";
constexpr char kFileSizeRole[] = "fileSize";
// The roles whose change a row's update signals; the list re-sorts only when asked.
constexpr const char* kUpdatedRoles[] = {"syncPercent", "lastSynced", "sizeTxt", "syncState"};

// The rows in the list's order: folders first, ".." first among them, then by the sort key. The
// direction lives here rather than in the proxy's sort order, so that folders and ".." stay first
// both ways.
class FileSortFilterProxyModel : public QSortFilterProxyModel {
public:
    FileSortFilterProxyModel(KXGenericListModel* rows, QObject* parent) : QSortFilterProxyModel(parent), rows(rows) {
        setSourceModel(rows);
        setFilterRole(rows->getRoleByName(kFilenameRole));
        setFilterCaseSensitivity(Qt::CaseInsensitive);
        setDynamicSortFilter(false);
        filenameRole = rows->getRoleByName(kFilenameRole);
        lastSyncedRole = rows->getRoleByName(kLastSyncedRole);
        fileSizeRole = rows->getRoleByName(kFileSizeRole);
    }

    void setDescending(bool value) { descending = value; }

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override {
        const QString name = sourceModel()->index(sourceRow, 0, sourceParent).data(filterRole()).toString();
        return name == QLatin1String(KXUIMainWindowModel::kParentName) ||
               QSortFilterProxyModel::filterAcceptsRow(sourceRow, sourceParent);
    }

    // Answers whether left goes before right. The kind of row decides first, so the key and the
    // direction act within the folders and within the files without mixing them. Both indexes
    // belong to the source model, so their rows address the raw list directly.
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override {
        const KXDataModelItem* a = rows->getAt<KXDataModelItem>(left.row());
        const KXDataModelItem* b = rows->getAt<KXDataModelItem>(right.row());
        if (a == nullptr || b == nullptr)
            return false;
        if (a->isDirectory() != b->isDirectory())
            return a->isDirectory();
        if (a->isDirectory()) {
            if (a->filename() == QLatin1String(KXUIMainWindowModel::kParentName))
                return true;
            if (b->filename() == QLatin1String(KXUIMainWindowModel::kParentName))
                return false;
        }
        // Below zero when a's key is smaller. Whole 64-bit values: sizes and times apart by more
        // than 2^31 must not wrap.
        int order = 0;
        // A role number of 0 fits no branch: order stays 0 and the rows keep the raw list's order
        // within their kind.
        const int role = sortRole();
        if (role != 0 && role == filenameRole) {
            order = QString::compare(a->filename(), b->filename(), Qt::CaseInsensitive);
        } else if (role != 0 && role == lastSyncedRole) {
            const qint64 x = a->lastSynced().toMSecsSinceEpoch();
            const qint64 y = b->lastSynced().toMSecsSinceEpoch();
            order = x < y ? -1 : (x > y ? 1 : 0);
        } else if (role != 0 && role == fileSizeRole) {
            const qint64 x = a->fileSize();
            const qint64 y = b->fileSize();
            order = x < y ? -1 : (x > y ? 1 : 0);
        }
        // Equal keys keep the raw list's order in both directions, whatever order the proxy had.
        if (order == 0)
            return left.row() < right.row();
        // Sizes 10 and 20 give order -1: ascending puts the 10 first, while descending answers
        // false here and true for the swapped pair, so the 20 comes first.
        return descending ? order > 0 : order < 0;
    }

private:
    KXGenericListModel* rows;
    int filenameRole = 0;
    int lastSyncedRole = 0;
    int fileSizeRole = 0;
    bool descending = false;
};

QStringList components(const rv::fs::RVPath& path) {
    QStringList names;
    for (const std::string& name : path.getDirectories())
        names << QString::fromStdString(name);
    return names;
}

}  // namespace

KXUIMainWindowModel::KXUIMainWindowModel(QObject* parent) : QObject(parent), rawList(new KXGenericListModel(this)) {
    {
        // Roles come first: the proxy's constructor and setSortBy below look their numbers up by
        // name.
        const KXDataModelItem rowTemplate;
        rawList->initializeRolesFrom(rowTemplate);
    }
    proxy = new FileSortFilterProxyModel(rawList, this);
    setSortBy(QLatin1String(kFilenameRole));
}

KXUIMainWindowModel::~KXUIMainWindowModel() = default;

// ---- path -----------------------------------------------------------------------------------------

void KXUIMainWindowModel::setCurrentPath(const rv::fs::RVPath& path, const rv::fs::RVPath& displayPath) {
    if (path == current)
        return;
    // Both paths are stored before either signal goes out, so a slot that reads the two sees the
    // same folder in both.
    current = path;
    display = displayPath;
    emit pathChanged(this->path());
    emit displaypathChanged(displaypath());
}

QStringList KXUIMainWindowModel::path() const { return components(current); }

QStringList KXUIMainWindowModel::displaypath() const { return components(display); }

// ---- sorting, filter, selection ---------------------------------------------------------------------

void KXUIMainWindowModel::setSortBy(const QString& role) {
    // The flip reads the last character of the old text: after "filename+", the role "filename"
    // gives "filename-"; the role "fileSize" then gives "fileSize+".
    QString next;
    if (!sortText.isEmpty() && sortText.startsWith(role))
        next = role + QLatin1Char(sortText.endsWith(QLatin1Char(kAscending)) ? kDescending : kAscending);
    else
        next = role + QLatin1Char(kAscending);
    sortText = next;
    // Stored before the sort, because lessThan reads the direction while it compares rows.
    static_cast<FileSortFilterProxyModel*>(proxy)->setDescending(sortText.endsWith(QLatin1Char(kDescending)));
    proxy->setSortRole(rawList->getRoleByName(role.toUtf8()));
    // Qt's own order stays ascending both ways, as the flip happens in lessThan. With dynamic
    // sorting off, Qt sorts again even for an unchanged column and order, which both the flip and
    // resort depend on.
    proxy->sort(0, Qt::AscendingOrder);
    emit sortByChanged(sortText);
}

void KXUIMainWindowModel::resort() { proxy->sort(0, Qt::AscendingOrder); }

void KXUIMainWindowModel::setFilter(const QString& value) {
    if (value == filterText)
        return;
    filterText = value;
    // Rows that the new text lets back in may sit out of order until the sort that follows.
    proxy->setFilterFixedString(filterText);
    resort();
    emit filterChanged(filterText);
}

void KXUIMainWindowModel::setSelectedIndex(int value) {
    if (value == selected)
        return;
    selected = value;
    emit selectedIndexChanged(selected);
}

// Row numbers in the proxy and the raw list differ once rows are sorted or hidden: if raw row 5 is
// shown first, index 0 gives 5.
int KXUIMainWindowModel::sourceRow(int index) const {
    if (index < 0 || index >= proxy->rowCount())
        return -1;
    const QModelIndex source = proxy->mapToSource(proxy->index(index, 0));
    return source.isValid() ? source.row() : -1;
}

KXDataModelItem* KXUIMainWindowModel::itemAt(int index) const {
    const int row = sourceRow(index);
    return row < 0 ? nullptr : rawList->getAt<KXDataModelItem>(row);
}

// ---- rows -----------------------------------------------------------------------------------------

int KXUIMainWindowModel::rawRowOf(const QString& filePath) const {
    // Searches the raw list, not the proxy, so a row hidden by the search text is still found and
    // updateItem does not add it a second time.
    for (int row = 0; row < rawList->count(); ++row) {
        const KXDataModelItem* each = rawList->getAt<KXDataModelItem>(row);
        if (each != nullptr && each->filepath() == filePath)
            return row;
    }
    return -1;
}

void KXUIMainWindowModel::updateItem(const KXDataModelItem* item, bool add) {
    if (item == nullptr)
        return;
    const int row = rawRowOf(item->filepath());
    if (row < 0) {
        if (add) {
            rawList->addItem(new KXDataModelItem(*item));
            resort();
        }
        return;
    }
    // The listed object is changed in place, so a pointer obtained from itemAt still points to the
    // row's item afterwards.
    KXDataModelItem* existing = rawList->getAt<KXDataModelItem>(row);
    existing->setSyncPercent(item->syncPercent());
    existing->setLastSynced(item->lastSynced());
    existing->setFileSize(item->fileSize());
    existing->setShareUrl(item->shareUrl());
    existing->setSyncState(item->getSyncState());
    existing->setOwner(item->owner());
    QVector<int> roles;
    for (const char* name : kUpdatedRoles)
        roles << rawList->getRoleByName(name);
    const QModelIndex changed = rawList->index(row, 0);
    emit rawList->dataChanged(changed, changed, roles);
}

void KXUIMainWindowModel::deleteItem(const KXDataModelItem* item) {
    if (item == nullptr)
        return;
    const int row = rawRowOf(item->filepath());
    if (row >= 0)
        rawList->removeItemAtIndex(row);
}

// ---- settings -------------------------------------------------------------------------------------

void KXUIMainWindowModel::loadSettings(const kx::KXSettings& settings) {
    // The object is made on the first load and reused later, so settingsChanged goes out once and
    // further loads change the values inside the same object.
    if (!settingsModel) {
        settingsModel = std::make_unique<KXSettingsViewModel>();
        // A property read from QML never hands the object over to the engine's collector.
        QQmlEngine::setObjectOwnership(settingsModel.get(), QQmlEngine::CppOwnership);
        emit settingsChanged();
    }
    settingsModel->loadPreferences(settings);
}

std::vector<kx::KXSettingsChange> KXUIMainWindowModel::preferenceChanges() const {
    return settingsModel ? settingsModel->preferenceChanges() : std::vector<kx::KXSettingsChange>();
}

// ---- status ---------------------------------------------------------------------------------------

void KXUIMainWindowModel::setSyncProgressText(const QString& value) {
    if (value == progressText)
        return;
    progressText = value;
    emit syncProgressTextChanged(progressText);
}

void KXUIMainWindowModel::setSyncTimeText(const QString& value) {
    if (value == timeText)
        return;
    timeText = value;
    emit syncTimeTextChanged(timeText);
}

void KXUIMainWindowModel::setSyncState(KXUIWidgetModel::SyncState value) {
    if (value == state)
        return;
    state = value;
    emit syncStateChanged(state);
}

void KXUIMainWindowModel::connectToWidgetModel(KXUIWidgetModel* widgetModel) {
    if (widgetModel == nullptr) {
        RV_LOG_INFO("No tray widget: the main window shows no sync status\n");
        return;
    }
    // Current values are copied first: the signals connected below report changes alone, so
    // without the copy the window would keep its initial status until the next change.
    setSyncProgressText(widgetModel->syncProgressText());
    setSyncTimeText(widgetModel->syncTimeText());
    setSyncState(widgetModel->syncState());
    connect(widgetModel, &KXUIWidgetModel::syncProgressTextChanged, this, &KXUIMainWindowModel::setSyncProgressText);
    connect(widgetModel, &KXUIWidgetModel::syncTimeTextChanged, this, &KXUIMainWindowModel::setSyncTimeText);
    connect(widgetModel, &KXUIWidgetModel::syncStateChanged, this, &KXUIMainWindowModel::setSyncState);
}

// ---- drops ----------------------------------------------------------------------------------------

rv::fs::RVPath KXUIMainWindowModel::dropTarget(int index) const {
    // The index is a row of the sorted list. A folder row takes the drop itself; a file row, or an
    // index outside the list such as -1, gives the folder shown.
    const KXDataModelItem* item = itemAt(index);
    if (item != nullptr && item->isDirectory())
        // Parsed, so a ".." row names the folder above.
        return rv::fs::RVPath(item->filepath().toStdString());
    return current;
}

// On disk, a folder sets anyExists, a file sets both flags and a missing path sets neither. One
// file is enough to bring in the root rule: a folder and a file dropped together at the root are
// refused, the folder alone is accepted.
bool KXUIMainWindowModel::canDropFiles(int index, const QList<QUrl>& urls) const {
    if (urls.isEmpty())
        return false;
    bool anyExists = false;
    bool anyFile = false;
    for (const QUrl& url : urls) {
        // A drop made up of nothing but web links leaves both flags false and is refused.
        if (!url.isLocalFile())
            continue;
        const QFileInfo info(url.toLocalFile());
        anyExists = anyExists || info.exists();
        anyFile = anyFile || info.isFile();
    }
    // Folders are accepted anywhere.
    if (!anyFile)
        return anyExists;
    // Files never go straight into the root of the sync folder.
    if (dropTarget(index).isEmpty())
        return false;
    return anyExists;
}

void KXUIMainWindowModel::filesDropped(int index, const QList<QUrl>& urls) {
    // Checked here too, so the rules hold even when the caller did not ask canDropFiles first.
    if (!canDropFiles(index, urls))
        return;
    QStringList paths;
    for (const QUrl& url : urls)
        if (url.isLocalFile())
            paths << url.toLocalFile();
    if (paths.isEmpty())
        return;
    // The normalised path: the copy joins it below the sync folder with the checked join, which
    // refuses a ".." component.
    const QString target = QString::fromStdString(dropTarget(index).toString(rv::fs::RVPath::STYLE_UNIX));
    if (!dropHandler) {
        RV_LOG_INFO("Copying {0} dropped item(s) into the sync folder is not there yet\n", paths.size());
        return;
    }
    dropHandler(paths, target);
}

}  // namespace kx::ui
