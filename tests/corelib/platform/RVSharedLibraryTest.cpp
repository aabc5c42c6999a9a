/*
 * Checks the file names under which a shared library is looked up, and how it is loaded, resolved
 * from and unloaded. The name tests compare whole candidate lists, where order matters because the
 * first name that loads wins. The loading tests use real system libraries through a small
 * subclass, so they expect Linux file names.
 */
#include "corelib/platform/RVSharedLibrary.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "corelib/crypto/internal/RVLibSecretKeyring.h"

namespace {

// Adds no condition of its own: the library counts as enabled exactly while it is loaded.
class TestLibrary : public rv::RVSharedLibrary {
public:
    TestLibrary(std::string base, std::string version) : RVSharedLibrary(std::move(base), std::move(version)) {}
    bool isEnabled() const override { return isLoaded(); }
};

TEST(RVSharedLibraryTest, SuffixesAndPrefixes) {
    EXPECT_EQ(rv::sysPrefixes(), std::vector<std::string>{"lib"});
    EXPECT_EQ(rv::sysSuffixes(""), std::vector<std::string>{".so"});
    EXPECT_EQ(rv::sysSuffixes("0"), std::vector<std::string>{".so.0"});
}

TEST(RVSharedLibraryTest, KeyringTriesTheRuntimeNameFirst) {
    // Two stems, with and without "lib", times three endings (versioned, plain .so, none) give six
    // names. All forms of the first stem come before the second.
    const std::vector<std::string> expected = {"libsecret-1.so.0", "libsecret-1.so", "libsecret-1",
                                               "secret-1.so.0",    "secret-1.so",    "secret-1"};
    EXPECT_EQ(rv::crypto::internal::RVLibSecretKeyring::instance().candidateNames(), expected);
}

TEST(RVSharedLibraryTest, KeyringLoadsTheFileTheRuntimePackageShips) {
    auto& keyring = rv::crypto::internal::RVLibSecretKeyring::instance();
    if (!keyring.isLoaded())
        GTEST_SKIP() << "libsecret-1-0 is not installed";
    EXPECT_EQ(keyring.loadedName(), "libsecret-1.so.0");
    EXPECT_TRUE(keyring.isEnabled());
}

// Debian ships libutil only as libutil.so.1: it loads only because the versioned name is tried.
TEST(RVSharedLibraryTest, LibraryWithOnlyAVersionedFileLoads) {
    TestLibrary library("util", "1");
    ASSERT_TRUE(library.load());
    EXPECT_EQ(library.loadedName(), "libutil.so.1");
    EXPECT_TRUE(library.unload());
    EXPECT_FALSE(library.isLoaded());
    // Unloading also clears the name, so loadedName() does not keep reporting a library that is
    // gone.
    EXPECT_EQ(library.loadedName(), "");
}

TEST(RVSharedLibraryTest, ResolveLoadsOnFirstUse) {
    TestLibrary library("c", "6");
    EXPECT_FALSE(library.isLoaded());
    // No load() comes before this: resolve() loads the library itself when no handle is held.
    EXPECT_NE(library.resolve("strlen"), nullptr);
    EXPECT_TRUE(library.isLoaded());
    EXPECT_EQ(library.resolve("brindle_no_such_symbol"), nullptr);
    // Loading again releases the held handle first.
    EXPECT_TRUE(library.load());
    EXPECT_TRUE(library.isLoaded());
}

TEST(RVSharedLibraryTest, MissingLibraryFailsQuietly) {
    TestLibrary library("brindle-no-such-library", "3");
    EXPECT_FALSE(library.load());
    EXPECT_FALSE(library.isLoaded());
    EXPECT_EQ(library.resolve("anything"), nullptr);
    // With no handle held there is nothing to release, and that counts as success.
    EXPECT_TRUE(library.unload());
}

}  // namespace
