/*
 * Drives the certificate store through files in a temporary folder: bundles it may read system
 * certificates from, and one text file in which it keeps the certificates trusted per host.
 * createInstance replaces the store shared by the whole process, and the static calls then act on
 * that store. It outlives a single test, so each test on the fixture creates its own before using
 * them. Creating it again with the same file stands for a restart, which shows what really reached
 * the disk. The last test needs the opposite, a process in which no store exists yet.
 */
#include "webdav/KXSSLCertificateStore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/Files.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestCertificate.h"

namespace {

using brindle::test::readAll;
using brindle::test::TempDir;
using brindle::test::TestCertificate;
using brindle::test::writeText;

TestCertificate::Options forHost(const std::string& host, long serial) {
    TestCertificate::Options options;
    options.host = host;
    options.serial = serial;
    return options;
}

// Built anew for every test, so each one starts with an empty folder and freshly made
// certificates. The path helpers only compose names; a file exists only once a test or the store
// writes it.
class KXSSLCertificateStoreTest : public ::testing::Test {
protected:
    std::string path(const std::string& name) const { return (dir.path() / name).string(); }
    // The order is the search order, which the tests below depend on.
    std::vector<std::string> fourBundles() const {
        return {path("first.crt"), path("second.crt"), path("third.crt"), path("fourth.crt")};
    }
    std::string trusted() const { return path("trusted.pem"); }

    TempDir dir;
    const TestCertificate one{forHost("one.test", 1)};
    const TestCertificate two{forHost("two.test", 2)};
    const TestCertificate three{forHost("three.test", 3)};
    const TestCertificate four{forHost("four.test", 4)};
};

// The first file exists but holds no certificate, so the search goes on to the second and ends
// there. The set ignores the order of the result, and the separate size check would reveal a
// duplicate that the set hides.
TEST_F(KXSSLCertificateStoreTest, TakesTheFirstBundleThatYieldsACertificate) {
    writeText(path("first.crt"), "no certificate in here\n");
    writeText(path("second.crt"), one.pem() + two.pem() + three.pem());
    writeText(path("third.crt"), four.pem());
    writeText(path("fourth.crt"), four.pem());
    KXSSLCertificateStore::createInstance("", fourBundles());
    const std::vector<KXSSLCertificate> system = KXSSLCertificateStore::getSystemCertificates();
    const std::set<KXSSLCertificate> expected = {KXSSLCertificate(one.x509()), KXSSLCertificate(two.x509()),
                                                 KXSSLCertificate(three.x509())};
    EXPECT_EQ(std::set<KXSSLCertificate>(system.begin(), system.end()), expected);
    EXPECT_EQ(system.size(), 3u) << "the third and fourth bundles are not read";
}

TEST_F(KXSSLCertificateStoreTest, WithoutABundleTheSystemListIsEmpty) {
    // A store of its own, apart from the shared one, to see the return value of the load itself.
    KXSSLCertificateStore store("", fourBundles());
    EXPECT_FALSE(store.loadSystemCertificates());
    KXSSLCertificateStore::createInstance("", fourBundles());
    EXPECT_TRUE(KXSSLCertificateStore::getSystemCertificates().empty());
}

TEST_F(KXSSLCertificateStoreTest, ACertificateListedTwiceIsKeptOnce) {
    // The first two bundles do not exist, so the search gets as far as the third. Its three blocks
    // hold two different certificates.
    writeText(path("third.crt"), one.pem() + two.pem() + one.pem());
    KXSSLCertificateStore::createInstance("", fourBundles());
    EXPECT_EQ(KXSSLCertificateStore::getSystemCertificates().size(), 2u);
}

TEST_F(KXSSLCertificateStoreTest, ReadsTheTrustedFileOrNothingOfIt) {
    // An entry is the host on its own line, the PEM text and a line break. Reading does not depend
    // on the hosts being sorted.
    writeText(trusted(), "b.test\n" + two.pem() + "\na.test\n" + one.pem() + "\n");
    KXSSLCertificateStore::createInstance(trusted(), fourBundles());
    const auto users = KXSSLCertificateStore::getUserCertificates();
    ASSERT_EQ(users.size(), 2u);
    EXPECT_EQ(users.at("a.test"), KXSSLCertificate(one.x509()));
    EXPECT_EQ(users.at("b.test"), KXSSLCertificate(two.x509()));

    // The entry for a.test is complete, yet the stray end marker after it discards that one too.
    // The hosts read by the previous store do not carry over either.
    writeText(trusted(), "a.test\n" + one.pem() + "\n-----END CERTIFICATE-----\n");
    KXSSLCertificateStore::createInstance(trusted(), fourBundles());
    EXPECT_TRUE(KXSSLCertificateStore::getUserCertificates().empty()) << "a structure error keeps no entry";
}

TEST_F(KXSSLCertificateStoreTest, AddingWritesTheFileInHostOrderAndReplacesAHostsCertificate) {
    KXSSLCertificateStore::createInstance(trusted(), fourBundles());
    ASSERT_FALSE(std::filesystem::exists(trusted()));
    EXPECT_TRUE(kx::ssl::addUserCertificate("zz.test", KXSSLCertificate(one.x509())));
    EXPECT_TRUE(kx::ssl::addUserCertificate("aa.test", KXSSLCertificate(two.x509())));
    EXPECT_EQ(readAll(trusted()), "aa.test\n" + two.pem() + "\nzz.test\n" + one.pem() + "\n");

    EXPECT_TRUE(KXSSLCertificateStore::addUserCertificate("zz.test", KXSSLCertificate(three.x509())));
    EXPECT_EQ(readAll(trusted()), "aa.test\n" + two.pem() + "\nzz.test\n" + three.pem() + "\n");
    EXPECT_EQ(KXSSLCertificateStore::getUserCertificates().at("zz.test"), KXSSLCertificate(three.x509()));

    // A new start reads what was stored.
    KXSSLCertificateStore::createInstance(trusted(), fourBundles());
    EXPECT_TRUE(KXSSLCertificateStore::isUserCertificateTrusted("zz.test", KXSSLCertificate(three.x509())));
}

TEST_F(KXSSLCertificateStoreTest, TrustBelongsToTheHost) {
    KXSSLCertificateStore::createInstance(trusted(), fourBundles());
    const KXSSLCertificate first(one.x509());
    const KXSSLCertificate second(two.x509());
    ASSERT_TRUE(kx::ssl::addUserCertificate("one.test", first));
    ASSERT_TRUE(kx::ssl::addUserCertificate("two.test", second));
    EXPECT_TRUE(KXSSLCertificateStore::isUserCertificateTrusted("one.test", first));
    EXPECT_FALSE(KXSSLCertificateStore::isUserCertificateTrusted("two.test", first)) << "another host's certificate";
    EXPECT_FALSE(KXSSLCertificateStore::isUserCertificateTrusted("never.test", first));
    EXPECT_FALSE(KXSSLCertificateStore::isUserCertificateTrusted("ONE.test", first)) << "hosts are taken as given";
    // An empty certificate is not trusted even for a host that has an entry.
    EXPECT_FALSE(KXSSLCertificateStore::isUserCertificateTrusted("one.test", KXSSLCertificate()));
}

TEST_F(KXSSLCertificateStoreTest, UnstorableHostsAreRefused) {
    KXSSLCertificateStore::createInstance(trusted(), fourBundles());
    const KXSSLCertificate first(one.x509());
    EXPECT_FALSE(kx::ssl::addUserCertificate("", first));
    // The host takes one line of the file, so a line break inside it would make the rest read as
    // further lines, here a whole certificate block.
    EXPECT_FALSE(kx::ssl::addUserCertificate("evil\n" + one.pem(), first));
    EXPECT_FALSE(kx::ssl::addUserCertificate("one.test", KXSSLCertificate()));
    // A refused entry is not kept in memory either, unlike one whose write fails.
    EXPECT_TRUE(KXSSLCertificateStore::getUserCertificates().empty());
    EXPECT_FALSE(std::filesystem::exists(trusted()));
}

struct HostCase {
    const char* name;
    std::string host;
};

// Found by googletest through the argument's namespace. It puts the short name into messages,
// where the host itself could bring line breaks.
void PrintTo(const HostCase& c, std::ostream* out) { *out << c.name; }

// WithParamInterface adds just the parameter. TestWithParam would bring a second ::testing::Test
// base beside the one from the fixture.
class KXSSLCertificateStoreHostTest : public KXSSLCertificateStoreTest,
                                      public ::testing::WithParamInterface<HostCase> {};

// A refused host changes nothing, and what was trusted before still reads at the next start.
TEST_P(KXSSLCertificateStoreHostTest, AHostTheFileCannotHoldIsRefusedAndTheFileStaysReadable) {
    KXSSLCertificateStore::createInstance(trusted(), fourBundles());
    const KXSSLCertificate first(one.x509());
    const KXSSLCertificate second(two.x509());
    ASSERT_TRUE(kx::ssl::addUserCertificate("one.test", first));
    const std::string before = readAll(trusted());

    EXPECT_FALSE(kx::ssl::addUserCertificate(GetParam().host, second));
    EXPECT_EQ(KXSSLCertificateStore::getUserCertificates().count(GetParam().host), 0u);
    EXPECT_EQ(readAll(trusted()), before);

    // Reads the file back from disk, so the entry found next cannot come from the earlier store's
    // memory.
    KXSSLCertificateStore::createInstance(trusted(), fourBundles());
    EXPECT_TRUE(KXSSLCertificateStore::isUserCertificateTrusted("one.test", first));
    EXPECT_TRUE(kx::ssl::addUserCertificate("two.test", second)) << "the store still writes";
}

// Marker lines are refused by their beginning: "-----BEGINevil.test" is no complete marker but is
// turned down like one, because host lines and PEM markers share the same file.
INSTANTIATE_TEST_SUITE_P(
    Hosts, KXSSLCertificateStoreHostTest,
    ::testing::Values(HostCase{"Empty", ""}, HostCase{"LineBreak", "evil.test\nother.test"},
                      HostCase{"CarriageReturn", "evil.test\r"}, HostCase{"Tab", "evil\t.test"},
                      HostCase{"BeginMarker", "-----BEGIN CERTIFICATE-----"},
                      HostCase{"EndMarker", "-----END CERTIFICATE-----"},
                      HostCase{"BeginMarkerPrefix", "-----BEGINevil.test"},
                      HostCase{"EndMarkerPrefix", "-----END"}),
    [](const ::testing::TestParamInfo<HostCase>& info) { return std::string(info.param.name); });

// The result of an add tells whether the entry was stored on disk, not whether it is trusted. With
// an empty path it is false although the host is trusted from then on.
TEST_F(KXSSLCertificateStoreTest, AStoreWithoutAFileTrustsInMemoryOnly) {
    KXSSLCertificateStore::createInstance("", fourBundles());
    EXPECT_FALSE(kx::ssl::addUserCertificate("one.test", KXSSLCertificate(one.x509()))) << "nothing was stored";
    EXPECT_TRUE(KXSSLCertificateStore::isUserCertificateTrusted("one.test", KXSSLCertificate(one.x509())));
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// The folder is missing, so the write fails, but the entry stays in memory for as long as this
// store lives.
TEST_F(KXSSLCertificateStoreTest, AFailedWriteStillTrustsForThisRun) {
    const std::string inMissingFolder = path("missing/trusted.pem");
    KXSSLCertificateStore::createInstance(inMissingFolder, fourBundles());
    EXPECT_FALSE(kx::ssl::addUserCertificate("one.test", KXSSLCertificate(one.x509())));
    EXPECT_TRUE(KXSSLCertificateStore::isUserCertificateTrusted("one.test", KXSSLCertificate(one.x509())));
}

// Relies on running first in its process, as ctest runs every case: no store exists yet.
TEST(KXSSLCertificateStoreInstanceTest, ManyThreadsAskingFirstMakeOneStore) {
    constexpr size_t kThreads = 8;
    // Each thread writes only its own slot, and the slots are read after all joins, so the vector
    // needs no lock.
    std::vector<std::shared_ptr<KXSSLCertificateStore>> seen(kThreads);
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (size_t i = 0; i < kThreads; ++i)
        threads.emplace_back([&seen, &go, i] {
            // Holds every thread back until all have been started, so that their first calls meet
            // as closely as possible.
            while (!go.load())
                std::this_thread::yield();
            seen[i] = KXSSLCertificateStore::getInstance();
        });
    go = true;
    for (std::thread& thread : threads)
        thread.join();
    for (size_t i = 0; i < kThreads; ++i) {
        // Checked first, since null pointers all round would also compare equal.
        ASSERT_NE(seen[i], nullptr);
        EXPECT_EQ(seen[i], seen[0]) << i;
    }
    EXPECT_EQ(KXSSLCertificateStore::getInstance(), seen[0]);
}

}  // namespace
