// The bytes of a forwarded argument list: a list reads back whole, every beginning of one waits for
// more, and anything that can never be a list (or is larger than one may be) is refused before it
// is trusted.
#include <gtest/gtest.h>

#include <QDataStream>
#include <QIODevice>

#include "main/qt/KXForwardedArguments.h"

namespace kx::ui::test {
namespace {

QByteArray raw(std::initializer_list<quint32> words, const QByteArray& tail = QByteArray()) {
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    for (quint32 word : words)
        out << word;
    return bytes + tail;
}

QByteArray utf16(const char* text) {
    QByteArray bytes;
    for (const char* c = text; *c != '\0'; ++c)
        bytes.append('\0').append(*c);
    return bytes;
}

TEST(ForwardedArguments, ListsReadBackWhole) {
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
    for (int cut = 0; cut < whole.size(); ++cut) {
        QStringList read;
        EXPECT_EQ(readForwardedArguments(whole.left(cut), read), KXForwardedRead::Incomplete) << cut;
        EXPECT_TRUE(read.isEmpty());
    }
}

struct BadCase {
    const char* name;
    QByteArray bytes;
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

const QByteArray kList = writeForwardedArguments({QStringLiteral("kestrixbr"), QStringLiteral("-show")});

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
    EXPECT_EQ(readForwardedArguments(raw({2, 0xffffffffu, 2}, utf16("a")), read), KXForwardedRead::Complete);
    EXPECT_EQ(read, (QStringList{QString(), QStringLiteral("a")}));

    QStringList many;
    for (int i = 0; i < kMaxForwardedArguments; ++i)
        many.append(QStringLiteral("f%1").arg(i));
    const QByteArray bytes = writeForwardedArguments(many);
    ASSERT_LE(bytes.size(), kMaxForwardedBytes);
    EXPECT_EQ(readForwardedArguments(bytes, read), KXForwardedRead::Complete);
    EXPECT_EQ(read, many);
}

}  // namespace
}  // namespace kx::ui::test
