// One user's access to a shared folder: a row of the share dialog and an avatar in the file list.
// A QQuickItem so that QML reads its permission names. Made and used in the GUI thread; setters
// signal only when the value changes.
#pragma once

#include <QQuickItem>
#include <QString>

#include "webdav/KXACLList.h"

class KXShareModelItem : public QQuickItem {
    Q_OBJECT
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(QString email READ email WRITE setEmail NOTIFY emailChanged)
    Q_PROPERTY(QString avatar READ avatar WRITE setAvatar NOTIFY avatarChanged)
    Q_PROPERTY(KXSharePermission permission READ permission WRITE setPermission NOTIFY permissionChanged)

public:
    enum KXSharePermission {
        KXSharePermissionRead = 0,
        KXSharePermissionWrite = 1,
        KXSharePermissionAll = 2,
        // Shown for the folder's owner; never sent to the server as such.
        KXSharePermissionOwner = 3,
        // A request to take the user off the list; never read from the server.
        KXSharePermissionRemove = 4,
        KXSharePermissionFull = 5,
    };
    Q_ENUM(KXSharePermission)

    explicit KXShareModelItem(QQuickItem* parent = nullptr);
    // Texts as UTF-8; the permission from the user's access level.
    explicit KXShareModelItem(const kx::KXACLUser& user, QQuickItem* parent = nullptr);

    // The server's access levels 1, 2, 4 and 8 are Read, Write, All and Full; any other reads as Read.
    static KXSharePermission permissionOfLevel(int level);
    // The level a permission asks of the server: Read 1, Write 2, All 4, Full 8, anything else 1.
    // Remove is no level: the dialog takes the user off the list instead.
    static int levelOfPermission(int permission);

    QString name() const { return nameText; }
    QString email() const { return emailText; }
    QString avatar() const { return avatarText; }
    KXSharePermission permission() const { return permissionValue; }

    void setName(const QString& value);
    void setEmail(const QString& value);
    void setAvatar(const QString& value);
    void setPermission(KXSharePermission value);

signals:
    void nameChanged(QString value);
    void emailChanged(QString value);
    void avatarChanged(QString value);
    // Qualified, so that queued connections and signal spies find the registered type.
    void permissionChanged(KXShareModelItem::KXSharePermission value);

private:
    QString nameText;
    QString emailText;
    QString avatarText;
    KXSharePermission permissionValue = KXSharePermissionRead;
};
