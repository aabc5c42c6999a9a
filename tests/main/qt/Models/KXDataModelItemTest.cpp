// The file row: what a journal record becomes (icon kind, icon, size text, names, time), the age
// text against a clock the test sets, the copy, and the change signals QML binds to.
#include <gtest/gtest.h>

#include <time.h>

#include <QLocale>
#include <QMetaMethod>
#include <QPointer>
#include <QSignalSpy>

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "core/src/common/KXFile.h"
#include "main/qt/Models/KXDataModelItem.h"
#include "main/qt/Models/KXShareModelItem.h"
#include "tests/main/qt/Models/GuiApplication.h"
#include "tests/main/qt/ScopedCatalogue.h"
#include "tests/support/ScopedEnv.h"

namespace {

using Type = KXDataModelItem::KXFileType;
using State = KXDataModelItem::KXSyncState;

// Builds rows from journal records or from plain values and compares what their getters,
// meta-properties and signals give with tables of expected results. A table is a case struct whose
// name becomes the test's suffix, a parameterised test that reads it, and the list of cases. Tests
// on records get a filled file from record() and change single fields before the row is built.
// Time zone and catalogue belong to the whole process, so scoped objects set them at the start of
// a test, before anything that reads them, and put them back at its end.
constexpr char kIconFolder[] = "qrc:/qml/images/filetypes/";

// The local time zone for one test. The C library reads TZ again only on tzset, so the zone is
// also put back that way: later local times of the process (log lines) are in the real zone again.
class ScopedTimeZone {
public:
    // The variable is set before tzset, because tzset copies what TZ holds at that moment. A scope
    // must therefore exist before the first local time of the test is worked out.
    explicit ScopedTimeZone(const std::string& zone) {
        variables.emplace().set("TZ", zone);
        tzset();
    }
    // The order matters: the reset puts the old TZ back first, then tzset reads it. The other way
    // round the C library would keep the test's zone after the test.
    ~ScopedTimeZone() {
        variables.reset();
        tzset();
    }

private:
    // Optional so that the destructor's body can end it early. A plain member would be destroyed
    // only after the body, when tzset had already run.
    std::optional<brindle::test::ScopedEnv> variables;
};

// The smallest record a row can be built from. Folder paths are given with a trailing slash by the
// callers, and isDirectory is set apart from the path, so a case can combine them freely.
kx::KXFile record(const std::string& path, bool isDirectory, uint64_t size = 0) {
    kx::KXFile file{rv::fs::RVPath(path)};
    file.isDirectory = isDirectory;
    file.size = size;
    // A fixed, readable time in the journal's format. Tests about time overwrite it before they
    // build the row.
    file.modified = "2024-01-02 12:00:00";
    return file;
}

// A record, and the row it becomes.
struct RecordCase {
    // Becomes part of the test's name, so it may hold only letters, digits and underscores and
    // must be unique within its table.
    std::string name;
    std::string path;
    bool isDirectory;
    State state;
    Type type;
    // The file name below kIconFolder. The pointer refers to a string literal, so it stays valid
    // for as long as the table is used.
    const char* icon;
    // Empty where a row shows no size: for folders and for files blocked from syncing.
    std::string sizeText;
    std::string filename;
};

// GoogleTest finds this by argument-dependent lookup when it reports a parameter. Without it a
// failure would show the raw bytes of the struct.
void PrintTo(const RecordCase& tableCase, std::ostream* out) { *out << tableCase.name; }

class FileRowFromRecord : public ::testing::TestWithParam<RecordCase> {};

TEST_P(FileRowFromRecord, TypeIconSizeTextAndName) {
    const RecordCase& expected = GetParam();
    // Each record gets the same size, 1536 bytes, which is 1.5 times 1024 and reads "1.50 kB". The
    // folder cases get it too, so their empty text comes from being a folder and not from a size
    // of zero. The progress of 0.25 is exact in binary, so it can be compared without a tolerance.
    const KXDataModelItem item(record(expected.path, expected.isDirectory, 1536), 0.25, expected.state);
    EXPECT_EQ(item.fileType(), expected.type);
    EXPECT_EQ(item.fileTypeUrl(), QUrl(QString(kIconFolder) + expected.icon));
    // Derived from the expected type and not from the record's flag, so the two ways of asking for
    // a folder cannot drift apart.
    EXPECT_EQ(item.isDirectory(), expected.type == KXDataModelItem::KXFileTypeDirectory);
    EXPECT_EQ(item.sizeTxt().toStdString(), expected.sizeText);
    EXPECT_EQ(item.filename().toStdString(), expected.filename);
    EXPECT_EQ(item.filepath().toStdString(), expected.path);
    EXPECT_EQ(item.getSyncState(), expected.state);
    EXPECT_EQ(item.syncPercent(), 0.25);
    // What QML reads goes through the meta-properties.
    EXPECT_EQ(item.property("fileType").toInt(), int(expected.type));
    // Compared as std::string, which GoogleTest prints readably when the texts differ.
    EXPECT_EQ(item.property("sizeTxt").toString().toStdString(), expected.sizeText);
    EXPECT_EQ(item.property("filename").toString().toStdString(), expected.filename);
}

// Shortens the table; only the blocked case needs another state.
constexpr State kSynced = KXDataModelItem::KXSyncStateSynced;

// Most cases differ only in the ending, which picks the type and with it the icon. Neighbours show
// where the rules split: "main.cpp" is code but "main.CPP" is text, and "a.gz" is compressed but
// "a.tar.gz" is not. For folders the name is the last path part without its slash: "Docs/Photos/"
// gives "Photos".
INSTANTIATE_TEST_SUITE_P(
    Records, FileRowFromRecord,
    ::testing::Values(
        RecordCase{"Image", "Photos/cat.png", false, kSynced, KXDataModelItem::KXFileTypePhoto, "photo.svg",
                   "1.50 kB", "cat.png"},
        // The MIME database reads extensions in any case; only our own ending test is case-sensitive.
        RecordCase{"ImageInCapitals", "Photos/CAT.JPG", false, kSynced, KXDataModelItem::KXFileTypePhoto,
                   "photo.svg", "1.50 kB", "CAT.JPG"},
        RecordCase{"VectorImageIsAPhoto", "logo.svg", false, kSynced, KXDataModelItem::KXFileTypePhoto,
                   "photo.svg", "1.50 kB", "logo.svg"},
        RecordCase{"Music", "song.mp3", false, kSynced, KXDataModelItem::KXFileTypeMusic, "music.svg", "1.50 kB",
                   "song.mp3"},
        RecordCase{"Movie", "clip.mp4", false, kSynced, KXDataModelItem::KXFileTypeMovie, "movie.svg", "1.50 kB",
                   "clip.mp4"},
        RecordCase{"CodeCpp", "src/main.cpp", false, kSynced, KXDataModelItem::KXFileTypeCode, "page_code.svg",
                   "1.50 kB", "main.cpp"},
        RecordCase{"CodeHeader", "src/main.h", false, kSynced, KXDataModelItem::KXFileTypeCode, "page_code.svg",
                   "1.50 kB", "main.h"},
        RecordCase{"CodePascal", "old/unit.pas", false, kSynced, KXDataModelItem::KXFileTypeCode, "page_code.svg",
                   "1.50 kB", "unit.pas"},
        RecordCase{"CodeEndingInCapitalsIsText", "src/main.CPP", false, kSynced, KXDataModelItem::KXFileTypeText,
                   "page_text.svg", "1.50 kB", "main.CPP"},
        RecordCase{"Text", "notes.txt", false, kSynced, KXDataModelItem::KXFileTypeText, "page_text.svg", "1.50 kB",
                   "notes.txt"},
        RecordCase{"WordOld", "letter.doc", false, kSynced, KXDataModelItem::KXFileTypeDoc, "oo_doc.svg", "1.50 kB",
                   "letter.doc"},
        RecordCase{"WordOpenXml", "report.docx", false, kSynced, KXDataModelItem::KXFileTypeDoc, "oo_doc.svg",
                   "1.50 kB", "report.docx"},
        RecordCase{"ExcelOld", "sheet.xls", false, kSynced, KXDataModelItem::KXFileTypeExcel, "page_excel.svg",
                   "1.50 kB", "sheet.xls"},
        RecordCase{"ExcelOpenXml", "sheet.xlsx", false, kSynced, KXDataModelItem::KXFileTypeExcel, "page_excel.svg",
                   "1.50 kB", "sheet.xlsx"},
        RecordCase{"PowerpointOld", "talk.ppt", false, kSynced, KXDataModelItem::KXFileTypePowerpoint,
                   "page_powerpoint.svg", "1.50 kB", "talk.ppt"},
        RecordCase{"PowerpointOpenXml", "talk.pptx", false, kSynced, KXDataModelItem::KXFileTypePowerpoint,
                   "page_powerpoint.svg", "1.50 kB", "talk.pptx"},
        RecordCase{"Zip", "a.zip", false, kSynced, KXDataModelItem::KXFileTypeCompressed, "package.svg", "1.50 kB",
                   "a.zip"},
        RecordCase{"Gzip", "a.gz", false, kSynced, KXDataModelItem::KXFileTypeCompressed, "package.svg", "1.50 kB",
                   "a.gz"},
        // "application/x-compressed-tar" does not end with "/x-compressed".
        RecordCase{"CompressedTarIsOther", "a.tar.gz", false, kSynced, KXDataModelItem::KXFileTypeOther, "page.svg",
                   "1.50 kB", "a.tar.gz"},
        RecordCase{"PdfIsOther", "manual.pdf", false, kSynced, KXDataModelItem::KXFileTypeOther, "page.svg",
                   "1.50 kB", "manual.pdf"},
        RecordCase{"NoExtension", "blob", false, kSynced, KXDataModelItem::KXFileTypeOther, "page.svg", "1.50 kB",
                   "blob"},
        RecordCase{"Folder", "Docs/Photos/", true, kSynced, KXDataModelItem::KXFileTypeDirectory, "directory.svg", "",
                   "Photos"},
        // Named like an image, a folder is still a folder.
        RecordCase{"FolderWithAnExtension", "Docs/holiday.png/", true, kSynced, KXDataModelItem::KXFileTypeDirectory,
                   "directory.svg", "", "holiday.png"},
        RecordCase{"BlockedFileHasNoSizeText", "Archive/big.txt", false, KXDataModelItem::KXSyncStateBlockedForSync,
                   KXDataModelItem::KXFileTypeText, "page_text.svg", "", "big.txt"}),
    [](const ::testing::TestParamInfo<RecordCase>& info) { return info.param.name; });

// Sizes in binary units with two decimals; nothing above TB.
struct SizeCase {
    std::string name;
    uint64_t size;
    // The full text with its unit, so both the rounding and the choice of unit are checked.
    std::string text;
};

void PrintTo(const SizeCase& tableCase, std::ostream* out) { *out << tableCase.name; }

class FileRowSizeText : public ::testing::TestWithParam<SizeCase> {};

TEST_P(FileRowSizeText, BinaryUnitsWithTwoDecimals) {
    // A synced plain file, because a folder or a blocked file would give an empty text whatever
    // its size.
    const KXDataModelItem item(record("a.bin", false, GetParam().size), 1.0, KXDataModelItem::KXSyncStateSynced);
    // The record's size is unsigned and the row's is signed. The largest case, 1024 TB or 2 to the
    // power of 50, fits both.
    EXPECT_EQ(item.fileSize(), static_cast<qint64>(GetParam().size));
    EXPECT_EQ(item.sizeTxt().toStdString(), GetParam().text);
}

constexpr uint64_t kKiB = 1024;
// 1024 to the fourth power, 1099511627776. The 64-bit type of kKiB keeps the product from
// overflowing.
constexpr uint64_t kTiB = kKiB * kKiB * kKiB * kKiB;

// The unit changes exactly at 1024: 1023 still reads "1023.00 B" and 1024 reads "1.00 kB". The
// last case would be due for the next unit, but the number grows instead and reads "1024.00 TB".
INSTANTIATE_TEST_SUITE_P(Sizes, FileRowSizeText,
                         ::testing::Values(SizeCase{"Empty", 0, "0.00 B"}, SizeCase{"Bytes", 512, "512.00 B"},
                                           SizeCase{"LastByteCount", 1023, "1023.00 B"},
                                           SizeCase{"OneKilobyte", 1024, "1.00 kB"},
                                           SizeCase{"OneAndAHalfKilobytes", 1536, "1.50 kB"},
                                           SizeCase{"OneMegabyte", kKiB * kKiB, "1.00 MB"},
                                           SizeCase{"FiveGigabytes", 5 * kKiB * kKiB * kKiB, "5.00 GB"},
                                           SizeCase{"OneTerabyte", kTiB, "1.00 TB"},
                                           SizeCase{"TerabytesDoNotGoFurther", 1024 * kTiB, "1024.00 TB"}),
                         [](const ::testing::TestParamInfo<SizeCase>& info) { return info.param.name; });

// The journal's time text is UTC, whatever the local zone, even at an hour the local zone skips.
struct TimeCase {
    std::string name;
    std::string modified;
    // A default QDateTime, which is invalid, stands for a text that gives no time.
    QDateTime lastSynced;
};

void PrintTo(const TimeCase& tableCase, std::ostream* out) { *out << tableCase.name; }

class FileRowTime : public ::testing::TestWithParam<TimeCase> {};

TEST_P(FileRowTime, ReadsTheRecordsTimeAsUtc) {
    // Set before the row is built, since that is when the text is read. Berlin is an hour ahead of
    // UTC in winter, so a reading as local time would turn 12:00 into 11:00 UTC and fail even the
    // plain case.
    const ScopedTimeZone zone("Europe/Berlin");
    kx::KXFile file = record("a.txt", false);
    file.modified = GetParam().modified;
    const KXDataModelItem item(file, 1.0, KXDataModelItem::KXSyncStateSynced);
    // QDateTime compares moments, so a local time for the same instant would pass here. The next
    // check therefore also compares the time specification.
    EXPECT_EQ(item.lastSynced(), GetParam().lastSynced);
    EXPECT_EQ(item.lastSynced().timeSpec(), GetParam().lastSynced.timeSpec());
}

// In Berlin the clock jumps from 02:00 to 03:00 on 31 March 2024, so 02:30 does not exist there;
// on 27 October 02:30 comes twice. As UTC both texts name exactly one moment. An empty or
// unreadable text leaves the row without a valid time.
INSTANTIATE_TEST_SUITE_P(
    Times, FileRowTime,
    ::testing::Values(TimeCase{"Winter", "2024-01-02 12:00:00", QDateTime(QDate(2024, 1, 2), QTime(12, 0), Qt::UTC)},
                      TimeCase{"InTheLocalSpringGap", "2024-03-31 02:30:00",
                               QDateTime(QDate(2024, 3, 31), QTime(2, 30), Qt::UTC)},
                      TimeCase{"InTheLocalAutumnRepeat", "2024-10-27 02:30:00",
                               QDateTime(QDate(2024, 10, 27), QTime(2, 30), Qt::UTC)},
                      TimeCase{"None", "", QDateTime()}, TimeCase{"NotATime", "yesterday", QDateTime()}),
    [](const ::testing::TestParamInfo<TimeCase>& info) { return info.param.name; });

// Owner, link and display name come straight from the record's fields. The owner is the
// collection's owner, under another name in the row.
TEST(FileRow, TakesTheServersShareDataFromTheRecord) {
    kx::KXFile file = record("Shared/plan.odt", false, 10);
    file.collectionOwner = "bob@x.org";
    file.shareLink = "https://x.org/s/abc";
    file.displayName = "Plan";
    const KXDataModelItem item(file, 1.0, KXDataModelItem::KXSyncStateSynced);
    EXPECT_EQ(item.owner(), "bob@x.org");
    EXPECT_EQ(item.shareUrl(), "https://x.org/s/abc");
    EXPECT_EQ(item.displayName(), "Plan");
}

TEST(FileRow, ACopyKeepsTheRowsValuesButNotItsShareDataOrDisplayName) {
    kx::KXFile file = record("Shared/Team/", true);
    file.collectionOwner = "bob@x.org";
    file.shareLink = "https://x.org/s/abc";
    file.displayName = "Team folder";
    KXDataModelItem original(file, 0.5, KXDataModelItem::KXSyncStateSyncing);
    // Created without a parent and handed over below: the row deletes its share rows when they are
    // replaced, so the test must not delete this one.
    auto* share = new KXShareModelItem;
    share->setEmail("carol@x.org");
    original.setSharedWith({share});
    original.setUsers({{"carol@x.org", "Carol"}});

    const KXDataModelItem copy(original);
    EXPECT_EQ(copy.filename(), "Team");
    EXPECT_EQ(copy.filepath(), "Shared/Team/");
    EXPECT_EQ(copy.fileType(), KXDataModelItem::KXFileTypeDirectory);
    EXPECT_EQ(copy.getSyncState(), KXDataModelItem::KXSyncStateSyncing);
    EXPECT_EQ(copy.syncPercent(), 0.5);
    // Compared with the original and not with a literal, since only the copying matters here.
    EXPECT_EQ(copy.lastSynced(), original.lastSynced());
    EXPECT_EQ(copy.owner(), "bob@x.org");
    EXPECT_EQ(copy.shareUrl(), "https://x.org/s/abc");
    // The original was built with "Team folder", so an empty name shows that the copy leaves it
    // out.
    EXPECT_TRUE(copy.displayName().isEmpty());
    EXPECT_EQ(copy.sharedWith()->count(), 0);
    // The copy has a list object of its own. Were the pointer shared, a change to one row's shares
    // would show in the other.
    EXPECT_NE(copy.sharedWith(), original.sharedWith());
    // A users list that was never filled answers yes for an address it does not hold. A filled
    // list answers no, as the test of setUsers further down shows, so this also proves that Carol
    // was not copied.
    EXPECT_TRUE(copy.users()->contains("anyone@x.org"));
}

// The age text at a moment the test chooses, so no boundary depends on when the test runs.
struct AgeCase {
    std::string name;
    // Counted from kLastSynced; a negative age puts the reading moment before the sync.
    qint64 ageMilliseconds;
    std::string text;
};

void PrintTo(const AgeCase& tableCase, std::ostream* out) { *out << tableCase.name; }

class FileRowAge : public ::testing::TestWithParam<AgeCase> {};

// The fixed point for the age tests and the setter table. Given in UTC, it is the same moment in
// whichever zone a test runs.
const QDateTime kLastSynced(QDate(2024, 1, 2), QTime(12, 0), Qt::UTC);

TEST_P(FileRowAge, TextForTheAgeAtAGivenMoment) {
    const KXDataModelItem item(QStringLiteral("a.txt"), KXDataModelItem::KXFileTypeText,
                               KXDataModelItem::KXSyncStateSynced, 1.0f, kLastSynced, 1);
    // The moment of reading is passed in, so the row does not ask the clock and the exact
    // boundaries can be tested to the millisecond.
    EXPECT_EQ(item.modifiedBefore(kLastSynced.addMSecs(GetParam().ageMilliseconds)).toStdString(), GetParam().text);
}

// Ages are in milliseconds, and qint64 is needed: 400 days are 34560000000, far beyond 32 bits.
constexpr qint64 kSecond = 1000;
constexpr qint64 kMinute = 60 * kSecond;
constexpr qint64 kHour = 60 * kMinute;
constexpr qint64 kDay = 24 * kHour;

// Below five seconds, and for a sync in the future, the text is "Now". After that the largest unit
// that fits is used and the rest is cut off, not rounded: one hour less a millisecond is 3599999
// ms and reads 59 minutes. The "(s)" is the source text, shown because no catalogue is loaded.
INSTANTIATE_TEST_SUITE_P(
    Ages, FileRowAge,
    ::testing::Values(AgeCase{"InTheFuture", -kMinute, "Now"}, AgeCase{"Zero", 0, "Now"},
                      AgeCase{"AlmostFiveSeconds", 5 * kSecond - 1, "Now"},
                      AgeCase{"FiveSeconds", 5 * kSecond, "5 seconds(s) ago"},
                      AgeCase{"LastSecondOfAMinute", kMinute - 1, "59 seconds(s) ago"},
                      AgeCase{"OneMinute", kMinute, "1 minute(s) ago"},
                      AgeCase{"LastMinuteOfAnHour", kHour - 1, "59 minute(s) ago"},
                      AgeCase{"OneHour", kHour, "1 hour(s) ago"},
                      AgeCase{"LastHourOfADay", kDay - 1, "23 hour(s) ago"},
                      // Across midnight it is still hours, never a "Yesterday".
                      AgeCase{"OneDay", kDay, "1 day(s) ago"},
                      AgeCase{"LastDayBeforeTen", 10 * kDay - 1, "9 day(s) ago"}),
    [](const ::testing::TestParamInfo<AgeCase>& info) { return info.param.name; });

// The age as a user of each catalogue reads it: one form for one, another for more.
struct TranslatedAgeCase {
    std::string name;
    // Names the catalogue for ScopedCatalogue; Danish goes by "dk" here.
    const char* catalogue;
    qint64 ageMilliseconds;
    std::string text;
};

void PrintTo(const TranslatedAgeCase& tableCase, std::ostream* out) { *out << tableCase.name; }

class FileRowAgeTranslated : public ::testing::TestWithParam<TranslatedAgeCase> {};

TEST_P(FileRowAgeTranslated, ReadsInTheCataloguesPluralForms) {
    const brindle::test::GuiApplication application;
    // Declared after the application, so it is also destroyed before it.
    const brindle::test::ScopedCatalogue catalogue(GetParam().catalogue);
    const KXDataModelItem item(QStringLiteral("a.txt"), KXDataModelItem::KXFileTypeText,
                               KXDataModelItem::KXSyncStateSynced, 1.0f, kLastSynced, 1);
    EXPECT_EQ(item.modifiedBefore(kLastSynced.addMSecs(GetParam().ageMilliseconds)).toStdString(), GetParam().text);
}

// English needs a catalogue too, since the source text has just one form with "(s)". Each language
// is asked for one and for more than one: 1 hour gives "1 time siden" and 3 hours give "3 timer
// siden".
INSTANTIATE_TEST_SUITE_P(
    Catalogues, FileRowAgeTranslated,
    ::testing::Values(TranslatedAgeCase{"EnglishFiveSeconds", "en", 5 * kSecond, "5 seconds ago"},
                      TranslatedAgeCase{"EnglishOneMinute", "en", kMinute, "1 minute ago"},
                      TranslatedAgeCase{"EnglishTwoMinutes", "en", 2 * kMinute, "2 minutes ago"},
                      TranslatedAgeCase{"EnglishOneHour", "en", kHour, "1 hour ago"},
                      TranslatedAgeCase{"EnglishOneDay", "en", kDay, "1 day ago"},
                      TranslatedAgeCase{"EnglishNineDays", "en", 9 * kDay, "9 days ago"},
                      TranslatedAgeCase{"DanishNow", "dk", 0, "Nu"},
                      TranslatedAgeCase{"DanishFiveSeconds", "dk", 5 * kSecond, "5 sekunder siden"},
                      TranslatedAgeCase{"DanishOneMinute", "dk", kMinute, "1 minut siden"},
                      TranslatedAgeCase{"DanishOneHour", "dk", kHour, "1 time siden"},
                      TranslatedAgeCase{"DanishThreeHours", "dk", 3 * kHour, "3 timer siden"},
                      TranslatedAgeCase{"DanishOneDay", "dk", kDay, "1 dag siden"},
                      TranslatedAgeCase{"DanishTwoDays", "dk", 2 * kDay, "2 dage siden"}),
    [](const ::testing::TestParamInfo<TranslatedAgeCase>& info) { return info.param.name; });

// From ten days on the date shows, at the local time a user reads.
TEST(FileRowAgeDate, TenDaysAndMoreShowTheLocalDateAndTime) {
    // Half an hour off any whole-hour zone, and no daylight saving.
    const ScopedTimeZone zone("Asia/Kolkata");
    // The moment is 12:00 UTC and Kolkata is five and a half hours ahead, so the row must show
    // 17:30. The half hour also catches a conversion that handles whole hours only.
    const KXDataModelItem item(QStringLiteral("a.txt"), KXDataModelItem::KXFileTypeText,
                               KXDataModelItem::KXSyncStateSynced, 1.0f, kLastSynced, 1);
    // Formatted with the system's own locale, as the expected text must follow whatever short
    // format the machine uses.
    const QString localWallTime =
        QLocale::system().toString(QDateTime(QDate(2024, 1, 2), QTime(17, 30), Qt::LocalTime), QLocale::ShortFormat);
    // Ten days exactly is the first age that shows a date; one millisecond less still reads "9
    // day(s) ago". The text shows when the file was synced, so the reading after 400 days gives
    // the same one.
    EXPECT_EQ(item.modifiedBefore(kLastSynced.addMSecs(10 * kDay)).toStdString(), localWallTime.toStdString());
    EXPECT_EQ(item.modifiedBefore(kLastSynced.addMSecs(400 * kDay)).toStdString(), localWallTime.toStdString());
}

TEST(FileRowAgeNow, ThePropertyReadsTheCurrentTime) {
    // The property takes no moment and so uses the real clock. An age of 7260 seconds lies a
    // minute past two hours and 59 minutes short of three, which leaves room for a slow run.
    const KXDataModelItem item(QStringLiteral("a.txt"), KXDataModelItem::KXFileTypeText,
                               KXDataModelItem::KXSyncStateSynced, 1.0f,
                               QDateTime::currentDateTimeUtc().addSecs(-2 * 3600 - 60), 1);
    // Any moment within the next hour still reads two hours.
    EXPECT_EQ(item.property("modifiedBefore").toString().toStdString(), "2 hour(s) ago");
}

// Each setter, called twice with one value, and the signals it sends in all.
struct SetterCase {
    std::string name;
    // Runs twice on one row that starts with its default values. To count as one change, the value
    // must differ from the default.
    std::function<void(KXDataModelItem&)> set;
    // Signals not listed here must not be sent at all.
    std::map<QByteArray, int> signalCounts;
};

void PrintTo(const SetterCase& tableCase, std::ostream* out) { *out << tableCase.name; }

class FileRowSetters : public ::testing::TestWithParam<SetterCase> {};

TEST_P(FileRowSetters, SignalOnlyOnAChange) {
    KXDataModelItem item;
    std::map<QByteArray, std::unique_ptr<QSignalSpy>> spies;
    const QMetaObject* meta = item.metaObject();
    // Starting at methodOffset leaves out the methods of the base classes, so only the row's own
    // signals are watched.
    for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
        const QMetaMethod method = meta->method(i);
        // The spy takes a signature as the SIGNAL macro writes it, with a leading "2"; without
        // that it would not connect. Spies are held by pointer because a QObject cannot be moved
        // into the map.
        if (method.methodType() == QMetaMethod::Signal)
            spies[method.name()] = std::make_unique<QSignalSpy>(&item, ("2" + method.methodSignature()).constData());
    }
    // Guards the loop below, which would pass without checking anything if no signal were found. A
    // signal added to the row needs a new number here.
    ASSERT_EQ(spies.size(), 9u);
    GetParam().set(item);
    // The second call brings the same value, so a setter that compares first stays silent.
    GetParam().set(item);
    for (const auto& [name, spy] : spies) {
        // The loop goes over the spies and not over the expected counts, so an unexpected signal
        // fails as well as a missing one.
        const auto expected = GetParam().signalCounts.find(name);
        EXPECT_EQ(spy->size(), expected == GetParam().signalCounts.end() ? 0 : expected->second) << name.constData();
    }
}

// NaN is not equal to itself, so a comparison with the old value sees a change on both calls and
// the count is 2. setSharedWith does not compare, so even two empty lists signal twice. A new file
// size sends two signals, because the size text is derived from it.
INSTANTIATE_TEST_SUITE_P(
    Setters, FileRowSetters,
    ::testing::Values(
        SetterCase{"SyncState", [](KXDataModelItem& i) { i.setSyncState(KXDataModelItem::KXSyncStateSyncing); },
                   {{"syncStateChanged", 1}}},
        SetterCase{"SyncPercent", [](KXDataModelItem& i) { i.setSyncPercent(0.5); }, {{"syncPercentChanged", 1}}},
        SetterCase{"SyncPercentNotANumberIsAlwaysAChange",
                   [](KXDataModelItem& i) { i.setSyncPercent(std::numeric_limits<double>::quiet_NaN()); },
                   {{"syncPercentChanged", 2}}},
        SetterCase{"LastSynced", [](KXDataModelItem& i) { i.setLastSynced(kLastSynced); }, {{"lastSyncedChanged", 1}}},
        SetterCase{"FileSizeAlsoChangesItsText", [](KXDataModelItem& i) { i.setFileSize(2048); },
                   {{"fileSizeChanged", 1}, {"sizeTxtChanged", 1}}},
        SetterCase{"Owner", [](KXDataModelItem& i) { i.setOwner("bob@x.org"); }, {{"ownerChanged", 1}}},
        SetterCase{"ShareUrl", [](KXDataModelItem& i) { i.setShareUrl("https://x.org/s/1"); },
                   {{"shareUrlChanged", 1}}},
        SetterCase{"SharedWithAlwaysSignals", [](KXDataModelItem& i) { i.setSharedWith({}); },
                   {{"sharedWithChanged", 2}}},
        SetterCase{"TheSameUsersOnce", [](KXDataModelItem& i) { i.setUsers({{"bob@x.org", "Bob"}}); },
                   {{"usersChanged", 1}}}),
    [](const ::testing::TestParamInfo<SetterCase>& info) { return info.param.name; });

TEST(FileRowSharedWith, NewRowsReplaceTheOldOnesWhichAreDeleted) {
    KXDataModelItem item;
    auto* alice = new KXShareModelItem;
    alice->setEmail("alice@x.org");
    auto* bob = new KXShareModelItem;
    bob->setEmail("bob@x.org");
    item.setSharedWith({alice, bob});
    // Becomes null when the item is deleted. After the replacement the plain pointer would dangle,
    // so only this one may be asked.
    const QPointer<KXShareModelItem> first(alice);
    ASSERT_EQ(item.sharedWith()->count(), 2);
    EXPECT_EQ(item.sharedWith()->get(1, "email").toString(), "bob@x.org");

    auto* carol = new KXShareModelItem;
    carol->setEmail("carol@x.org");
    carol->setPermission(KXShareModelItem::KXSharePermissionOwner);
    item.setSharedWith({carol});
    // No event loop runs here, so the old rows are deleted within the call and not by deleteLater.
    EXPECT_TRUE(first.isNull());
    ASSERT_EQ(item.sharedWith()->count(), 1);
    // Read by property name, as QML does; the enum arrives as its number.
    EXPECT_EQ(item.sharedWith()->get(0, "permission").toInt(), int(KXShareModelItem::KXSharePermissionOwner));
}

TEST(FileRowUsers, ADifferentListReplacesTheSuggestions) {
    KXDataModelItem item;
    QSignalSpy changes(&item, &KXDataModelItem::usersChanged);
    item.setUsers({{"bob@x.org", "Bob"}});
    item.setUsers({{"carol@x.org", "Carol"}});
    // Both lists have one entry, so a comparison of lengths alone would miss the second change.
    EXPECT_EQ(changes.size(), 2);
    // The new list replaces the old one and is not merged with it, which the row count of one
    // confirms.
    EXPECT_FALSE(item.users()->contains("bob@x.org"));
    EXPECT_EQ(item.users()->value("carol@x.org"), "Carol");
    EXPECT_EQ(item.users()->rowCount(), 1);
}

}  // namespace
