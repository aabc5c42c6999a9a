/*
 * Keeps one user's row data and translates between the server's numeric access levels and the
 * permission names QML reads. The constructor taking a user fills the fields directly, so no
 * change signal fires; later edits go through the setters.
 */
#include "main/qt/Models/KXShareModelItem.h"

#include "webdav/KXWebDavACL.h"

KXShareModelItem::KXShareModelItem(QQuickItem* parent) : QQuickItem(parent) {}

KXShareModelItem::KXShareModelItem(const kx::KXACLUser& user, QQuickItem* parent)
    : QQuickItem(parent),
      nameText(QString::fromStdString(user.name)),
      emailText(QString::fromStdString(user.email)),
      avatarText(QString::fromStdString(user.avatar)),
      permissionValue(permissionOfLevel(user.permission)) {}

KXShareModelItem::KXSharePermission KXShareModelItem::permissionOfLevel(int level) {
    switch (level) {
    case KXACL_WRITE:
        return KXSharePermissionWrite;
    case KXACL_ALL:
        return KXSharePermissionAll;
    case KXACL_FULL:
        return KXSharePermissionFull;
    // Levels are compared whole, not as bit masks: 3 matches no case and becomes Read, not Write.
    default:
        return KXSharePermissionRead;
    }
}

int KXShareModelItem::levelOfPermission(int permission) {
    switch (permission) {
    case KXSharePermissionWrite:
        return KXACL_WRITE;
    case KXSharePermissionAll:
        return KXACL_ALL;
    case KXSharePermissionFull:
        return KXACL_FULL;
    // Owner and Remove land here too, so Owner does not survive a round trip: it gives level 1,
    // which permissionOfLevel turns into Read.
    default:
        return KXACL_READ;
    }
}

void KXShareModelItem::setName(const QString& value) {
    if (value == nameText)
        return;
    nameText = value;
    emit nameChanged(value);
}

void KXShareModelItem::setEmail(const QString& value) {
    if (value == emailText)
        return;
    emailText = value;
    emit emailChanged(value);
}

void KXShareModelItem::setAvatar(const QString& value) {
    if (value == avatarText)
        return;
    avatarText = value;
    emit avatarChanged(value);
}

void KXShareModelItem::setPermission(KXSharePermission value) {
    if (value == permissionValue)
        return;
    // Stored before the signal, so a handler that sets the same value again stops at the
    // comparison above.
    permissionValue = value;
    emit permissionChanged(value);
}
