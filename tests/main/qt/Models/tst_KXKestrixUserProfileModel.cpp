// The profile and its quota: the quota text, values reported from the account API's thread, and
// refreshes while signed out or before any account API exists.
#include <QSignalSpy>
#include <QThread>
#include <QtTest>

#include <string>
#include <thread>

#include "core/src/modules/KXSyncKestrix.h"
#include "main/qt/Models/KXKestrixUserProfileModel.h"
#include "tests/main/qt/QtTestRun.h"

namespace {

using kx::KXKestrixUserProfileModel;
using kx::KXKestrixUserQuotaModel;

// Qt Test runs each private slot as a test, and a slot ending in _data supplies the rows for the
// test of the same name. Each test builds its own profile, so no values pass from one to the next.
class KXKestrixUserProfileModelTest : public QObject {
    Q_OBJECT

private slots:
    void initialValues() {
        KXKestrixUserProfileModel profile;
        QCOMPARE(profile.email(), QString());
        QCOMPARE(profile.avatar(), QString());
        QCOMPARE(profile.isSignedIn(), false);
        // -1 stands for a quota not yet known. It differs from 0, which a refresh while signed out
        // sets.
        QCOMPARE(profile.quota()->used(), -1LL);
        QCOMPARE(profile.quota()->available(), -1LL);
        // Looked up by its name at run time, so the registered name must include the namespace.
        QVERIFY(QMetaType::type("kx::KXKestrixUserQuotaModel") != QMetaType::UnknownType);
    }

    void quotaText_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qlonglong>("used");
        QTest::addColumn<qlonglong>("available");
        QTest::newRow("two numbers") << "1024;2048" << 1024LL << 2048LL;
        // "x" is dropped and 5 and 7 remain, which makes exactly two numbers. What counts is the
        // numbers left over, not the pieces in the text.
        QTest::newRow("a piece that is no number is skipped") << "5;x;7" << 5LL << 7LL;
        QTest::newRow("negative numbers") << "-1;-1" << -1LL << -1LL;
        QTest::newRow("one number") << "1024" << -1LL << -1LL;
        QTest::newRow("no numbers") << "a;b" << -1LL << -1LL;
        // Three numbers are as useless as one: the text is not cut down to its first two, and both
        // values become -1.
        QTest::newRow("three numbers") << "1;2;3" << -1LL << -1LL;
        QTest::newRow("empty") << "" << -1LL << -1LL;
        // The second piece is larger than 9223372036854775807, the highest 64-bit value, so it is
        // no number. That leaves only the 1, and one number alone gives -1 for both.
        QTest::newRow("beyond 64 bits") << "1;99999999999999999999" << -1LL << -1LL;
    }
    void quotaText() {
        QFETCH(QString, text);
        QFETCH(qlonglong, used);
        QFETCH(qlonglong, available);
        KXKestrixUserProfileModel profile;
        QSignalSpy usedChanged(profile.quota(), &KXKestrixUserQuotaModel::usedChanged);
        QSignalSpy availableChanged(profile.quota(), &KXKestrixUserQuotaModel::availableChanged);
        // Called in the profile's own thread, so the values are set when the call returns and no
        // event loop is needed.
        profile.setQuota(text.toStdString());
        QCOMPARE(profile.quota()->used(), used);
        QCOMPARE(profile.quota()->available(), available);
        // One signal comes even for the rows that end at -1, the value the quota started with. The
        // quota does not compare old and new.
        QCOMPARE(usedChanged.count(), 1);
        QCOMPARE(availableChanged.count(), 1);
    }

    // The account API's job thread reports; values change and signal in the GUI thread, in order.
    void reportsFromAnotherThreadArriveInTheGuiThread() {
        KXKestrixUserProfileModel profile;
        QThread* gui = QThread::currentThread();
        QList<QThread*> signalled;
        QStringList avatars;
        // A direct connection runs the lambda in the thread that sends the signal, so
        // currentThread() shows where it was sent. The default connection would move the call to
        // the receiver's thread and hide a signal from the wrong one.
        connect(&profile, &KXKestrixUserProfileModel::avatarChanged, this,
                [&](const QString& value) {
                    signalled << QThread::currentThread();
                    avatars << value;
                },
                Qt::DirectConnection);
        connect(profile.quota(), &KXKestrixUserQuotaModel::usedChanged, this,
                [&] { signalled << QThread::currentThread(); }, Qt::DirectConnection);
        std::thread job([&profile] {
            profile.setAvatarBase64("iVBORw0KGgo=");
            kx::api::KXUserQuota record;
            record.size = 300;
            record.quota = 4000;
            profile.setQuota(record);
            profile.setAvatarBase64("");
        });
        // Waiting here means all three reports have been made, while the GUI event loop has not
        // run since. The values must therefore still be the initial ones.
        job.join();
        // Nothing happened on the reporting thread.
        QCOMPARE(profile.avatar(), QString());
        QCOMPARE(profile.quota()->used(), -1LL);
        // Runs the event loop until both avatar signals are in. The empty avatar was reported
        // last, so with reports handled in order the quota has arrived by then too.
        QTRY_COMPARE_WITH_TIMEOUT(avatars.size(), 2, 60000);
        QCOMPARE(avatars.at(0), QStringLiteral("data:image/png;base64,iVBORw0KGgo="));
        // An empty avatar stays an empty string; it does not become a data URL without content.
        QCOMPARE(avatars.at(1), QString());
        // The record's size becomes the used value and its quota the available one.
        QCOMPARE(profile.quota()->used(), 300LL);
        QCOMPARE(profile.quota()->available(), 4000LL);
        // Two avatar signals and one usedChanged; availableChanged is not connected here.
        QCOMPARE(signalled.size(), 3);
        for (QThread* thread : signalled)
            QCOMPARE(thread, gui);
    }

    void sameAvatarSignalsEveryTime() {
        KXKestrixUserProfileModel profile;
        QSignalSpy changed(&profile, &KXKestrixUserProfileModel::avatarChanged);
        profile.setAvatarBase64("AAAA");
        profile.setAvatarBase64("AAAA");
        // Unlike the e-mail and the name, the avatar is not compared with the old value, so a
        // repeat signals again.
        QCOMPARE(changed.count(), 2);
        QCOMPARE(profile.avatar(), QStringLiteral("data:image/png;base64,AAAA"));
    }

    void settersSignalOnlyChanges() {
        KXKestrixUserProfileModel profile;
        QSignalSpy email(&profile, &KXKestrixUserProfileModel::emailChanged);
        QSignalSpy name(&profile, &KXKestrixUserProfileModel::nameChanged);
        QSignalSpy signedIn(&profile, &KXKestrixUserProfileModel::isSignedInChanged);
        // The second round sets the same values again, and each spy must still count 1.
        for (int i = 0; i < 2; ++i) {
            profile.setEmail(QStringLiteral("alice@example.test"));
            profile.setName(QStringLiteral("Alice"));
            profile.setIsSignedIn(true);
        }
        QCOMPARE(email.count(), 1);
        QCOMPARE(name.count(), 1);
        QCOMPARE(signedIn.count(), 1);
    }

    // Signed out (or without an e-mail) nothing is asked: the avatar clears, the quota is 0 of 0.
    void refreshWhileSignedOutClears_data() {
        QTest::addColumn<QString>("email");
        QTest::addColumn<bool>("signedIn");
        QTest::newRow("signed in without an e-mail") << "" << true;
        QTest::newRow("e-mail but signed out") << "alice@example.test" << false;
        QTest::newRow("neither") << "" << false;
    }
    void refreshWhileSignedOutClears() {
        QFETCH(QString, email);
        QFETCH(bool, signedIn);
        KXKestrixUserProfileModel profile;
        // Avatar and quota get values first, so that clearing them can be seen.
        profile.setAvatarBase64("AAAA");
        profile.setQuota(std::string("10;20"));
        profile.setEmail(email);
        profile.setIsSignedIn(signedIn);
        // Attached after the setters, so the one signal counted comes from the refresh.
        QSignalSpy avatar(&profile, &KXKestrixUserProfileModel::avatarChanged);
        profile.refreshMetadata();
        QCOMPARE(avatar.count(), 1);
        QCOMPARE(profile.avatar(), QString());
        QCOMPARE(profile.quota()->used(), 0LL);
        QCOMPARE(profile.quota()->available(), 0LL);
    }

    // Before the first login there is no account API: the request is dropped, nothing changes.
    void refreshWithoutAccountApiChangesNothing() {
        // Checks the condition the test rests on: if an account API were already set, the refresh
        // below would use it.
        QVERIFY_EXCEPTION_THROWN(kx::module::KXSyncKestrix::api(), rv::RVNullPointerException);
        KXKestrixUserProfileModel profile;
        profile.setEmail(QStringLiteral("alice@example.test"));
        profile.setIsSignedIn(true);
        QSignalSpy avatar(&profile, &KXKestrixUserProfileModel::avatarChanged);
        QSignalSpy used(profile.quota(), &KXKestrixUserQuotaModel::usedChanged);
        profile.refreshMetadata();
        profile.refreshQuota();
        // Delivers whatever the two refreshes may have queued; without it a late change would
        // escape the checks below.
        QCoreApplication::processEvents();
        QCOMPARE(avatar.count(), 0);
        QCOMPARE(used.count(), 0);
        QCOMPARE(profile.avatar(), QString());
        QCOMPARE(profile.quota()->used(), -1LL);
    }

    void copiedQuotaTakesBothValuesAndSignals() {
        KXKestrixUserQuotaModel source;
        source.assign(7, 9);
        KXKestrixUserQuotaModel target;
        QSignalSpy used(&target, &KXKestrixUserQuotaModel::usedChanged);
        QSignalSpy available(&target, &KXKestrixUserQuotaModel::availableChanged);
        // Copies the two numbers only. The target remains its own object with its own connections,
        // so its spies see one signal for each value.
        target = source;
        QCOMPARE(target.used(), 7LL);
        QCOMPARE(target.available(), 9LL);
        QCOMPARE(used.count(), 1);
        QCOMPARE(available.count(), 1);
        const KXKestrixUserQuotaModel copy(source);
        QCOMPARE(copy.available(), 9LL);
    }
};

}  // namespace

BRINDLE_QT_TEST(KXKestrixUserProfileModelTest)

#include "tst_KXKestrixUserProfileModel.moc"
