// The main window's model: the order of the rows for every sort key and direction (folders first,
// ".." first, sizes and times far apart), the search that never hides "..", the rows' updates, the
// breadcrumbs, and which drops are accepted where, over real files in a temporary folder. The
// sorted view is watched by Qt's model tester throughout.
#include <QAbstractItemModelTester>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include "main/qt/Models/KXUIMainWindowModel.h"
#include "tests/main/qt/QtTestRun.h"

namespace {

using kx::ui::KXUIMainWindowModel;

// One row: a path ending with "/" is a folder.
struct Row {
    // Relative to the root, with no leading slash. The last part becomes the shown name, so
    // "Top/../" is the row "..".
    QString path;
    qint64 size = 0;
    qint64 msecs = 0;  // since the epoch
};

// Every item starts as fully synced (1.0). No parent is passed, so the caller has to see to the
// item: fill() hands its items to the raw model, while the update test keeps its own in a
// unique_ptr.
KXDataModelItem* makeItem(const Row& row) {
    const bool folder = row.path.endsWith(QLatin1Char('/'));
    return new KXDataModelItem(row.path,
                               folder ? KXDataModelItem::KXFileTypeDirectory : KXDataModelItem::KXFileTypeOther,
                               KXDataModelItem::KXSyncStateSynced, 1.0F,
                               QDateTime::fromMSecsSinceEpoch(row.msecs, Qt::UTC), row.size);
}

// The items go into the raw model in the given order, which is the order that "sharing" and equal
// keys are expected to fall back on. The resort comes last, because the tests read the sorted view
// straight afterwards.
void fill(KXUIMainWindowModel& model, const QList<Row>& rows) {
    QList<QObject*> items;
    for (const Row& row : rows)
        items << makeItem(row);
    model.filesModelRaw()->setData(items);
    model.resort();
}

// Reads the rows as the user would see them: itemAt() counts rows of the sorted and filtered view,
// not of the raw model, so the same numbers serve for updates and drops.
QStringList shownNames(const KXUIMainWindowModel& model) {
    QStringList names;
    for (int row = 0; row < model.filesModel()->rowCount(); ++row)
        names << model.itemAt(row)->filename();
    return names;
}

// A qint64, so 40 * kDay is computed in 64 bits: 3,456,000,000 ms, already past the 2,147,483,647
// that a 32-bit difference can hold.
constexpr qint64 kDay = 24LL * 60 * 60 * 1000;
constexpr qint64 kGiB = 1024LL * 1024 * 1024;

// The rows of one folder below the root, in the order the journal listed them (names), with ".."
// in front as the controller puts it.
const QList<Row> kFolderRows = {
    {"Top/../"},
    {"Top/beta/"},
    {"Top/Alpha/"},
    {"Top/small.txt", 1, 40 * kDay},
    {"Top/huge.iso", 3 * kGiB, 0},
    {"Top/Middle.pdf", 2 * kGiB + 5, 80 * kDay},
};

// Qt Test calls each private slot by itself, once per row where a slot of the same name ending in
// _data fills a table. Each call builds its own model, so no sort key, filter or folder carries
// over.
class KXUIMainWindowModelTest : public QObject {
    Q_OBJECT

private slots:
    // "clicks" are the columns passed to setSortBy() one after another, and "sortBy" is the
    // resulting key with "+" for ascending or "-" for descending.
    void order_data() {
        QTest::addColumn<QStringList>("clicks");
        QTest::addColumn<QString>("sortBy");
        QTest::addColumn<QStringList>("names");
        // Case must not count: by character code "Middle.pdf" would come before "huge.iso", since
        // capitals sort before small letters.
        QTest::newRow("by name, as the model starts")
            << QStringList() << "filename+"
            << QStringList{"..", "Alpha", "beta", "huge.iso", "Middle.pdf", "small.txt"};
        // One click is enough to get "filename-", because the model already starts at "filename+".
        // Folders are reversed among themselves but stay ahead of the files, and ".." does not
        // move.
        QTest::newRow("a second click on Name flips the order")
            << QStringList{"filename"} << "filename-"
            << QStringList{"..", "beta", "Alpha", "small.txt", "Middle.pdf", "huge.iso"};
        QTest::newRow("a third click on Name flips it back")
            << QStringList{"filename", "filename"} << "filename+"
            << QStringList{"..", "Alpha", "beta", "huge.iso", "Middle.pdf", "small.txt"};
        // 1 byte, 2 GiB + 5 and 3 GiB: apart by more than 2^31.
        QTest::newRow("Size after Name sorts ascending")
            << QStringList{"filename", "fileSize"} << "fileSize+"
            << QStringList{"..", "beta", "Alpha", "small.txt", "Middle.pdf", "huge.iso"};
        // The files turn round but the folders do not: both have size 0, and a tie keeps the added
        // order, beta before Alpha, in either direction.
        QTest::newRow("Size twice")
            << QStringList{"fileSize", "fileSize"} << "fileSize-"
            << QStringList{"..", "beta", "Alpha", "huge.iso", "Middle.pdf", "small.txt"};
        // Day 0, 40 and 80: apart by more than 2^31 ms.
        QTest::newRow("Modified") << QStringList{"lastSynced"} << "lastSynced+"
                                  << QStringList{"..", "beta", "Alpha", "huge.iso", "small.txt", "Middle.pdf"};
        QTest::newRow("Modified twice") << QStringList{"lastSynced", "lastSynced"} << "lastSynced-"
                                        << QStringList{"..", "beta", "Alpha", "Middle.pdf", "small.txt", "huge.iso"};
        // No key: the order in which the rows were added, whatever the list showed before.
        QTest::newRow("Shared keeps the added order")
            << QStringList{"filename", "sharing"} << "sharing+"
            << QStringList{"..", "beta", "Alpha", "small.txt", "huge.iso", "Middle.pdf"};
    }
    void order() {
        QFETCH(QStringList, clicks);
        QFETCH(QString, sortBy);
        QFETCH(QStringList, names);
        KXUIMainWindowModel model;
        // Attached while the model is still empty, so that the tester also checks the signals sent
        // when fill() adds the rows and when each click reorders them.
        QAbstractItemModelTester tester(model.filesModel(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        fill(model, kFolderRows);
        // Created after fill(), so it counts what the clicks cause and nothing from the setup.
        QSignalSpy sorted(&model, &KXUIMainWindowModel::sortByChanged);
        for (const QString& column : clicks)
            model.setSortBy(column);
        QCOMPARE(model.sortBy(), sortBy);
        // One signal per click, also when the same column is clicked again and just the direction
        // changes; none for the row without clicks.
        QCOMPARE(sorted.count(), clicks.size());
        QCOMPARE(shownNames(model), names);
    }

    // The search text filters the sorted list as a fixed string.
    void search_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("names");
        QTest::newRow("nothing typed") << "" << QStringList{"..", "Alpha", "beta", "huge.iso", "Middle.pdf", "small.txt"};
        QTest::newRow("any case, anywhere in the name") << "DDL" << QStringList{"..", "Middle.pdf"};
        QTest::newRow("folders too") << "alp" << QStringList{"..", "Alpha"};
        QTest::newRow("nothing matches: .. stays") << "zzz" << QStringList{".."};
        // Read as a pattern, "." would match every name. As plain text it drops Alpha and beta,
        // which hold no dot.
        QTest::newRow("dots match only what holds them") << "." << QStringList{"..", "huge.iso", "Middle.pdf", "small.txt"};
    }
    void search() {
        QFETCH(QString, text);
        QFETCH(QStringList, names);
        KXUIMainWindowModel model;
        QAbstractItemModelTester tester(model.filesModel(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        fill(model, kFolderRows);
        // Set after the rows are in and with no resort() afterwards: the filter has to act on a
        // filled list by itself and leave the order by name as it was.
        model.setFilter(text);
        QCOMPARE(shownNames(model), names);
    }

    void updatesChangeRowsWithoutResorting() {
        KXUIMainWindowModel model;
        QAbstractItemModelTester tester(model.filesModel(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        fill(model, kFolderRows);
        // Sorting by size is what makes the next step telling: small.txt stands first among the
        // files, and its new size would put it last.
        model.setSortBy(QStringLiteral("fileSize"));
        QSignalSpy changed(model.filesModelRaw(), &QAbstractItemModel::dataChanged);
        const QStringList before = shownNames(model);

        // The smallest file grows beyond every other: its row changes where it is.
        std::unique_ptr<KXDataModelItem> grown(makeItem({"Top/small.txt", 4 * kGiB, 90 * kDay}));
        // makeItem() gives 1.0 and Synced, as the row already has, so both are changed here;
        // otherwise the checks below would pass without any update.
        grown->setSyncPercent(0.5);
        grown->setSyncState(KXDataModelItem::KXSyncStateSyncing);
        model.updateItem(grown.get(), true);
        QCOMPARE(changed.count(), 1);
        // At 4 GiB the row would belong after huge.iso with its 3 GiB, so an unchanged list shows
        // that the update did not sort again.
        QCOMPARE(shownNames(model), before);
        // The place comes from the list taken before the update, which still holds because nothing
        // moved: "small.txt" is row 3, after "..", beta and Alpha.
        KXDataModelItem* row = model.itemAt(static_cast<int>(before.indexOf(QStringLiteral("small.txt"))));
        QCOMPARE(row->fileSize(), 4 * kGiB);
        QCOMPARE(row->syncPercent(), 0.5);
        QCOMPARE(row->getSyncState(), KXDataModelItem::KXSyncStateSyncing);
        QCOMPARE(row->lastSynced(), QDateTime::fromMSecsSinceEpoch(90 * kDay, Qt::UTC));
        // The third argument of dataChanged is the list of changed roles. Views may refresh just
        // those, so a role left out could leave an old value on the screen.
        const QVector<int> roles = changed.first().at(2).value<QVector<int>>();
        for (const char* name : {"syncPercent", "lastSynced", "sizeTxt", "syncState"})
            QVERIFY2(roles.contains(model.filesModelRaw()->getRoleByName(name)), name);

        // A progress event for a row the folder does not show adds nothing; a begin or end adds it
        // in its sorted place.
        std::unique_ptr<KXDataModelItem> fresh(makeItem({"Top/new.txt", 2, 0}));
        model.updateItem(fresh.get(), false);
        // Counted in the raw model, where a row hidden by the view would show up too.
        QCOMPARE(model.filesModelRaw()->count(), kFolderRows.size());
        // With the flag set the missing row is added, and this does sort: new.txt with 2 bytes
        // leads the files, and small.txt now moves to the end with its 4 GiB.
        model.updateItem(fresh.get(), true);
        QCOMPARE(shownNames(model),
                 (QStringList{"..", "beta", "Alpha", "new.txt", "Middle.pdf", "huge.iso", "small.txt"}));

        model.deleteItem(fresh.get());
        // A path in another folder, with no row in this list: deleting it must leave the rows as
        // they are.
        std::unique_ptr<KXDataModelItem> stranger(makeItem({"Other/new.txt"}));
        model.deleteItem(stranger.get());
        QCOMPARE(shownNames(model), (QStringList{"..", "beta", "Alpha", "Middle.pdf", "huge.iso", "small.txt"}));
    }

    void breadcrumbsFollowTheFolder() {
        KXUIMainWindowModel model;
        QSignalSpy paths(&model, &KXUIMainWindowModel::pathChanged);
        QSignalSpy displayPaths(&model, &KXUIMainWindowModel::displaypathChanged);
        QCOMPARE(model.path(), QStringList());
        // The first path identifies the folder and the second holds the names to show for it. The
        // closing slash must not yield an empty last crumb.
        model.setCurrentPath(rv::fs::RVPath("a1/b2/"), rv::fs::RVPath("Photos/Beach/"));
        QCOMPARE(model.path(), (QStringList{"a1", "b2"}));
        QCOMPARE(model.displaypath(), (QStringList{"Photos", "Beach"}));
        QCOMPARE(paths.count(), 1);
        QCOMPARE(displayPaths.count(), 1);
        // The same folder again: nothing, not even its new display names.
        model.setCurrentPath(rv::fs::RVPath("a1/b2/"), rv::fs::RVPath("Other/Names/"));
        QCOMPARE(paths.count(), 1);
        QCOMPARE(displayPaths.count(), 1);
        QCOMPARE(model.displaypath(), (QStringList{"Photos", "Beach"}));
        // The empty path is the root: the crumbs are cleared, and this counts as a change of
        // folder, hence the second signal.
        model.setCurrentPath(rv::fs::RVPath(), rv::fs::RVPath());
        QCOMPARE(model.path(), QStringList());
        QCOMPARE(paths.count(), 2);
    }

    // A drop on a row of the list (or -1: the list's empty area) of the folder shown.
    void canDropFiles_data() {
        QTest::addColumn<QString>("current");
        QTest::addColumn<QString>("onto");  // the name of the row dropped on, empty: the empty area
        // Kinds rather than real URLs: "file" and "folder" are created by the test, "missing" is a
        // local path that does not exist, and "remote" becomes a web address.
        QTest::addColumn<QStringList>("urls");
        QTest::addColumn<bool>("accepted");
        const QStringList file{"file"};
        QTest::newRow("nothing dragged") << "" << "" << QStringList() << false;
        QTest::newRow("a file onto the root") << "" << "" << file << false;
        // A file row is no target of its own, so the drop counts for the folder shown, here the
        // root, which takes no files.
        QTest::newRow("a file onto a file row of the root") << "" << "notes.txt" << file << false;
        QTest::newRow("a file onto a folder row of the root") << "" << "Docs" << file << true;
        QTest::newRow("a file onto a folder shown") << "Docs/" << "" << file << true;
        // ".." of "Docs/" is the root, so a file is refused just as on the root itself; from
        // "Docs/Sub/" the same row leads to "Docs/" and accepts it.
        QTest::newRow("a file onto .. of a first-level folder") << "Docs/" << ".." << file << false;
        QTest::newRow("a file onto .. further down") << "Docs/Sub/" << ".." << file << true;
        QTest::newRow("a folder onto the root") << "" << "" << QStringList{"folder"} << true;
        QTest::newRow("a folder onto .. of a first-level folder") << "Docs/" << ".." << QStringList{"folder"} << true;
        // One local file among the dragged items is enough for the root to refuse them all, folder
        // included.
        QTest::newRow("a folder and a file onto the root") << "" << "" << QStringList{"folder", "file"} << false;
        QTest::newRow("a file that is not there") << "Docs/" << "" << QStringList{"missing"} << false;
        QTest::newRow("a file not on this machine") << "Docs/" << "" << QStringList{"remote"} << false;
        // Unlike a local file, the remote one does not spoil the drop: it is passed over, and the
        // folder that remains is accepted.
        QTest::newRow("a folder and a file not on this machine") << "" << "" << QStringList{"remote", "folder"}
                                                                 << true;
    }
    void canDropFiles() {
        QFETCH(QString, current);
        QFETCH(QString, onto);
        QFETCH(QStringList, urls);
        QFETCH(bool, accepted);
        QTemporaryDir outside;
        QVERIFY(outside.isValid());
        QVERIFY(QDir(outside.path()).mkdir(QStringLiteral("folder")));
        QFile file(outside.filePath(QStringLiteral("file")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        QList<QUrl> dragged;
        for (const QString& kind : urls)
            dragged << (kind == QLatin1String("remote") ? QUrl(QStringLiteral("https://example.org/file"))
                                                        : QUrl::fromLocalFile(outside.filePath(kind)));

        KXUIMainWindowModel model;
        model.setCurrentPath(rv::fs::RVPath(current.toStdString()), rv::fs::RVPath(current.toStdString()));
        QList<Row> rows;
        // The root has no parent and so gets no ".." row.
        if (!current.isEmpty())
            rows << Row{current + "../"};
        rows << Row{current + "Docs/"} << Row{current + "notes.txt"};
        fill(model, rows);
        // Looked up in the sorted view, since the drop calls count rows there and not in the order
        // of adding.
        const int index = onto.isEmpty() ? -1 : static_cast<int>(shownNames(model).indexOf(onto));
        // A misspelt name would give -1, which means the empty area, and the case would quietly
        // test the wrong target.
        QVERIFY(onto.isEmpty() || index >= 0);

        QCOMPARE(model.canDropFiles(index, dragged), accepted);

        // A drop that is refused copies nothing; an accepted one copies into the folder dropped
        // on, as a plain relative path.
        QStringList copied;
        QString target;
        // The handler stands in for the copying and writes into the two locals above. They are
        // read right after filesDropped(), so it has to run within that call.
        model.setDropHandler([&](const QStringList& paths, const QString& into) {
            copied = paths;
            target = into;
        });
        // Called for refused drops as well: filesDropped() has to check for itself and not rely on
        // canDropFiles() having been asked first.
        model.filesDropped(index, dragged);
        QCOMPARE(!copied.isEmpty(), accepted);
        if (accepted) {
            // For "..", RVPath works out the parent; the empty area means the folder shown; a
            // folder row adds its name, so "" and "Docs" give "Docs/". No accepted case drops on a
            // file row, so none is covered here.
            const QString expected = onto == QLatin1String("..") ? QString::fromStdString(rv::fs::RVPath(
                                                                       (current + "../").toStdString()).toString())
                                     : onto.isEmpty() ? current
                                                      : current + onto + "/";
            QCOMPARE(target, expected);
            QVERIFY(!target.contains(QLatin1String("..")));
            for (const QString& path : copied)
                QVERIFY(QFileInfo(path).isAbsolute());
        }
    }

    void statusFollowsTheTrayWidget() {
        // A signal spy can record an argument only if its type is known to Qt's meta-type system,
        // so this comes before the spy is made.
        qRegisterMetaType<kx::ui::KXUIWidgetModel::SyncState>();
        QObject owner;
        kx::ui::KXUIWidgetModel widget(&owner);
        // Text and state are set before the models are connected, so connecting must take over the
        // present values and not just wait for the next change.
        widget.setSyncProgressText(QStringLiteral("Syncing 10%"));
        widget.setSyncState(kx::ui::KXUIWidgetModel::Syncing);
        KXUIMainWindowModel model;
        model.connectToWidgetModel(&widget);
        QCOMPARE(model.syncProgressText(), QStringLiteral("Syncing 10%"));
        QCOMPARE(model.syncState(), kx::ui::KXUIWidgetModel::Syncing);
        QSignalSpy states(&model, &KXUIMainWindowModel::syncStateChanged);
        widget.setSyncTimeText(QStringLiteral("2 minutes left"));
        widget.setSyncState(kx::ui::KXUIWidgetModel::Synced);
        QCOMPARE(model.syncTimeText(), QStringLiteral("2 minutes left"));
        QCOMPARE(model.syncState(), kx::ui::KXUIWidgetModel::Synced);
        // Two setters ran but one changed the state: the new time text must not be announced as a
        // change of state.
        QCOMPARE(states.count(), 1);
    }
};

}  // namespace

// Defines a static object that adds a factory to the shared list before main() runs; the test
// object itself is built when that factory is called.
BRINDLE_QT_TEST(KXUIMainWindowModelTest)

#include "tst_KXUIMainWindowModel.moc"
