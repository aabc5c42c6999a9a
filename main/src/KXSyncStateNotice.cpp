/*
 * Builds the texts about sync-state databases from what the start reports: a list of kept files
 * becomes one notice, an exception becomes title, message and button. Each sentence is looked up
 * in the translations first and gets its file names and details afterwards, because the lookup
 * needs the literal with its placeholders still in it.
 */
#include "main/src/KXSyncStateNotice.h"

#include <QCoreApplication>
#include <QStringList>

namespace kx::ui {

namespace {

// Must equal the context given to each QT_TRANSLATE_NOOP below: the macro only marks the literal
// for extraction, and a lookup under another context would not find its translation.
constexpr char kTextContext[] = "rv";

QString translated(const char* text) { return QCoreApplication::translate(kTextContext, text); }

QString shown(const std::string& path) { return QString::fromStdString(path); }

}  // namespace

QString setAsideNotice(const std::vector<KXSetAsideDatabase>& setAside) {
    if (setAside.empty())
        return QString();
    QStringList kept;
    for (const KXSetAsideDatabase& database : setAside)
        kept << shown(database.keptAs);
    // Two kept files a.db and b.db appear in the one placeholder as "a.db, b.db".
    return translated(QT_TRANSLATE_NOOP("rv", "The sync state was damaged and has been rebuilt. No file is lost: "
                                              "files that differ between this computer and the server are kept in "
                                              "both versions. The damaged sync state is kept as %1"))
        .arg(kept.join(QLatin1String(", ")));
}

KXStartRefusal startRefusal(const KXSyncStateException& refusal) {
    const QString file = shown(refusal.file);
    const QString quit = translated(QT_TRANSLATE_NOOP("rv", "Quit"));
    switch (refusal.reason) {
        case KXSyncStateException::Reason::NewerVersion:
            return {translated(QT_TRANSLATE_NOOP("rv", "Version conflict")),
                    translated(QT_TRANSLATE_NOOP("rv", "The sync state %1 was written by a newer version of Kestrix "
                                                       "Brindle and is left as it is. Please run the current "
                                                       "application version."))
                        .arg(file),
                    quit};
        case KXSyncStateException::Reason::ReadOnly:
            return {translated(QT_TRANSLATE_NOOP("rv", "Cannot start synchronization")),
                    translated(QT_TRANSLATE_NOOP("rv", "The sync state %1 cannot be written by your user, so "
                                                       "nothing could be recorded. Nothing was changed: make the "
                                                       "file writable and start Kestrix Brindle again."))
                        .arg(file),
                    quit};
        // Leaves the switch for the general text below, the one that also shows `detail`.
        case KXSyncStateException::Reason::Unusable:
            break;
    }
    // Both values go into one arg() call, so a "%2" inside the file name is not taken for the
    // placeholder of the detail.
    return {translated(QT_TRANSLATE_NOOP("rv", "Cannot start synchronization")),
            translated(QT_TRANSLATE_NOOP("rv", "The sync state %1 cannot be used (%2). Nothing was changed: "
                                               "repair or move the file and start Kestrix Brindle again."))
                .arg(file, QString::fromStdString(refusal.detail)),
            quit};
}

}  // namespace kx::ui
