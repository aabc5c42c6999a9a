// The folder tree of the folder-selection dialog: one table of trees built from the server's
// folders and the ignore list, clicked as the dialog's boxes click, each row checked as the whole
// tree (rows in order with their check states), the boxes that can be changed, and the folders that
// end up not synchronised; and a build seen by a view as one reset, under Qt's model tester.
#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QtTest>

#include <string>
#include <unordered_set>

#include "main/qt/Models/KXDirectorySelectorModel.h"
#include "tests/main/qt/QtTestRun.h"

namespace {

using kx::ui::KXDirectorySelectorModel;
using kx::ui::KXDirectorySelectorModelItem;

// One click: the folder and the state the box asks for.
struct Click {
    QString path;
    // A Qt::CheckState number: 0 unchecked, 1 partly checked, 2 checked. It is what the click asks
    // for, not always what the row ends with: the tri-state rows ask for 1 and end at 2 or 0.
    int value;
};
using Clicks = QList<Click>;

}  // namespace

// Stands outside the unnamed namespace because the macro specialises a Qt template at global
// scope. With Click known to the meta-type system, Qt also accepts a QList of it, so the clicks
// column can pass through addColumn and QFETCH.
Q_DECLARE_METATYPE(Click)

namespace {

// Goes through nested rows too and compares whole paths, so A/B is found by "A/B" and not by "B".
// Without a match the index is invalid, which the table row that clicks "missing" hands to
// setChecked on purpose.
QModelIndex indexOf(const KXDirectorySelectorModel& model, const QString& path) {
    for (QStandardItem* item : model.childList(model.invisibleRootItem(), true)) {
        const auto* folder = dynamic_cast<const KXDirectorySelectorModelItem*>(item);
        if (folder != nullptr && folder->path == path)
            return item->index();
    }
    return QModelIndex();
}

// The tree depth first, each row as "path=state", disabled boxes marked with "!".
QString describe(const KXDirectorySelectorModel& model) {
    QStringList rows;
    for (QStandardItem* item : model.childList(model.invisibleRootItem(), true)) {
        // An item of another type gives null here and shows up as text in the compared string, so
        // it fails the compare instead of being skipped.
        const auto* folder = dynamic_cast<const KXDirectorySelectorModelItem*>(item);
        const QString name = folder != nullptr ? folder->path : QStringLiteral("<not a folder>");
        // Gives text such as "Work/Documents=0!". The rows keep the order childList returns them
        // in, so a single string compare covers order, states and which boxes can be changed.
        rows << name + QLatin1Char('=') + model.getChecked(item->index()).toString() +
                    (model.getEnabled(item->index()) ? QString() : QStringLiteral("!"));
    }
    return rows.join(QLatin1Char(' '));
}

class KXDirectorySelectorModelTest : public QObject {
    Q_OBJECT

private slots:
    // The first three columns are the input of the build, clicks are then applied in order, and
    // flips is how many flipFlopChanged signals those clicks cause.
    void tree_data() {
        QTest::addColumn<QStringList>("folders");
        QTest::addColumn<QStringList>("unchecked");
        QTest::addColumn<QStringList>("disabled");
        QTest::addColumn<Clicks>("clicks");
        QTest::addColumn<QString>("tree");
        QTest::addColumn<QStringList>("notSynced");
        QTest::addColumn<int>("flips");

        const QStringList abc{"A", "A/B", "A/C"};
        QTest::newRow("one sub-folder unchecked: its parent partly")
            << abc << QStringList{"A/B"} << QStringList{} << Clicks{} << "A=1 A/B=0 A/C=2" << QStringList{"A/B"} << 0;
        // A stays at 1 and does not drop to 0 when its last checked sub-folder is cleared: A
        // itself is still synchronised, so the two sub-folders are listed one by one.
        QTest::newRow("all sub-folders unchecked: the parent stays partly")
            << abc << QStringList{"A/B"} << QStringList{} << Clicks{{"A/C", 0}} << "A=1 A/B=0 A/C=0"
            << QStringList{"A/B", "A/C"} << 1;
        QTest::newRow("the parent unchecked: its subtree with it, listed alone")
            << abc << QStringList{"A/B"} << QStringList{} << Clicks{{"A", 0}} << "A=0 A/B=0 A/C=0" << QStringList{"A"}
            << 1;
        QTest::newRow("checked again: the parent checked")
            << abc << QStringList{"A/B"} << QStringList{} << Clicks{{"A/B", 2}} << "A=2 A/B=2 A/C=2" << QStringList{}
            << 1;
        QTest::newRow("a missing parent is created, partly checked")
            << QStringList{"P/Q", "R"} << QStringList{"P/Q"} << QStringList{} << Clicks{} << "P=1 P/Q=0 R=2"
            << QStringList{"P/Q"} << 0;
        QTest::newRow("folders in any order, parents before children")
            << QStringList{"A/C", "A/B", "A"} << QStringList{} << QStringList{} << Clicks{} << "A=2 A/B=2 A/C=2"
            << QStringList{} << 0;
        QTest::newRow("the unchecked list compares letter case")
            << abc << QStringList{"a/b"} << QStringList{} << Clicks{} << "A=2 A/B=2 A/C=2" << QStringList{} << 0;
        QTest::newRow("a default folder's box is disabled and follows its parent")
            << QStringList{"Work", "Work/Documents", "Work/Other"} << QStringList{} << QStringList{"Work/Documents"}
            << Clicks{{"Work", 0}} << "Work=0 Work/Documents=0! Work/Other=0" << QStringList{"Work"} << 1;
        QTest::newRow("a disabled box does not stop its parent's state")
            << QStringList{"Documents", "Documents/Sub"} << QStringList{} << QStringList{"Documents"}
            << Clicks{{"Documents/Sub", 0}} << "Documents=1! Documents/Sub=0" << QStringList{"Documents/Sub"} << 1;
        // Asking for 1 never leaves the box at 1 in these rows; the result depends on the state
        // before the click. From 0 the box goes to 2 here, from 2 it goes to 0 in the next row.
        QTest::newRow("tri-state click on an unchecked box checks it")
            << QStringList{"A", "A/B"} << QStringList{"A"} << QStringList{} << Clicks{{"A", 1}} << "A=2 A/B=2"
            << QStringList{} << 1;
        QTest::newRow("tri-state click on a checked box unchecks the subtree")
            << QStringList{"A", "A/B"} << QStringList{} << QStringList{} << Clicks{{"A", 1}} << "A=0 A/B=0"
            << QStringList{"A"} << 1;
        QTest::newRow("tri-state click on a partly checked box checks it")
            << abc << QStringList{"A/B"} << QStringList{} << Clicks{{"A", 2}} << "A=2 A/B=2 A/C=2" << QStringList{}
            << 1;
        // The boxes already stand at 2 and 0, so neither click may signal: flips is 0 although
        // there are two clicks.
        QTest::newRow("a click on the state it has does nothing")
            << abc << QStringList{"A/B"} << QStringList{} << Clicks{{"A/C", 2}, {"A/B", 0}} << "A=1 A/B=0 A/C=2"
            << QStringList{"A/B"} << 0;
        QTest::newRow("a click on no row does nothing")
            << abc << QStringList{} << QStringList{} << Clicks{{"missing", 0}} << "A=2 A/B=2 A/C=2" << QStringList{}
            << 0;
        // A plain character compare would put B2 before b. Ignoring case gives A, b, B2, c, and
        // both the tree and the list follow it whatever order the folders came in.
        QTest::newRow("not synchronised sorted ignoring case")
            << QStringList{"b", "A", "c", "B2"} << QStringList{"b", "A", "B2"} << QStringList{} << Clicks{}
            << "A=0 b=0 B2=0 c=2" << QStringList{"A", "b", "B2"} << 0;
        // A/B/C is named before A/B in the unchecked list, so the result cannot depend on that
        // order: the topmost unchecked folder is kept and what lies below it is dropped.
        QTest::newRow("deeper sub-folders stand for nothing once their parent is listed")
            << QStringList{"A", "A/B", "A/B/C", "D"} << QStringList{"A/B/C", "A/B"} << QStringList{} << Clicks{}
            << "A=1 A/B=0 A/B/C=0 D=2" << QStringList{"A/B"} << 0;
    }
    void tree() {
        QFETCH(QStringList, folders);
        QFETCH(QStringList, unchecked);
        QFETCH(QStringList, disabled);
        QFETCH(Clicks, clicks);
        QFETCH(QString, tree);
        QFETCH(QStringList, notSynced);
        QFETCH(int, flips);

        KXDirectorySelectorModel model;
        // Attached before the build, so the tester follows the model through the reset as well as
        // the clicks and reports a broken model rule as a Qt Test failure.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        std::unordered_set<std::string> defaults;
        for (const QString& folder : disabled) defaults.insert(folder.toStdString());
        model.beginInitModel();
        model.endInitModel(folders, unchecked, defaults);
        // Made after the build, so that the count holds signals from the clicks alone.
        QSignalSpy flipped(&model, &KXDirectorySelectorModel::flipFlopChanged);
        for (const Click& click : clicks) model.setChecked(indexOf(model, click.path), click.value);

        QCOMPARE(describe(model), tree);
        QCOMPARE(model.pathBlackList(), notSynced);
        QCOMPARE(flipped.count(), flips);
        // The flag starts false and turns over with each signal, so one effective click leaves it
        // true and none leaves it false.
        QCOMPARE(model.flipFlop(), flips % 2 == 1);
    }

    // A view sees one reset per build, never the rows one by one; a second build replaces the first.
    void buildIsOneReset() {
        KXDirectorySelectorModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy aboutToReset(&model, &QAbstractItemModel::modelAboutToBeReset);
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        model.beginInitModel();
        // The first call alone announces the reset and the second completes it. Views must not
        // read the model in between, so the calls have to come in pairs.
        QCOMPARE(aboutToReset.count(), 1);
        QCOMPARE(reset.count(), 0);
        model.endInitModel({"A", "A/B", "A/C"}, {"A/B"}, {});
        model.beginInitModel();
        // Y is not in the list and is created for Y/Z. As nothing is left out, it is fully
        // checked, unlike P in the table, whose only sub-folder is unchecked.
        model.endInitModel({"X", "Y/Z"}, {}, {});
        QCOMPARE(aboutToReset.count(), 2);
        QCOMPARE(reset.count(), 2);
        // The spies have watched both builds: adding rows and setting their states stays silent,
        // because the reset already makes views read everything again.
        QCOMPARE(inserted.count(), 0);
        QCOMPARE(changed.count(), 0);
        QCOMPARE(describe(model), QStringLiteral("X=2 Y=2 Y/Z=2"));
        // Row roles as the dialog's delegate reads them.
        const QModelIndex y = indexOf(model, QStringLiteral("Y"));
        QCOMPARE(model.data(y, KXDirectorySelectorModel::DirNameRole).toString(), QStringLiteral("Y"));
        // Delegates bind to roles by these names, so a changed name breaks them at run time and
        // not when compiling.
        QCOMPARE(model.roleNames().value(KXDirectorySelectorModel::DirNameRole), QByteArray("dirName"));
        QCOMPARE(model.roleNames().value(Qt::CheckStateRole), QByteArray("checkState"));
        // An invalid index answers with an empty variant and a box that cannot be changed, so
        // callers need not test the index first.
        QVERIFY(!model.getChecked(QModelIndex()).isValid());
        QVERIFY(!model.getEnabled(QModelIndex()));
        // A click after the build reaches views again.
        model.setChecked(indexOf(model, QStringLiteral("Y/Z")), 0);
        QVERIFY(changed.count() > 0);
    }
};

}  // namespace

BRINDLE_QT_TEST(KXDirectorySelectorModelTest)

#include "tst_KXDirectorySelectorModel.moc"
