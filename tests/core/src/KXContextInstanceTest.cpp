#include "core/src/KXContextInstance.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "corelib/RVException.h"
#include "tests/corelib/db/DbTestSupport.h"

namespace kx {
namespace {

using rv::fs::RVPath;

class KXContextInstanceTest : public rv::db::test::DbTest {};

TEST_F(KXContextInstanceTest, OwnsJournalAndIgnoreListOfItsFolder) {
    rv::RVAutoPtr<KXContextInstance> context(new KXContextInstance(RVPath(dir.str())));
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "filecache.db"));
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "kxmetadata.db"));
    EXPECT_EQ(context->getWritablePath(), RVPath(dir.str()));
    ASSERT_NE(context->files(), nullptr);
    EXPECT_EQ(context->files(), context->files());
    EXPECT_EQ(context->files()->useCount(), 1);
    EXPECT_EQ(context->getBlacklist(), context->getBlacklist());
}

TEST_F(KXContextInstanceTest, FixedPatternsAreIgnored) {
    rv::RVAutoPtr<KXContextInstance> context(new KXContextInstance(RVPath(dir.str())));
    const auto blacklist = context->getBlacklist();
    for (const char* blocked : {".kestrix.cache/part", "x/desktop.ini", "x/Icon\r", ".kestrix", "y/.DS_Store"})
        EXPECT_TRUE(blacklist->isBlocked(RVPath(blocked), "__self__")) << blocked;
    for (const char* kept : {"Icon", "x/.kestrix.cache/part", "notes.txt"})
        EXPECT_FALSE(blacklist->isBlocked(RVPath(kept), "__self__")) << kept;
    EXPECT_TRUE(blacklist->patterns().empty()) << "fixed patterns are not stored";
}

TEST_F(KXContextInstanceTest, UnopenableFolderThrows) {
    EXPECT_THROW(KXContextInstance{RVPath(dir.str() + "missing/")}, rv::RVException);
}

}  // namespace
}  // namespace kx
