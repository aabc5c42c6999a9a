/*
 * Tests a certificate value that is converted between OpenSSL, neon, base64 and PEM, and the text
 * files that hold such values. The first tests make certificates on the fly, turn them into a
 * KXSSLCertificate by one route and compare the fields with those from another. The
 * TrustedFileTest fixture then writes host-to-certificate maps into its own temporary folder and
 * reads them back, also after a failed write or a killed writer. TrustedFileReaderTest reuses that
 * fixture to feed the reader hand-made texts, and BundleTest covers lists of certificates without
 * hosts. Limits and kills happen in a child process, so the test process goes on.
 */
#include "webdav/KXSSLCertificate.h"

#include <gtest/gtest.h>

#include <openssl/x509.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "corelib/fs/RVAtomicFileWriter.h"
#include "tests/support/Files.h"
#include "tests/support/InChild.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestCertificate.h"

namespace {

using brindle::test::readAll;
using brindle::test::TempDir;
using brindle::test::TestCertificate;
using brindle::test::writeText;
using Map = std::map<std::string, KXSSLCertificate>;

// Only host and serial are set here; a caller that needs an organisation or a CA changes the
// returned options before making the certificate.
TestCertificate::Options forHost(const std::string& host, long serial = 1) {
    TestCertificate::Options options;
    options.host = host;
    options.serial = serial;
    return options;
}

// Compares the six calendar fields only. Other members of std::tm, such as tm_isdst and tm_yday,
// are left out, so two values that differ just there still count as the same time.
bool sameTime(const std::tm& a, const std::tm& b) {
    return a.tm_year == b.tm_year && a.tm_mon == b.tm_mon && a.tm_mday == b.tm_mday && a.tm_hour == b.tm_hour &&
           a.tm_min == b.tm_min && a.tm_sec == b.tm_sec;
}

// Equality of KXSSLCertificate looks at the DER alone, so comparing the whole values would pass
// even with a wrong subject or date. The text fields and both times are therefore compared one by
// one.
void expectSameFields(const KXSSLCertificate& a, const KXSSLCertificate& b) {
    EXPECT_EQ(a, b);
    EXPECT_EQ(a.identity, b.identity);
    EXPECT_EQ(a.subject, b.subject);
    EXPECT_EQ(a.issuer, b.issuer);
    EXPECT_TRUE(sameTime(a.notBefore, b.notBefore));
    EXPECT_TRUE(sameTime(a.notAfter, b.notAfter));
}

// Expects text with bare line feeds: a line that already ends in a carriage return and a line feed
// would get a second carriage return.
std::string crlf(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

TEST(KXSSLCertificateTest, EveryConversionGivesTheSameValue) {
    // The CA and the leaf carry different organisations, so a conversion that mixed up subject and
    // issuer would show.
    const TestCertificate ca([] {
        TestCertificate::Options o = forHost("Brindle Test CA");
        o.organisation = "Issuing Org";
        o.isCA = true;
        return o;
    }());
    const TestCertificate leaf([] {
        TestCertificate::Options o = forHost("files.example.test", 7);
        o.organisation = "Leaf Org";
        return o;
    }(), ca);

    // The value made straight from the X509 is checked against the known inputs first; the later
    // routes are then compared with it. Identity comes from the host, while subject and issuer are
    // the organisations.
    const KXSSLCertificate fromX509(leaf.x509());
    ASSERT_FALSE(fromX509.empty());
    EXPECT_EQ(fromX509.identity, "files.example.test");
    EXPECT_EQ(fromX509.subject, "Leaf Org");
    EXPECT_EQ(fromX509.issuer, "Issuing Org");
    EXPECT_TRUE(sameTime(fromX509.notBefore, leaf.notBefore()));
    EXPECT_TRUE(sameTime(fromX509.notAfter, leaf.notAfter()));
    EXPECT_EQ(fromX509.base64, KXSSLCertificate::x5092Base64(leaf.x509()));
    // The stored base64 is one unbroken line, unlike the body of a PEM text.
    EXPECT_EQ(fromX509.base64.find('\n'), std::string::npos);

    KXSSLCertificate fromPem;
    ASSERT_TRUE(KXSSLCertificate::fromX509String(leaf.pem(), &fromPem));
    expectSameFields(fromPem, fromX509);

    expectSameFields(KXSSLCertificate(fromX509.base64), fromX509);

    ne_ssl_certificate* neon = fromX509.getNeSSLCertificate();
    ASSERT_NE(neon, nullptr);
    expectSameFields(KXSSLCertificate(neon), fromX509);
    EXPECT_EQ(KXSSLCertificate::neSSLCertificate2Base64(neon), fromX509.base64);
    // The X509 made from the neon certificate is released separately from it, and each kind has
    // its own release function: freeX509 here, freeNeSSLCertificate for the neon one.
    X509* back = KXSSLCertificate::neSSLCertificate2X509(neon);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(X509_cmp(back, leaf.x509()), 0);
    KXSSLCertificate::freeX509(back);
    KXSSLCertificate::freeNeSSLCertificate(neon);

    ne_ssl_certificate* viaX509 = KXSSLCertificate::x5092NeSSLCertificate(leaf.x509());
    ASSERT_NE(viaX509, nullptr);
    EXPECT_EQ(KXSSLCertificate(viaX509), fromX509);
    KXSSLCertificate::freeNeSSLCertificate(viaX509);

    X509* decoded = fromX509.getX509();
    ASSERT_NE(decoded, nullptr);
    EXPECT_EQ(X509_cmp(decoded, leaf.x509()), 0);
    KXSSLCertificate::freeX509(decoded);
}

TEST(KXSSLCertificateTest, PemTextIsTheStandardForm) {
    const TestCertificate leaf(forHost("h.test"));
    const std::string pem = KXSSLCertificate(leaf.x509()).toX509String();
    EXPECT_EQ(pem, leaf.pem());
    EXPECT_EQ(pem.rfind("-----BEGIN CERTIFICATE-----\n", 0), 0u);
    // On a shorter text size() - 26 would wrap round and substr would throw, so the length is
    // asserted first. The 26 are the 25 characters of the END line and its line feed.
    ASSERT_GE(pem.size(), 26u);
    EXPECT_EQ(pem.substr(pem.size() - 26), "-----END CERTIFICATE-----\n");
    size_t start = pem.find('\n') + 1;
    // Steps through the body line by line, with end - start as the length without the line feed.
    // Only a line that starts with -----END stops the loop, so it relies on the text having one.
    for (size_t end = pem.find('\n', start); pem.compare(start, 8, "-----END") != 0; end = pem.find('\n', start)) {
        EXPECT_LE(end - start, 64u);
        start = end + 1;
    }
}

TEST(KXSSLCertificateTest, DefaultValueConvertsToNothing) {
    const KXSSLCertificate none;
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(none.toX509String(), "");
    EXPECT_EQ(none.getNeSSLCertificate(), nullptr);
    EXPECT_EQ(none.getX509(), nullptr);
    EXPECT_EQ(none, KXSSLCertificate());
    // A year of 0 shows that a default value has zeroed times and not indeterminate ones.
    EXPECT_EQ(none.notBefore.tm_year, 0);
    // Both release functions have to accept null, which is what the getters above return for an
    // empty value.
    KXSSLCertificate::freeX509(nullptr);
    KXSSLCertificate::freeNeSSLCertificate(nullptr);
}

TEST(KXSSLCertificateTest, FillingFunctionsRefuseMissingSourcesAndBadData) {
    // One value goes through the refusals that take a target, so the empty() check further down
    // shows that none of them left it filled.
    KXSSLCertificate value;
    EXPECT_FALSE(KXSSLCertificate::fromNeSslCertificate(nullptr, &value));
    EXPECT_FALSE(KXSSLCertificate::fromX509(nullptr, &value));
    EXPECT_FALSE(KXSSLCertificate::fromBase64("", &value));
    EXPECT_FALSE(KXSSLCertificate::fromBase64("not base64 at all", &value));
    EXPECT_FALSE(KXSSLCertificate::fromX509String("", &value));
    // The framing is right here, but AAAA decodes to three zero bytes, which are no certificate.
    EXPECT_FALSE(KXSSLCertificate::fromX509String("-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n",
                                                  &value));
    const unsigned char byte = 0x30;
    // The pointer is valid, so the length of 0 alone must cause the refusal.
    EXPECT_FALSE(KXSSLCertificate::fromBinaryData(&byte, 0, &value));
    const TestCertificate leaf(forHost("h.test"));
    EXPECT_FALSE(KXSSLCertificate::fromX509(leaf.x509(), nullptr));
    EXPECT_TRUE(value.empty());
    EXPECT_EQ(KXSSLCertificate::base642X509("AAAA"), nullptr);
    EXPECT_EQ(KXSSLCertificate::base642NeSSLCertificate(""), nullptr);
    EXPECT_EQ(KXSSLCertificate::x5092Base64(nullptr), "");
    EXPECT_EQ(KXSSLCertificate::neSSLCertificate2Base64(nullptr), "");
}

TEST(KXSSLCertificateTest, DerThatNeonCannotImportKeepsOnlyItsBase64) {
    // Well-formed DER that is no certificate: 30 03 opens a sequence of three bytes, and 02 01 05
    // is the integer 5 inside it.
    const unsigned char garbage[] = {0x30, 0x03, 0x02, 0x01, 0x05};
    KXSSLCertificate value;
    EXPECT_FALSE(KXSSLCertificate::fromBinaryData(garbage, sizeof garbage, &value));
    // The base64 is stored although the call returned false, so a caller must go by the return
    // value and not by whether base64 is filled. Five bytes give eight characters, the last one
    // padding.
    EXPECT_EQ(value.base64, "MAMCAQU=");
    EXPECT_TRUE(value.identity.empty());
    EXPECT_TRUE(value.subject.empty());
    EXPECT_EQ(value.toX509String(), "") << "an undecodable value has no PEM text";
}

TEST(KXSSLCertificateTest, EqualityLooksAtTheDerAndOrderingAtIdentityFirst) {
    const TestCertificate a(forHost("a.test"));
    const TestCertificate b(forHost("b.test"));
    KXSSLCertificate first(a.x509());
    // The copy keeps the DER while its identity and start time change, so only a comparison by DER
    // still finds the two equal.
    KXSSLCertificate sameDer = first;
    sameDer.identity = "other";
    sameDer.notBefore = std::tm{};
    EXPECT_EQ(first, sameDer);
    EXPECT_NE(first, KXSSLCertificate(b.x509()));

    // The identities are set by hand against the hosts: the certificate of b.test gets "a" and
    // that of a.test gets "b". The expected order thus follows the identity field and not the name
    // inside the certificate.
    KXSSLCertificate smallIdentity(b.x509());
    smallIdentity.identity = "a";
    KXSSLCertificate largeIdentity(a.x509());
    largeIdentity.identity = "b";
    EXPECT_TRUE(smallIdentity < largeIdentity);
    EXPECT_FALSE(largeIdentity < smallIdentity);
    KXSSLCertificate prefix = largeIdentity;
    prefix.identity = "";
    EXPECT_TRUE(prefix < largeIdentity) << "the shorter text with a common prefix is smaller";
}

// Gives each test a fresh folder and two known certificates. Members are initialised in the order
// of their declaration, and a and b are built from alpha and beta, so they must stay below them.
class TrustedFileTest : public ::testing::Test {
protected:
    std::string file(const std::string& name = "trusted.pem") const { return (dir.path() / name).string(); }

    TempDir dir;
    const TestCertificate alpha{forHost("alpha.test", 1)};
    const TestCertificate beta{forHost("beta.test", 2)};
    const KXSSLCertificate a{alpha.x509()};
    const KXSSLCertificate b{beta.x509()};
};

TEST_F(TrustedFileTest, WritesHostsInByteOrderEachFollowedByAnEmptyLine) {
    // Z is 0x5A and z is 0x7A, so Zeta.test comes first although it is listed second. The host
    // with an empty certificate leaves no trace in the file. pem() already ends in a line feed, so
    // the extra one in the expected text makes the empty line.
    const Map map = {{"zeta.test", b}, {"Zeta.test", a}, {"empty.test", KXSSLCertificate()}};
    ASSERT_TRUE(KXSSLCertificate::writeX509DomainCertFile(file(), map));
    EXPECT_EQ(readAll(file()), "Zeta.test\n" + alpha.pem() + "\nzeta.test\n" + beta.pem() + "\n");
}

TEST_F(TrustedFileTest, OnlyEmptyCertificatesGiveAnEmptyFile) {
    // With nothing to store the write still succeeds and leaves a file of no bytes, not a missing
    // one.
    ASSERT_TRUE(KXSSLCertificate::writeX509DomainCertFile(file(), {{"h", KXSSLCertificate()}}));
    EXPECT_TRUE(std::filesystem::exists(file()));
    EXPECT_EQ(readAll(file()), "");
}

TEST_F(TrustedFileTest, WritingIntoAMissingFolderFailsAndCreatesNothing) {
    // The parent folder does not exist, and the writer must not create it.
    const std::string path = (dir.path() / "missing" / "trusted.pem").string();
    EXPECT_FALSE(KXSSLCertificate::writeX509DomainCertFile(path, {{"h", a}}));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "missing"));
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST_F(TrustedFileTest, AFailedWriteLeavesTheOldFileWhole) {
    ASSERT_TRUE(KXSSLCertificate::writeX509DomainCertFile(file(), {{"old.test", a}}));
    const std::string before = readAll(file());
    // The temporary is created, then the first write past the limit fails.
    const int status = brindle::test::inChild([&] {
        // The limit is set inside the child so that it does not bind the test process. The child
        // answers 0 when the write reports its failure, which makes 0 the wanted status.
        brindle::test::limitFileSize(64);
        return KXSSLCertificate::writeX509DomainCertFile(file(), {{"new.test", b}, {"other.test", a}}) ? 1 : 0;
    });
    EXPECT_EQ(status, 0) << "the write must report the failure";
    EXPECT_EQ(readAll(file()), before);
    // The one entry expected is trusted.pem itself.
    size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path()))
        ++entries;
    EXPECT_EQ(entries, 1u) << "no temporary is left behind";
}

TEST_F(TrustedFileTest, AHostTheReaderWouldTakeForABlockIsNeverWritten) {
    ASSERT_TRUE(KXSSLCertificate::writeX509DomainCertFile(file(), {{"old.test", a}}));
    const std::string before = readAll(file());
    // A host equal to a marker line would be read back as the start or end of a block. The call
    // must return false and leave the file's bytes alone, even though the map also holds a good
    // entry.
    for (const std::string host : {"-----BEGIN CERTIFICATE-----", "-----END CERTIFICATE-----"}) {
        SCOPED_TRACE(host);
        EXPECT_FALSE(KXSSLCertificate::isStorableHost(host));
        EXPECT_FALSE(KXSSLCertificate::writeX509DomainCertFile(file(), {{"old.test", a}, {host, b}}));
        EXPECT_EQ(readAll(file()), before);
    }
    Map read;
    EXPECT_TRUE(KXSSLCertificate::readX509DomainCertFile(file(), read));
    EXPECT_EQ(read.size(), 1u);
}

// The temporaries of trusted.pem in the folder, by name.
std::vector<std::string> temporariesIn(const std::filesystem::path& folder) {
    // The prefix alone decides, so look-alikes such as .trusted.pem.notes are returned too; the
    // test below relies on this to see that they survive.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(".trusted.pem.", 0) == 0)
            names.push_back(name);
    }
    // A directory iterator gives no fixed order, so the names are sorted to be comparable as a
    // list.
    std::sort(names.begin(), names.end());
    return names;
}

// A writer killed mid-write leaves its temporary; the next write removes it, but never the
// temporary of a writer still at work, nor a file that only looks alike.
TEST_F(TrustedFileTest, TheNextWriteRemovesTemporariesOfKilledWriters) {
    for (int killed = 0; killed < 2; ++killed) {
        // SIGKILL ends the child without running destructors, so the writer cannot clear up its
        // temporary. A status of 1 means the writer could not open or write, and 2 that raise
        // returned.
        const int status = brindle::test::inChild([&] {
            rv::fs::RVAtomicFileWriter writer{rv::fs::RVPath(file())};
            if (!writer.isOpen() || !writer.write("host\n-----BEGIN", 16))
                return 1;
            ::raise(SIGKILL);
            return 2;
        });
        ASSERT_EQ(status, -1) << "the writer was not killed";
    }
    // Both are still there: opening the second writer did not remove the temporary of the first.
    ASSERT_EQ(temporariesIn(dir.path()).size(), 2u);
    // Three names that must survive: one without the .tmp ending, one with more text after .tmp,
    // and one that belongs to another target file.
    writeText(dir.path() / ".trusted.pem.notes", "kept");
    writeText(dir.path() / ".trusted.pem.abc.tmp.old", "kept");
    writeText(dir.path() / ".other.pem.abc.tmp", "kept");
    // Stays open across the next write, so that its temporary belongs to a writer still at work.
    rv::fs::RVAtomicFileWriter live{rv::fs::RVPath(file())};
    ASSERT_TRUE(live.isOpen());
    const std::string liveName = std::filesystem::path(live.temporaryPath()).filename().string();

    ASSERT_TRUE(KXSSLCertificate::writeX509DomainCertFile(file(), {{"alpha.test", a}}));
    std::vector<std::string> kept = {".trusted.pem.abc.tmp.old", liveName, ".trusted.pem.notes"};
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(temporariesIn(dir.path()), kept);
    // temporariesIn does not list this name, as it lacks the prefix, so it needs a check of its
    // own.
    EXPECT_TRUE(std::filesystem::exists(dir.path() / ".other.pem.abc.tmp"));

    // The live writer commits last, so its text replaces the certificates written just before.
    ASSERT_TRUE(live.write("later", 5));
    EXPECT_TRUE(live.commit()) << "the live writer's temporary was taken from it";
    EXPECT_EQ(readAll(file()), "later");
}

TEST_F(TrustedFileTest, ReadsBackWhatWasWritten) {
    const TestCertificate ca([] {
        TestCertificate::Options o = forHost("Round Trip CA");
        o.isCA = true;
        return o;
    }());
    // Made with a CA, so the round trip also covers a certificate issued by another one.
    const TestCertificate issued(forHost("issued.test", 3), ca);
    const Map written = {{"alpha.test", a}, {"beta.test", b}, {"issued.test", KXSSLCertificate(issued.x509())}};
    ASSERT_TRUE(KXSSLCertificate::writeX509DomainCertFile(file(), written));
    Map read;
    ASSERT_TRUE(KXSSLCertificate::readX509DomainCertFile(file(), read));
    ASSERT_EQ(read.size(), written.size());
    for (const auto& [host, certificate] : written) {
        SCOPED_TRACE(host);
        ASSERT_EQ(read.count(host), 1u);
        expectSameFields(read.at(host), certificate);
    }
}

TEST_F(TrustedFileTest, AMissingFileDoesNotRead) {
    Map read;
    EXPECT_FALSE(KXSSLCertificate::readX509DomainCertFile(file("absent.pem"), read));
    EXPECT_TRUE(read.empty());
}

// One text for the reader, with what it must return and what it must store. The two are
// independent: after a false result the entries read before the error stay in the map, so expected
// may be filled beside false.
struct ReaderCase {
    const char* name;
    // "{A}" and "{B}" stand for the PEM texts of the two certificates.
    std::string text;
    bool result;
    // Host to certificate letter.
    std::map<std::string, char> expected;
};

class TrustedFileReaderTest : public TrustedFileTest, public ::testing::WithParamInterface<ReaderCase> {};

// Replaces the marks in one pass, so inserted PEM text is not searched again. {A/2} gives the
// first half of A's PEM text, a block cut off before its END line. Each branch skips one character
// less than its mark has, because the loop adds the last step: {A/2} has five, so i grows by 4 and
// then by 1.
std::string expand(const std::string& text, const std::string& pemA, const std::string& pemB) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text.compare(i, 3, "{A}") == 0) {
            out += pemA;
            i += 2;
        } else if (text.compare(i, 3, "{B}") == 0) {
            out += pemB;
            i += 2;
        } else if (text.compare(i, 5, "{A/2}") == 0) {
            out += pemA.substr(0, pemA.size() / 2);
            i += 4;
        } else {
            out += text[i];
        }
    }
    return out;
}

TEST_P(TrustedFileReaderTest, ReadsAsTheFormatSays) {
    const ReaderCase& c = GetParam();
    std::string text = expand(c.text, alpha.pem(), beta.pem());
    // The case name switches the line endings, so renaming such a case changes what it tests. The
    // marks are expanded first so that the lines inside the PEM texts are converted as well.
    if (std::string(c.name).find("CarriageReturn") != std::string::npos)
        text = crlf(text);
    writeText(file(), text);
    Map read;
    EXPECT_EQ(KXSSLCertificate::readX509DomainCertFile(file(), read), c.result);
    ASSERT_EQ(read.size(), c.expected.size());
    for (const auto& [host, letter] : c.expected) {
        SCOPED_TRACE(host);
        ASSERT_EQ(read.count(host), 1u);
        EXPECT_EQ(read.at(host), letter == 'A' ? a : b);
    }
}

const char* const kBadBody = "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n";

// The last plain line before a block is its host. In "a.test", an empty line, then {A}, the empty
// line replaces a.test, and the block is dropped for want of a host. A marker in the wrong place
// ends the reading with false, so b.test behind it is lost while a.test stays. A bad body or a
// text that ends inside a block costs only that block, and the result is still true.
INSTANTIATE_TEST_SUITE_P(
    Texts, TrustedFileReaderTest,
    ::testing::Values(ReaderCase{"EmptyFile", "", true, {}},
                      ReaderCase{"TwoEntries", "a.test\n{A}\nb.test\n{B}\n", true, {{"a.test", 'A'}, {"b.test", 'B'}}},
                      ReaderCase{"EmptyLineBecomesTheHost", "a.test\n\n{A}\n", true, {}},
                      ReaderCase{"SecondPlainLineWins", "first\nsecond\n{A}", true, {{"second", 'A'}}},
                      ReaderCase{"LastBlockOfAHostWins", "h\n{A}\nh\n{B}\n", true, {{"h", 'B'}}},
                      ReaderCase{"BeginInsideABlock",
                                 "a.test\n{A}\nb.test\n-----BEGIN CERTIFICATE-----\n-----BEGIN CERTIFICATE-----\n{B}",
                                 false,
                                 {{"a.test", 'A'}}},
                      ReaderCase{"EndOutsideABlock", "a.test\n{A}\n-----END CERTIFICATE-----\nb.test\n{B}", false,
                                 {{"a.test", 'A'}}},
                      ReaderCase{"EndsInsideABlock", "a.test\n{A}\nb.test\n{A/2}", true, {{"a.test", 'A'}}},
                      ReaderCase{"BlockWithoutHostIsDropped", "{A}\nb.test\n{B}", true, {{"b.test", 'B'}}},
                      ReaderCase{"InvalidBodyIsSkipped", std::string("a.test\n") + kBadBody + "b.test\n{B}", true,
                                 {{"b.test", 'B'}}},
                      ReaderCase{"CarriageReturnBeforeEveryLineFeed", "a.test\n{A}\nb.test\n{B}\n", true,
                                 {{"a.test", 'A'}, {"b.test", 'B'}}}),
    [](const ::testing::TestParamInfo<ReaderCase>& info) { return std::string(info.param.name); });

class BundleTest : public ::testing::Test {
protected:
    TempDir dir;
};

TEST_F(BundleTest, ReadsEveryCertificateUpToADamagedBlock) {
    std::vector<std::unique_ptr<TestCertificate>> made;
    std::string text = "# a comment line before the first block\n";
    for (long i = 0; i < 10; ++i) {
        made.push_back(std::make_unique<TestCertificate>(forHost("ca" + std::to_string(i) + ".test", i + 1)));
        text += made.back()->pem();
        if (i == 4)
            text += made.back()->keyPem();  // a block of another kind is skipped
    }
    // A good certificate placed behind a damaged block. It must be absent from the result, since
    // reading stops at the damage, yet the call returns true with the ten certificates before it.
    const TestCertificate after(forHost("after.test"));
    text += "-----BEGIN CERTIFICATE-----\n!!!!\n-----END CERTIFICATE-----\n" + after.pem();
    const std::string path = (dir.path() / "bundle.crt").string();
    writeText(path, text);

    std::vector<KXSSLCertificate> read;
    ASSERT_TRUE(KXSSLCertificate::readX509CertFile(path, read));
    ASSERT_EQ(read.size(), 10u);
    for (size_t i = 0; i < read.size(); ++i)
        EXPECT_EQ(read[i], KXSSLCertificate(made[i]->x509())) << i;
}

TEST_F(BundleTest, AMissingBundleDoesNotRead) {
    std::vector<KXSSLCertificate> read;
    EXPECT_FALSE(KXSSLCertificate::readX509CertFile((dir.path() / "none.crt").string(), read));
    EXPECT_TRUE(read.empty());
}

}  // namespace
