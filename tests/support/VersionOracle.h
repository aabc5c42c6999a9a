// The no-data-loss judge of the sync suites: a model of every version a user wrote on either side
// (the starting set included), and the checks a settled pair of trees must pass. The engine's
// oracle rows (tests/core) and the end-to-end rows (tests/e2e) both judge by it, so a rule is
// decided once. Trees are snapshots: path -> content, a folder its path with a trailing "/" and an
// empty content. Not thread-safe: one test thread writes the model and checks.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>

namespace brindle::test {

enum class SyncSide { Local, Server };

using TreeSnapshot = std::map<std::string, std::string>;

class VersionOracle {
public:
    // ---- what a user did on one side ----

    void wrote(SyncSide side, const std::string& path, const std::string& content) {
        model[side][path] = content;
        if (path.empty() || path.back() != '/')
            written.insert(content);
    }
    void removed(SyncSide side, const std::string& path) {
        forget(side, path);
        deleted[side].insert(path);
    }
    // A file or a folder with all below it.
    void renamed(SyncSide side, const std::string& from, const std::string& to) {
        TreeSnapshot moved;
        for (const auto& [path, content] : model[side])
            if (below(path, from))
                moved[to + path.substr(from.size())] = content;
        removed(side, from);
        for (const auto& [path, content] : moved)
            model[side][path] = content;
    }
    // A version that reached a side without a user writing it there as such (a server that adds a
    // default folder, a file a row puts in place by other means): allowed to be found.
    void allow(const std::string& content) { written.insert(content); }

    // The first sync settled: the model starts from what both sides hold, which is the synced
    // version of every path.
    void startFrom(const TreeSnapshot& local, const TreeSnapshot& server) {
        baseline = local;
        model[SyncSide::Local] = local;
        model[SyncSide::Server] = server;
        deleted.clear();
    }

    // ---- the checks ----

    // Versions that must not be lost: every version a side changed to, and a synced version that
    // neither side changed. One side's change (an edit or a delete) lets the other side's unchanged
    // copy go.
    std::set<std::string> requiredVersions() const {
        std::set<std::string> required;
        for (SyncSide side : {SyncSide::Local, SyncSide::Server}) {
            const SyncSide other = side == SyncSide::Local ? SyncSide::Server : SyncSide::Local;
            for (const auto& [path, content] : entries(side)) {
                if (content.empty())
                    continue;
                const auto synced = baseline.find(path);
                const bool unchanged = synced != baseline.end() && synced->second == content;
                if (unchanged && changedOn(other, path))
                    continue;
                required.insert(content);
            }
        }
        return required;
    }

    // Every version that must survive is on one side or the other; every file holds exactly a
    // version someone wrote (nothing partial, nothing from elsewhere); both sides hold the same
    // tree but for `mayDiffer` (paths, and everything below a folder path, allowed on one side only
    // or with another content). `context` is added to every failure.
    void check(const TreeSnapshot& local, const TreeSnapshot& remote, const std::set<std::string>& mayDiffer,
               const std::string& context = std::string()) const {
        const std::string where = describe(local, remote) + context;
        std::multiset<std::string> found;
        for (const TreeSnapshot* tree : {&local, &remote})
            for (const auto& [path, content] : *tree) {
                if (isFolder(path))
                    continue;
                if (!content.empty())
                    found.insert(content);
                EXPECT_TRUE(written.count(content))
                    << path << " holds \"" << excerpt(content) << "\", which nobody wrote\n" << where;
            }
        for (const std::string& version : requiredVersions())
            EXPECT_TRUE(found.count(version)) << "lost version \"" << excerpt(version) << "\"\n" << where;

        for (const auto& [path, content] : local) {
            if (excused(path, mayDiffer))
                continue;
            const auto other = remote.find(path);
            EXPECT_TRUE(other != remote.end() && other->second == content)
                << path << " differs between the sides\n" << where;
        }
        for (const auto& [path, content] : remote) {
            if (!excused(path, mayDiffer)) {
                EXPECT_TRUE(local.count(path)) << path << " only on the server\n" << where;
            }
        }
    }

    static std::string describe(const TreeSnapshot& local, const TreeSnapshot& remote) {
        std::ostringstream text;
        text << "local:";
        for (const auto& [path, content] : local)
            text << " [" << path << "=" << excerpt(content) << "]";
        text << "\nserver:";
        for (const auto& [path, content] : remote)
            text << " [" << path << "=" << excerpt(content) << "]";
        return text.str();
    }

    static bool excused(const std::string& path, const std::set<std::string>& mayDiffer) {
        for (const std::string& prefix : mayDiffer)
            if (below(path, prefix))
                return true;
        return false;
    }

    const TreeSnapshot& entries(SyncSide side) const {
        static const TreeSnapshot none;
        const auto found = model.find(side);
        return found == model.end() ? none : found->second;
    }

private:
    static bool isFolder(const std::string& path) { return !path.empty() && path.back() == '/'; }
    // `path` is `prefix`, or lies below the folder `prefix`.
    static bool below(const std::string& path, const std::string& prefix) {
        return path == prefix || (isFolder(prefix) && path.rfind(prefix, 0) == 0);
    }
    static std::string excerpt(const std::string& content) {
        constexpr size_t kShown = 80;
        return content.size() <= kShown ? content : content.substr(0, kShown) + "...";
    }

    bool changedOn(SyncSide side, const std::string& path) const {
        if (deletedBelow(side, path))
            return true;
        const TreeSnapshot& sideEntries = entries(side);
        const auto found = sideEntries.find(path);
        const auto synced = baseline.find(path);
        return found == sideEntries.end() || synced == baseline.end() || found->second != synced->second;
    }
    bool deletedBelow(SyncSide side, const std::string& path) const {
        const auto found = deleted.find(side);
        if (found == deleted.end())
            return false;
        for (const std::string& gone : found->second)
            if (below(path, gone))
                return true;
        return false;
    }
    void forget(SyncSide side, const std::string& path) {
        TreeSnapshot& sideEntries = model[side];
        for (auto it = sideEntries.begin(); it != sideEntries.end();)
            it = below(it->first, path) ? sideEntries.erase(it) : std::next(it);
    }

    std::map<SyncSide, TreeSnapshot> model;
    TreeSnapshot baseline;
    std::map<SyncSide, std::set<std::string>> deleted;
    std::set<std::string> written;  // every file version any side was given
};

}  // namespace brindle::test
