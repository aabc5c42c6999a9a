/*
 * Holds what a view shows about one file or folder, and derives the display texts from it: name,
 * icon, age and size. An item is built from single values or from a journal record, whose time
 * text and file name are turned into a UTC time and a file type. Every constructor also creates
 * the share list and the user filter, which the later setters rely on. Most setters store a value
 * and signal only when it differs, so bindings are not run again for nothing. The user list is
 * rebuilt as a new suggestion model and then put behind the existing filter.
 */
#include "main/qt/Models/KXDataModelItem.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QMimeDatabase>
#include <QMimeType>

#include <cmath>
#include <iterator>

#include "corelib/fs/RVPath.h"
#include "main/qt/Models/KXSuggestionItem.h"

namespace {

constexpr char kIconFolder[] = "qrc:/qml/images/filetypes/";
// Indexed by KXFileType.
constexpr const char* kIcons[] = {
    "application.svg", "image_vector.svg", "movie.svg",          "music.svg",       "oo_calc.svg",
    "oo_doc.svg",      "package.svg",      "page.svg",           "page_acrobat.svg", "page_code.svg",
    "page_excel.svg",  "page_flash.svg",   "page_php.svg",       "page_powerpoint.svg", "page_text.svg",
    "photo.svg",       "usersuit.svg",     "directory.svg",
};
// Stands in for a type that has no entry in the table above.
constexpr char kFallbackIcon[] = "page.svg";

constexpr char kRecordDatePattern[] = "yyyy-MM-dd";
constexpr char kRecordTimePattern[] = "HH:mm:ss";

// Text files with these endings (case-sensitive) show the source-code icon.
constexpr const char* kCodeEndings[] = {".c", ".cpp", ".h", ".hpp", ".mm", ".cs", ".pas"};

constexpr const char* kSizeUnits[] = {"B", "kB", "MB", "GB", "TB"};
// A power of two, so each scaling step in sizeTxt is exact in a float.
constexpr float kUnitStep = 1024.0f;

constexpr qint64 kMillisecondsPerSecond = 1000;
constexpr qint64 kMillisecondsPerMinute = 60 * kMillisecondsPerSecond;
constexpr qint64 kMillisecondsPerHour = 60 * kMillisecondsPerMinute;
constexpr qint64 kMillisecondsPerDay = 24 * kMillisecondsPerHour;
// Ages in seconds at which the next text takes over.
constexpr qint64 kNowUpToSeconds = 4;
// The limits are inclusive: an age of 59 seconds is still told in seconds, 60 becomes one minute.
constexpr qint64 kSecondsUpTo = 59;
constexpr qint64 kMinutesUpTo = 3599;
constexpr qint64 kHoursUpTo = 86399;
// One second short of ten days (10 * 86400 = 864000), so the highest day count shown is 9.
constexpr qint64 kDaysUpTo = 863999;

bool startsWith(const QString& text, const char* prefix) { return text.startsWith(QLatin1String(prefix)); }
bool endsWith(const QString& text, const char* suffix) { return text.endsWith(QLatin1String(suffix)); }
bool has(const QString& text, const char* part) { return text.contains(QLatin1String(part)); }

// Decided by the name's extension alone, case-sensitively: the file is not opened, and may not
// even be here yet.
KXDataModelItem::KXFileType typeOfFile(const QString& name) {
    // An extension the database does not know gives application/octet-stream, which falls through
    // the tests below to the general type.
    const QString mime = QMimeDatabase().mimeTypeForFile(name, QMimeDatabase::MatchExtension).name();
    if (startsWith(mime, "image/"))
        return KXDataModelItem::KXFileTypePhoto;
    if (startsWith(mime, "audio/"))
        return KXDataModelItem::KXFileTypeMusic;
    if (startsWith(mime, "video/"))
        return KXDataModelItem::KXFileTypeMovie;
    if (startsWith(mime, "text/")) {
        // The endings count only within text types. "main.cpp" gets the code icon, while
        // "main.CPP" stays plain text because the comparison respects case.
        for (const char* ending : kCodeEndings) {
            if (endsWith(name, ending))
                return KXDataModelItem::KXFileTypeCode;
        }
        return KXDataModelItem::KXFileTypeText;
    }
    if (!startsWith(mime, "application/"))
        return KXDataModelItem::KXFileTypeOther;
    // Searches for a part of the name because the Office Open XML names go on after it, with
    // ".document" or ".template" for instance.
    if (endsWith(mime, "msword") || has(mime, "/vnd.ms-word") ||
        has(mime, "/vnd.openxmlformats-officedocument.wordprocessingml"))
        return KXDataModelItem::KXFileTypeDoc;
    if (has(mime, "/vnd.ms-excel") || has(mime, "/vnd.openxmlformats-officedocument.spreadsheetml"))
        return KXDataModelItem::KXFileTypeExcel;
    if (has(mime, "/vnd.ms-powerpoint") || has(mime, "/vnd.openxmlformats-officedocument.presentationml"))
        return KXDataModelItem::KXFileTypePowerpoint;
    if (endsWith(mime, "/zip") || endsWith(mime, "/gzip") || endsWith(mime, "/x-rar-compressed") ||
        endsWith(mime, "/arj") || endsWith(mime, "/x-compressed"))
        return KXDataModelItem::KXFileTypeCompressed;
    return KXDataModelItem::KXFileTypeOther;
}

// The journal's time text is UTC. Date and time are read apart and joined in UTC: read as one
// local time, an hour that a daylight-saving change skips in the local zone would move or vanish.
QDateTime utcTimeOf(const std::string& text) {
    const QString value = QString::fromStdString(text);
    // In "2024-03-05 14:07:09" the space is at index 10: the ten characters before it are the
    // date, the text from index 11 the time. Without a space the result is an invalid time.
    const int space = value.indexOf(QLatin1Char(' '));
    if (space < 0)
        return QDateTime();
    const QDate date = QDate::fromString(value.left(space), QLatin1String(kRecordDatePattern));
    const QTime time = QTime::fromString(value.mid(space + 1), QLatin1String(kRecordTimePattern));
    if (!date.isValid() || !time.isValid())
        return QDateTime();
    return QDateTime(date, time, Qt::UTC);
}

}  // namespace

KXDataModelItem::KXDataModelItem() { createChildModels(); }

// The name starts as the whole path, but filename() works from the path and does not depend on it.
KXDataModelItem::KXDataModelItem(const QString& path, KXFileType type, KXSyncState state, float progress,
                                 const QDateTime& lastSynced, qint64 size)
    : name(path), path(path), type(type), state(state), percent(progress), lastSyncedTime(lastSynced), size(size) {
    createChildModels();
}

KXDataModelItem::KXDataModelItem(const kx::KXFile& record, double progress, KXSyncState state)
    : name(QString::fromStdString(rv::fs::RVPath(record.path).getFileName())),
      path(QString::fromStdString(record.path)),
      type(record.isDirectory ? KXFileTypeDirectory : KXFileTypeOther),
      state(state),
      percent(progress),
      lastSyncedTime(utcTimeOf(record.modified)),
      size(static_cast<qint64>(record.size)),
      ownerName(QString::fromStdString(record.collectionOwner)),
      shareLink(QString::fromStdString(record.shareLink)),
      serverDisplayName(QString::fromStdString(record.displayName)) {
    // The record only tells folders from files. The finer type needs the name, which the
    // initialisers above have already set.
    if (!record.isDirectory)
        type = typeOfFile(name);
    createChildModels();
}

// A QObject cannot be copied, so the base starts fresh, without parent or connections. The child
// models are not shared either: the copy gets new, empty ones.
KXDataModelItem::KXDataModelItem(const KXDataModelItem& other)
    : QQuickItem(),
      name(other.filename()),
      path(other.path),
      type(other.type),
      state(other.getSyncState()),
      percent(other.syncPercent()),
      lastSyncedTime(other.lastSyncedTime),
      size(other.size),
      ownerName(other.ownerName),
      shareLink(other.shareLink) {
    createChildModels();
}

KXDataModelItem::~KXDataModelItem() = default;

// The template row lives only during this call and gives the list its roles before any row is
// added. The filter has no source until setUsers provides one.
void KXDataModelItem::createChildModels() {
    sharedWithModel = new kx::ui::KXGenericListModel(this);
    const KXShareModelItem shareRowTemplate;
    sharedWithModel->initializeRolesFrom(shareRowTemplate);
    usersFilter = new KXListFilter(this);
}

// A folder's path must end in a slash. For "docs/photos/" the file name would be empty, while the
// directory part is "docs/photos" and its last name "photos"; without the slash the parent's name
// would come out.
QString KXDataModelItem::filename() const {
    const QFileInfo info(path);
    return isDirectory() ? info.dir().dirName() : info.fileName();
}

QUrl KXDataModelItem::fileTypeUrl() const {
    // Guards the table: a value outside it must not be used as an index.
    const bool known = type >= 0 && type < static_cast<int>(std::size(kIcons));
    return QUrl(QLatin1String(kIconFolder) + QLatin1String(known ? kIcons[type] : kFallbackIcon));
}

QString KXDataModelItem::modifiedBefore() const { return modifiedBefore(QDateTime::currentDateTimeUtc()); }

QString KXDataModelItem::modifiedBefore(const QDateTime& nowUtc) const {
    // Negative when the stored time lies ahead of nowUtc, and 0 when it is invalid; both end as
    // "Now".
    const qint64 age = lastSyncedTime.msecsTo(nowUtc);
    // Rounds down, so 4999 ms count as 4 seconds and still read "Now", while 5000 ms read as 5
    // seconds.
    const qint64 seconds = age / kMillisecondsPerSecond;
    if (seconds <= kNowUpToSeconds)
        return tr("Now");
    if (seconds <= kSecondsUpTo)
        return tr("%n seconds(s) ago", nullptr, static_cast<int>(seconds));
    // Partial units are dropped: an age of 119 seconds is 119000 / 60000 = 1 minute. The limit
    // just tested also keeps the cast to int in range.
    if (seconds <= kMinutesUpTo)
        return tr("%n minute(s) ago", nullptr, static_cast<int>(age / kMillisecondsPerMinute));
    if (seconds <= kHoursUpTo)
        return tr("%n hour(s) ago", nullptr, static_cast<int>(age / kMillisecondsPerHour));
    if (seconds <= kDaysUpTo)
        return tr("%n day(s) ago", nullptr, static_cast<int>(age / kMillisecondsPerDay));
    // The user reads a date and time as the local ones.
    return QLocale::system().toString(lastSyncedTime.toLocalTime(), QLocale::ShortFormat);
}

QString KXDataModelItem::sizeTxt() const {
    if (isDirectory() || state == KXSyncStateBlockedForSync)
        return QString();
    float value = static_cast<float>(size);
    size_t unit = 0;
    // 1536 bytes become 1.50 kB after one step. The second condition stops at the last unit, so
    // larger sizes only get a larger number of TB.
    while (value >= kUnitStep && unit + 1 < std::size(kSizeUnits)) {
        ++unit;
        value *= 1.0f / kUnitStep;
    }
    return QString::number(static_cast<double>(value), 'f', 2) + QLatin1Char(' ') + QLatin1String(kSizeUnits[unit]);
}

void KXDataModelItem::setSyncState(KXSyncState value) {
    if (value == state)
        return;
    state = value;
    // Sent after the value is stored, because a directly connected receiver reads it back at once.
    emit syncStateChanged();
}

void KXDataModelItem::setSyncPercent(double value) {
    // NaN equals nothing, not even itself, so setting it always stores and signals.
    if (!std::isnan(value) && !std::isnan(percent) && value == percent)
        return;
    percent = value;
    emit syncPercentChanged();
}

void KXDataModelItem::setLastSynced(const QDateTime& value) {
    // Compares moments, not notation: the same instant given in local time and in UTC is no
    // change.
    if (value == lastSyncedTime)
        return;
    lastSyncedTime = value;
    emit lastSyncedChanged();
}

void KXDataModelItem::setFileSize(qint64 value) {
    if (value == size)
        return;
    size = value;
    emit fileSizeChanged();
    // The size text is derived from the size, and bindings to it listen to this signal only.
    emit sizeTxtChanged();
}

void KXDataModelItem::setOwner(const QString& value) {
    if (value == ownerName)
        return;
    ownerName = value;
    emit ownerChanged();
}

void KXDataModelItem::setShareUrl(const QString& value) {
    if (value == shareLink)
        return;
    shareLink = value;
    emit shareUrlChanged();
}

// Refills the same model, so a view keeps its pointer. The lists are not compared: the signal is
// sent even when the rows are the same or there are none.
void KXDataModelItem::setSharedWith(const QList<KXShareModelItem*>& rows) {
    sharedWithModel->clear();
    for (KXShareModelItem* row : rows)
        sharedWithModel->addItem(row);
    emit sharedWithChanged();
}

void KXDataModelItem::setUsers(const QList<QPair<QString, QString>>& list) {
    // An empty list on a new item ends here too, and no suggestion model is made.
    if (list == usersList)
        return;
    usersList = list;
    // The previous model stays a child of the item: a view may still be reading it.
    suggestions = new kx::ui::KXGenericListModel(this);
    const KXSuggestionItem rowTemplate;
    suggestions->initializeRolesFrom(rowTemplate);
    for (const auto& [email, userName] : list) {
        // The model is the row's parent, so the row is destroyed with it.
        auto* row = new KXSuggestionItem(suggestions);
        row->setFirst(email);
        row->setSecond(userName);
        // One text with both parts lets the filter, which looks at a single role, match the
        // address as well as the name.
        row->setFilterString(email + QLatin1Char(' ') + userName);
        suggestions->addItem(row);
    }
    usersFilter->setSourceModel(suggestions);
    // The role numbers belong to the model just built, so they are looked up anew for each one,
    // after its roles were initialised.
    usersFilter->setFilterRole(suggestions->getRoleByName("filterString"));
    usersFilter->setRoles(suggestions->getRoleByName("first"), suggestions->getRoleByName("second"));
    // Comes last, so receivers find the filter already on the new rows.
    emit usersChanged();
}
