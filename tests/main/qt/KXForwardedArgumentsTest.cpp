// The bytes of a forwarded argument list: a list reads back whole, every beginning of one waits for
// more, and anything that can never be a list (or is larger than one may be) is refused before it
// is trusted.
#include <gtest/gtest.h>

#include <vector>

#include <QDataStream>
#include <QIODevice>

#include "main/qt/KXForwardedArguments.h"

namespace kx::ui::test {
namespace {

// The tail is added as bare bytes with no length of its own, so a row can state a count or length
// that its bytes do not match. QDataStream writes big-endian by default: raw({1, 3}) gives 00 00
// 00 01 00 00 00 03.
QByteArray raw(std::initializer_list<quint32> words, const QByteArray& tail = QByteArray()) {
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    for (quint32 word : words)
        out << word;
    return bytes + tail;
}

// QDataStream stores a QString as 16-bit units, here high byte first, so this works for ASCII text
// only. "ab" becomes 00 61 00 62, and the length word before it counts those four bytes, not the
// two characters.
QByteArray utf16(const char* text) {
    QByteArray bytes;
    for (const char* c = text; *c != '\0'; ++c)
        bytes.append('\0').append(*c);
    return bytes;
}

TEST(ForwardedArguments, ListsReadBackWhole) {
    // The empty list is Complete at this level; it is KXForwardedGathering that drops it. A null
    // QString equals an empty one, so the third row does not tell them apart.
    const QStringList lists[] = {
        {QStringLiteral("/usr/bin/kestrixbr"), QStringLiteral("-show")},
        {QStringLiteral("kestrixbr"), QStringLiteral("-share"), QStringLiteral("Docs/ä ß/plan.txt")},
        {QStringLiteral("kestrixbr"), QString()},
        {},
    };
    for (const QStringList& list : lists) {
        QStringList read;
        EXPECT_EQ(readForwardedArguments(writeForwardedArguments(list), read), KXForwardedRead::Complete);
        EXPECT_EQ(read, list);
    }
}

// A list arrives in as many parts as the socket likes: no beginning of one is read as one.
TEST(ForwardedArguments, EveryBeginningWaitsForMore) {
    const QByteArray whole = writeForwardedArguments(
        {QStringLiteral("kestrixbr"), QStringLiteral("-move"), QStringLiteral("a"), QStringLiteral("b c")});
    // Runs from no bytes at all to one byte short of the whole, which would be Complete. read must
    // stay empty, so a caller gets no strings of a half-arrived list.
    for (int cut = 0; cut < whole.size(); ++cut) {
        QStringList read;
        EXPECT_EQ(readForwardedArguments(whole.left(cut), read), KXForwardedRead::Incomplete) << cut;
        EXPECT_TRUE(read.isEmpty());
    }
}

struct BadCase {
    const char* name;
    QByteArray bytes;
    // Compared word for word. The gathering table expects the same texts after its own prefix, so
    // a rewording touches both tables.
    const char* why;
};

class ForwardedArgumentsRefused : public ::testing::TestWithParam<BadCase> {};

TEST_P(ForwardedArgumentsRefused, NeverAList) {
    const BadCase& row = GetParam();
    QStringList read;
    QString why;
    EXPECT_EQ(readForwardedArguments(row.bytes, read, &why), KXForwardedRead::Invalid);
    EXPECT_TRUE(read.isEmpty());
    EXPECT_EQ(why.toStdString(), row.why);
}

// Must stand above both tables that use it, since globals of one source file are constructed in
// the order they are defined.
const QByteArray kList = writeForwardedArguments({QStringLiteral("kestrixbr"), QStringLiteral("-show")});

// The reason shows which check answers first: StringPastTheCap and TooManyBytes begin with the
// same eight bytes, but the second also carries the body, and its total size is refused before its
// string length. Garbage has "GET " read as the count 0x47455420. OddLength passes its size
// because the literal starts with a zero byte, where QByteArray would otherwise stop.
const BadCase kBadCases[] = {
    {"NegativeCount", raw({0x80000000u}), "a count out of range"},
    {"CountPastTheCap", raw({static_cast<quint32>(kMaxForwardedArguments + 1)}), "a count out of range"},
    {"HugeCount", raw({0x7fffffffu}), "a count out of range"},
    {"OddLength", raw({1, 3}, QByteArray("\0a\0", 3)), "a string of an odd byte length"},
    {"StringPastTheCap", raw({1, static_cast<quint32>(kMaxForwardedBytes)}), "a string longer than a list may be"},
    {"HugeString", raw({2, 4}, utf16("ab") + raw({0xfffffffeu})), "a string longer than a list may be"},
    {"BytesAfterTheList", kList + QByteArray("x"), "bytes after the list"},
    {"TwoLists", kList + kList, "bytes after the list"},
    {"Garbage", QByteArray("GET / HTTP/1.1\r\n\r\n"), "a count out of range"},
    {"TooManyBytes", raw({1, static_cast<quint32>(kMaxForwardedBytes)}, QByteArray(kMaxForwardedBytes, 'a')),
     "more bytes than a list may have"},
};

INSTANTIATE_TEST_SUITE_P(Table, ForwardedArgumentsRefused, ::testing::ValuesIn(kBadCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ForwardedArguments, NullStringAndTheLargestListRead) {
    QStringList read;
    // 0xffffffff in place of a length marks a null string with no bytes after it, so the next
    // word, 2, is already the byte length of "a".
    EXPECT_EQ(readForwardedArguments(raw({2, 0xffffffffu, 2}, utf16("a")), read), KXForwardedRead::Complete);
    EXPECT_EQ(read, (QStringList{QString(), QStringLiteral("a")}));

    QStringList many;
    for (int i = 0; i < kMaxForwardedArguments; ++i)
        many.append(QStringLiteral("f%1").arg(i));
    const QByteArray bytes = writeForwardedArguments(many);
    // Keeps the byte cap from refusing a list meant to reach only the count cap. read still holds
    // two strings from above, so the last comparison also shows that old contents are replaced.
    ASSERT_LE(bytes.size(), kMaxForwardedBytes);
    EXPECT_EQ(readForwardedArguments(bytes, read), KXForwardedRead::Complete);
    EXPECT_EQ(read, many);
}

// One connection's bytes in the parts the socket delivers them: a list of at least the program and
// one argument is taken whole, whatever its parts; anything else is dropped with the reason the log
// gives; no part is held past the byte cap; the first answer stands.
struct GatheringCase {
    // Becomes part of the gtest name, so it must be unique in the table and use only letters,
    // digits and underscores.
    const char* name;
    std::vector<QByteArray> parts;
    KXForwardedGathering::State state;
    QStringList arguments;
    const char* dropped;
    QByteArray held;
};

class ForwardedGathering : public ::testing::TestWithParam<GatheringCase> {};

TEST_P(ForwardedGathering, AnswersOnceWithinTheCap) {
    const GatheringCase& row = GetParam();
    KXForwardedGathering gathering;
    for (const QByteArray& part : row.parts)
        gathering.take(part);
    EXPECT_EQ(gathering.state(), row.state);
    EXPECT_EQ(gathering.arguments(), row.arguments);
    EXPECT_EQ(gathering.dropped().toStdString(), row.dropped);
    EXPECT_EQ(gathering.bytes(), row.held);
}

const QByteArray kShare =
    writeForwardedArguments({QStringLiteral("kestrixbr"), QStringLiteral("-share"), QStringLiteral("Docs/plan.txt")});
const QByteArray kAlone = writeForwardedArguments({QStringLiteral("kestrixbr")});
const QByteArray kEmpty = writeForwardedArguments({});
const QByteArray kGarbage("GET / HTTP/1.1\r\n\r\n");

// A byte after the list in the same part spoils it, while a later part changes nothing.
// ListInThreeParts cuts inside the count and again right after the first string's length. In
// PartPastTheCapNotHeld the eight-byte head announces a list of exactly the cap and is kept; the
// second part would make the total the cap plus 8, so none of it is added.
const GatheringCase kGatheringCases[] = {
    {"ListInThreeParts",
     {kShare.left(1), kShare.mid(1, 7), kShare.mid(8)},
     KXForwardedGathering::State::Received,
     {QStringLiteral("kestrixbr"), QStringLiteral("-share"), QStringLiteral("Docs/plan.txt")},
     "",
     kShare},
    {"EmptyPartsBetween",
     {QByteArray(), kList.left(4), QByteArray(), kList.mid(4), QByteArray()},
     KXForwardedGathering::State::Received,
     {QStringLiteral("kestrixbr"), QStringLiteral("-show")},
     "",
     kList},
    {"PartsAfterTheListIgnored",
     {kList, kGarbage, kList},
     KXForwardedGathering::State::Received,
     {QStringLiteral("kestrixbr"), QStringLiteral("-show")},
     "",
     kList},
    {"HalfAList", {kShare.left(kShare.size() / 2)}, KXForwardedGathering::State::Waiting, {}, "",
     kShare.left(kShare.size() / 2)},
    {"ProgramAlone", {kAlone}, KXForwardedGathering::State::Dropped, {}, "a list without arguments: kestrixbr",
     kAlone},
    {"EmptyList", {kEmpty}, KXForwardedGathering::State::Dropped, {}, "a list without arguments: ", kEmpty},
    {"Garbage", {kGarbage, kList}, KXForwardedGathering::State::Dropped, {},
     "the bytes are no argument list, a count out of range", kGarbage},
    {"ListThenMoreInOnePart", {kList + "x"}, KXForwardedGathering::State::Dropped, {},
     "the bytes are no argument list, bytes after the list", kList + "x"},
    {"PartPastTheCapNotHeld",
     {raw({1, static_cast<quint32>(kMaxForwardedBytes - 8)}), QByteArray(kMaxForwardedBytes, 'a')},
     KXForwardedGathering::State::Dropped,
     {},
     "the bytes are no argument list, more bytes than a list may have",
     raw({1, static_cast<quint32>(kMaxForwardedBytes - 8)})},
};

INSTANTIATE_TEST_SUITE_P(Table, ForwardedGathering, ::testing::ValuesIn(kGatheringCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kx::ui::test
