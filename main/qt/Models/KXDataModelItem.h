// One file or folder row as the QML windows show it (recent files, the main window's list, the
// share dialog): built from a journal record with a progress and a row state, it derives the icon
// from the name's MIME type and gives the size and age texts; it holds the users the folder is
// shared with and the share dialog's address suggestions as child models.
//
// Threads: the constructors run on any thread. An item built on a runtime thread is handed to the
// GUI thread with kx::ui::moveToGuiThread before it is shared, and travels in a KXDataModelItemPtr,
// which deletes it in the GUI thread whichever holder lets go last. Everything else is GUI thread.
#pragma once

#include <QDateTime>
#include <QList>
#include <QPair>
#include <QQuickItem>
#include <QString>
#include <QUrl>

#include "core/src/common/KXFile.h"
#include "corelib/RVSharedPtr.h"
#include "main/qt/Models/KXGenericListModel.h"
#include "main/qt/Models/KXGuiThreadObject.h"
#include "main/qt/Models/KXListFilter.h"
#include "main/qt/Models/KXShareModelItem.h"

class KXDataModelItem : public QQuickItem {
    Q_OBJECT
    Q_PROPERTY(QString filePath READ filepath CONSTANT)
    Q_PROPERTY(QString filename READ filename CONSTANT)
    Q_PROPERTY(KXFileType fileType READ fileType CONSTANT)
    Q_PROPERTY(QUrl fileTypeUrl READ fileTypeUrl CONSTANT)
    Q_PROPERTY(bool isDirectory READ isDirectory CONSTANT)
    Q_PROPERTY(KXSyncState syncState READ getSyncState NOTIFY syncStateChanged)
    Q_PROPERTY(float syncPercent READ syncPercent WRITE setSyncPercent NOTIFY syncPercentChanged)
    Q_PROPERTY(QDateTime lastSynced READ lastSynced NOTIFY lastSyncedChanged)
    Q_PROPERTY(QString modifiedBefore READ modifiedBefore)
    Q_PROPERTY(qint64 fileSize READ fileSize NOTIFY fileSizeChanged)
    Q_PROPERTY(QString sizeTxt READ sizeTxt NOTIFY sizeTxtChanged)
    Q_PROPERTY(kx::ui::KXGenericListModel* sharedWith READ sharedWith NOTIFY sharedWithChanged)
    Q_PROPERTY(QString owner READ owner NOTIFY ownerChanged)
    Q_PROPERTY(QString shareUrl READ shareUrl NOTIFY shareUrlChanged)
    Q_PROPERTY(QString displayName READ displayName CONSTANT)
    Q_PROPERTY(KXListFilter* users READ users NOTIFY usersChanged)

public:
    // The icon kinds; the values are the QML's.
    enum KXFileType {
        KXFileTypeApplication = 0,
        KXFileTypeImageVector = 1,
        KXFileTypeMovie = 2,
        KXFileTypeMusic = 3,
        KXFileTypeCalc = 4,
        KXFileTypeDoc = 5,
        KXFileTypeCompressed = 6,
        KXFileTypeOther = 7,
        KXFileTypePdf = 8,
        KXFileTypeCode = 9,
        KXFileTypeExcel = 10,
        KXFileTypeFlash = 11,
        KXFileTypePhp = 12,
        KXFileTypePowerpoint = 13,
        KXFileTypeText = 14,
        KXFileTypePhoto = 15,
        KXFileTypeUsersuit = 16,
        KXFileTypeDirectory = 17,
    };
    Q_ENUM(KXFileType)

    enum KXSyncState {
        KXSyncStateSynced = 0,
        KXSyncStateSyncing = 1,
        KXSyncStateWaitForSync = 2,
        // A server folder kept out of the sync by a system entry of the ignore list.
        KXSyncStateBlockedForSync = 3,
    };
    Q_ENUM(KXSyncState)

    KXDataModelItem();
    // Name and path are both `path`; no share data.
    KXDataModelItem(const QString& path, KXFileType type, KXSyncState state, float progress,
                    const QDateTime& lastSynced, qint64 size);
    // A journal record; its modification time ("yyyy-MM-dd HH:mm:ss", UTC) is the row's time.
    KXDataModelItem(const kx::KXFile& record, double progress, KXSyncState state);
    // The row's values without its share rows, suggestions and display name.
    KXDataModelItem(const KXDataModelItem& other);
    KXDataModelItem& operator=(const KXDataModelItem&) = delete;
    ~KXDataModelItem() override;

    QString filepath() const { return path; }
    // The folder's or the file's own name, from the path.
    QString filename() const;
    KXFileType fileType() const { return type; }
    QUrl fileTypeUrl() const;
    bool isDirectory() const { return type == KXFileTypeDirectory; }
    KXSyncState getSyncState() const { return state; }
    double syncPercent() const { return percent; }
    QDateTime lastSynced() const { return lastSyncedTime; }
    // The age of lastSynced at this moment, as the row shows it.
    QString modifiedBefore() const;
    // The same at `nowUtc`: "Now", "%n seconds(s) ago" ... "%n day(s) ago", and from ten days on
    // the date and time in the system locale's short form, in local time.
    QString modifiedBefore(const QDateTime& nowUtc) const;
    qint64 fileSize() const { return size; }
    // "1.50 kB" and the like; empty for a folder and for a blocked row.
    QString sizeTxt() const;
    kx::ui::KXGenericListModel* sharedWith() const { return sharedWithModel; }
    QString owner() const { return ownerName; }
    QString shareUrl() const { return shareLink; }
    QString displayName() const { return serverDisplayName; }
    KXListFilter* users() const { return usersFilter; }

    // Each signals only when the value changes.
    void setSyncState(KXSyncState value);
    // A NaN on either side counts as a change.
    void setSyncPercent(double value);
    void setLastSynced(const QDateTime& value);
    // Signals the size, then its text.
    void setFileSize(qint64 value);
    void setOwner(const QString& value);
    void setShareUrl(const QString& value);
    // Replaces the share rows by `rows` (the model takes them over) and always signals.
    void setSharedWith(const QList<KXShareModelItem*>& rows);
    // The server's users as (address, name) pairs for the address suggestions; a list equal to the
    // last one changes nothing.
    void setUsers(const QList<QPair<QString, QString>>& list);

signals:
    void syncStateChanged();
    void syncPercentChanged();
    void lastSyncedChanged();
    void fileSizeChanged();
    void sizeTxtChanged();
    void sharedWithChanged();
    void ownerChanged();
    void shareUrlChanged();
    void usersChanged();

private:
    void createChildModels();

    QString name;
    QString path;
    KXFileType type = KXFileTypeApplication;
    KXSyncState state = KXSyncStateSynced;
    double percent = 0.0;
    QDateTime lastSyncedTime;
    qint64 size = 0;
    QString ownerName;
    QString shareLink;
    QString serverDisplayName;
    kx::ui::KXGenericListModel* sharedWithModel = nullptr;  // child of the item
    kx::ui::KXGenericListModel* suggestions = nullptr;      // child of the item; null before setUsers
    QList<QPair<QString, QString>> usersList;
    KXListFilter* usersFilter = nullptr;  // child of the item
};

// Carries a row from a runtime thread to the GUI thread through queued signals; the item is
// deleted in the thread it lives in when the last copy goes.
using KXDataModelItemPtr =
    rv::RVSharedPtr<KXDataModelItem, rv::RVReferenceCounter, kx::ui::KXDeleteLaterRelease<KXDataModelItem>>;

Q_DECLARE_METATYPE(KXDataModelItemPtr)
