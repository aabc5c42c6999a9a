#include "main/qt/Models/KXShareModelItem.h"

namespace {

constexpr int kLevelRead = 1;
constexpr int kLevelWrite = 2;
constexpr int kLevelAll = 4;
constexpr int kLevelFull = 8;

}  // namespace

KXShareModelItem::KXShareModelItem(QQuickItem* parent) : QQuickItem(parent) {}

KXShareModelItem::KXShareModelItem(const kx::KXACLUser& user, QQuickItem* parent)
    : QQuickItem(parent),
      nameText(QString::fromStdString(user.name)),
      emailText(QString::fromStdString(user.email)),
      avatarText(QString::fromStdString(user.avatar)),
      permissionValue(permissionOfLevel(user.permission)) {}

KXShareModelItem::KXSharePermission KXShareModelItem::permissionOfLevel(int level) {
    switch (level) {
    case kLevelWrite:
        return KXSharePermissionWrite;
    case kLevelAll:
        return KXSharePermissionAll;
    case kLevelFull:
        return KXSharePermissionFull;
    default:
        return KXSharePermissionRead;
    }
}

int KXShareModelItem::levelOfPermission(int permission) {
    switch (permission) {
    case KXSharePermissionWrite:
        return kLevelWrite;
    case KXSharePermissionAll:
        return kLevelAll;
    case KXSharePermissionFull:
        return kLevelFull;
    default:
        return kLevelRead;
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
    permissionValue = value;
    emit permissionChanged(value);
}
