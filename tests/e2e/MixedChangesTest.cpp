// Changes mixed on both sides in orders nobody wrote down: a fixed seed chooses each round's
// creates, edits, deletes, renames and moves of files and folders, on the local side, on the
// server, or on both at one path, applied while the runtime runs (one round while it is stopped).
// The sides meet every few rounds and the version oracle judges them; a failure prints the seed
// and every operation applied, so the case can be written down as a fixed row. Killed cases give
// the stopped round's changes (more of them, some files of megabytes) to a runtime of its own
// process, killed once or twice mid-work at times the seed draws, before the suite's runtime takes
// over; killed every round, every round goes so and the sides meet after each. Cases with server
// faults have the server fail a few requests of the sync data before each round. For a longer
// hunt, BRINDLE_MIXED_SEEDS="5-60" runs that range of seeds instead of the fixed ones, killed with
// BRINDLE_MIXED_KILLED set ("every round" for the second kind), with faults with
// BRINDLE_MIXED_FAULTS set.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/E2EFixture.h"
#include "tests/support/ChildProcess.h"

namespace brindle::test::e2e {
namespace {

constexpr char kRoot[] = "Documents/";
constexpr int kRounds = 10;
// Rounds applied one after the other before the sides must meet and the oracle looks.
constexpr int kRoundsPerMeeting = 2;
constexpr int kMaxOperationsPerRound = 6;
// Between two rounds the runtime gets no time, a moment or a little more, so the next round finds
// the last one's transfers not begun, under way or done.
const std::vector<std::chrono::milliseconds> kPauses = {std::chrono::milliseconds(0), std::chrono::milliseconds(50),
                                                        std::chrono::milliseconds(400)};
// A runtime killed in the middle of its work lives this long first, drawn from the seed: a moment
// into its login, or well into the transfers of the changes waiting for it.
constexpr int kMinLifeBeforeKillMs = 300;
constexpr int kMaxLifeBeforeKillMs = 2000;
// Folders below the default folder, at most this deep.
constexpr int kMaxFolderDepth = 3;

// Lower-case names, some with a blank or a "%": no two differ only in letter case, none can meet a
// " (Local Copy)" name or the default folder's.
const std::vector<std::string> kFileNames = {"a.txt", "b b.txt", "c%d.txt", "notes", "e.md",  "f g%h.txt",
                                             "k.txt", "plan 2", "q%r",      "s.txt", "tu.txt", "vw x.txt"};
const std::vector<std::string> kFolderNames = {"red", "blue green", "x%y", "old", "new one", "z"};

enum class Kills { None, OneRound, EveryRound };

struct SeedCase {
    std::string name;
    uint32_t seed;
    Kills kills = Kills::None;
    bool faults = false;
};

void PrintTo(const SeedCase& c, std::ostream* os) { *os << c.name << " (" << c.seed << ")"; }

bool isFolder(const std::string& path) { return !path.empty() && path.back() == '/'; }
std::string bare(const std::string& path) { return isFolder(path) ? path.substr(0, path.size() - 1) : path; }
std::string parentOf(const std::string& path) {
    const std::string name = bare(path);
    return name.substr(0, name.rfind('/') + 1);
}
int depthOf(const std::string& folder) {
    if (folder.size() <= sizeof(kRoot) - 1)
        return 0;
    int depth = 0;
    for (char c : bare(folder).substr(sizeof(kRoot) - 1))
        depth += c == '/';
    return depth + 1;
}
// One path is the other, or lies below it (a file "x" and a folder "x/" meet on disk too).
bool overlaps(const std::string& a, const std::string& b) {
    const std::string x = bare(a), y = bare(b);
    return x == y || x.rfind(y + "/", 0) == 0 || y.rfind(x + "/", 0) == 0;
}
SyncSide otherSide(SyncSide side) { return side == SyncSide::Local ? SyncSide::Server : SyncSide::Local; }
const char* sideName(SyncSide side) { return side == SyncSide::Local ? "local" : "server"; }

class MixedChangesTest : public E2ETest, public ::testing::WithParamInterface<SeedCase> {
protected:
    void TearDown() override {
        if (HasFailure())
            std::cout << report();
        E2ETest::TearDown();
    }

    // The starting tree on the server: three folders (one with a folder inside) and a dozen files.
    void startingTree() {
        const std::vector<std::string> files = {
            "Documents/a.txt",        "Documents/b b.txt",          "Documents/c%d.txt",
            "Documents/red/k.txt",    "Documents/red/notes",        "Documents/red/old/s.txt",
            "Documents/red/old/e.md", "Documents/blue green/q%r",   "Documents/blue green/plan 2",
            "Documents/x%y/tu.txt",   "Documents/x%y/f g%h.txt",    "Documents/x%y/vw x.txt"};
        for (const std::string& path : files)
            serverWrite(path, "start " + std::to_string(GetParam().seed) + " " + path);
    }

    // ---- the model of what each side holds, as the oracle was told ----

    std::vector<std::string> held(SyncSide side, bool folders) const {
        std::vector<std::string> out;
        for (const auto& [path, content] : versions.entries(side))
            if (path.rfind(kRoot, 0) == 0 && path != kRoot && isFolder(path) == folders)
                out.push_back(path);
        return out;
    }
    bool holds(SyncSide side, const std::string& path) const {
        const TreeSnapshot& entries = versions.entries(side);
        return entries.count(bare(path)) || entries.count(bare(path) + "/");
    }
    // Folders that may take a new entry on `side`.
    std::vector<std::string> parents(SyncSide side) const {
        std::vector<std::string> out = {kRoot};
        for (const std::string& folder : held(side, true))
            out.push_back(folder);
        return out;
    }
    // Since the sides last met, a change on the other side touched nothing at or around `path`: a
    // change here cannot be made over one that already arrived from there (the oracle would take a
    // version replaced as the user meant it for a lost one).
    bool untouchedByOther(SyncSide side, const std::string& path) const {
        if (offline)
            return true;
        for (const std::string& other : touched[static_cast<int>(otherSide(side))])
            if (overlaps(other, path))
                return false;
        return true;
    }
    bool usable(SyncSide side, const std::string& path) const {
        return untouchedByOther(side, path) && !pinned.count(path);
    }

    // One of `from`, or empty when there is none.
    std::string pick(const std::vector<std::string>& from) {
        if (from.empty())
            return std::string();
        return from[std::uniform_int_distribution<size_t>(0, from.size() - 1)(random)];
    }
    // A name in `folder` that neither side holds and that is free of the other side's changes.
    std::string newName(SyncSide side, const std::string& folder, bool asFolder) {
        std::vector<std::string> free;
        for (const std::string& name : asFolder ? kFolderNames : kFileNames) {
            const std::string path = folder + name + (asFolder ? "/" : "");
            if (!holds(SyncSide::Local, path) && !holds(SyncSide::Server, path) && usable(side, path) &&
                (!asFolder || depthOf(path) <= kMaxFolderDepth))
                free.push_back(path);
        }
        return pick(free);
    }
    std::string content(SyncSide side) {
        std::ostringstream text;
        text << "seed " << GetParam().seed << " round " << round << " op " << ++operation << " " << sideName(side);
        // Before a kill some files are large enough that the kill finds their transfer under way.
        if (killed && offline) {
            const size_t sizes[] = {0, 0, 300 * 1024, 2 * 1024 * 1024 + 7};
            const size_t size = sizes[std::uniform_int_distribution<size_t>(0, 3)(random)];
            std::string line = text.str() + "\n";
            std::string body = line;
            while (body.size() < size)
                body += line;
            return body;
        }
        return text.str();
    }

    // ---- the operations, through the fixture so the oracle hears of them; each is logged ----

    void write(SyncSide side, const std::string& path) {
        const std::string text = content(side);
        // A large text is its first line repeated: the report names the line and the size.
        const size_t lineEnd = text.find('\n');
        const std::string shown = lineEnd == std::string::npos ? text
                                                               : text.substr(0, lineEnd) + "\\n, repeated up to " +
                                                                     std::to_string(text.size()) + " bytes";
        log(side, "Write", path, shown);
        side == SyncSide::Local ? localWrite(path, text) : serverWrite(path, text);
        mark(side, path);
    }
    void mkdir(SyncSide side, const std::string& path) {
        log(side, "Mkdir", path);
        side == SyncSide::Local ? localMkdir(path) : serverMkdir(path);
        mark(side, path);
    }
    void remove(SyncSide side, const std::string& path) {
        log(side, "Remove", path);
        side == SyncSide::Local ? localRemove(path) : serverRemove(path);
        mark(side, path);
    }
    void rename(SyncSide side, const std::string& from, const std::string& to) {
        log(side, "Rename", from, to);
        side == SyncSide::Local ? localRename(from, to) : serverRename(from, to);
        mark(side, from);
        mark(side, to);
    }
    void mark(SyncSide side, const std::string& path) { touched[static_cast<int>(side)].insert(path); }
    void log(SyncSide side, const char* what, const std::string& a, const std::string& b = std::string()) {
        applied.push_back(std::string(side == SyncSide::Local ? "local" : "server") + what + "(\"" + a + "\"" +
                          (b.empty() ? "" : ", \"" + b + "\"") + ");");
    }

    // ---- one operation of a kind the seed chooses, on `target` when given ----

    // A change to the file or folder `target` on `side` (it holds it): for a file an edit, a delete
    // or a rename or move; for a folder a new file or folder inside, a rename or move, a delete.
    void changeAt(SyncSide side, const std::string& target) {
        const int kind = std::uniform_int_distribution<int>(0, 3)(random);
        if (!isFolder(target)) {
            if (kind <= 1)
                write(side, target);
            else if (kind == 2)
                remove(side, target);
            else {
                const std::string to = newName(side, pick(parents(side)), false);
                to.empty() ? write(side, target) : rename(side, target, to);
            }
            return;
        }
        if (kind == 0) {
            const std::string inside = newName(side, target, std::uniform_int_distribution<int>(0, 3)(random) == 0);
            if (!inside.empty())
                isFolder(inside) ? mkdir(side, inside) : write(side, inside);
        } else if (kind == 1 || kind == 2) {
            std::vector<std::string> into;
            for (const std::string& folder : parents(side))
                if (!overlaps(folder, target) || folder == parentOf(target))
                    into.push_back(folder);
            const std::string folder = pick(into);
            const std::string to = folder.empty() ? std::string() : newName(side, folder, true);
            if (!to.empty() && depthOf(to) + subtreeDepth(side, target) <= kMaxFolderDepth)
                rename(side, target, to);
        } else {
            remove(side, target);
        }
    }
    // How many folder levels lie below `folder` on `side`.
    int subtreeDepth(SyncSide side, const std::string& folder) const {
        int deepest = 0;
        for (const std::string& inner : held(side, true))
            if (inner.rfind(folder, 0) == 0)
                deepest = std::max(deepest, depthOf(inner) - depthOf(folder));
        return deepest;
    }

    // One operation on one side: a new file or folder, or a change to something it holds.
    void oneSide(SyncSide side) {
        if (std::uniform_int_distribution<int>(0, 3)(random) == 0) {
            std::vector<std::string> into;
            for (const std::string& folder : parents(side))
                if (usable(side, folder) || folder == kRoot)
                    into.push_back(folder);
            const bool asFolder = std::uniform_int_distribution<int>(0, 2)(random) == 0;
            const std::string path = newName(side, pick(into), asFolder);
            if (!path.empty())
                asFolder ? mkdir(side, path) : write(side, path);
            return;
        }
        std::vector<std::string> targets;
        for (bool folders : {false, true})
            for (const std::string& path : held(side, folders))
                if (usable(side, path))
                    targets.push_back(path);
        if (const std::string target = pick(targets); !target.empty())
            changeAt(side, target);
    }

    // Both sides at one path, the server first and the local side straight after, so neither
    // change can have reached the other side before both are made: both edit, delete, move or
    // fill one file or folder, or both make the same new file or folder.
    void bothSides() {
        if (std::uniform_int_distribution<int>(0, 3)(random) == 0) {
            std::vector<std::string> into;
            for (const std::string& folder : parents(SyncSide::Server))
                if (folder == kRoot || (holds(SyncSide::Local, folder) && usable(SyncSide::Server, folder) &&
                                        usable(SyncSide::Local, folder)))
                    into.push_back(folder);
            if (into.empty())
                return;
            const bool asFolder = std::uniform_int_distribution<int>(0, 2)(random) == 0;
            const std::string path = newName(SyncSide::Server, pick(into), asFolder);
            if (path.empty() || !usable(SyncSide::Local, path))
                return;
            for (SyncSide side : {SyncSide::Server, SyncSide::Local})
                asFolder ? mkdir(side, path) : write(side, path);
            pinned.insert(path);
            return;
        }
        std::vector<std::string> targets;
        for (bool folders : {false, true})
            for (const std::string& path : held(SyncSide::Server, folders))
                if (holds(SyncSide::Local, path) && usable(SyncSide::Server, path) && usable(SyncSide::Local, path))
                    targets.push_back(path);
        const std::string path = pick(targets);
        if (path.empty())
            return;
        const std::set<std::string> before = touched[static_cast<int>(SyncSide::Server)];
        changeAt(SyncSide::Server, path);
        // The local change answers the server's, not one that came before it.
        const std::set<std::string> serverNow = touched[static_cast<int>(SyncSide::Server)];
        touched[static_cast<int>(SyncSide::Server)] = before;
        if (holds(SyncSide::Local, path) && usable(SyncSide::Local, path))
            changeAt(SyncSide::Local, path);
        for (const std::string& p : serverNow)
            mark(SyncSide::Server, p);
        pinned.insert(path);
    }

    void applyRound() {
        applied.push_back("// round " + std::to_string(round) + (offline ? " (the runtime stopped)" : ""));
        pinned.clear();
        const int most = killed && offline ? 2 * kMaxOperationsPerRound : kMaxOperationsPerRound;
        const int count = std::uniform_int_distribution<int>(2, most)(random);
        for (int i = 0; i < count && !HasFatalFailure(); ++i) {
            const int where = std::uniform_int_distribution<int>(0, 2)(random);
            if (where == 2)
                bothSides();
            else
                oneSide(where == 0 ? SyncSide::Local : SyncSide::Server);
        }
    }

    // Before a round the server is told to fail up to two kinds of request on the sync data a
    // few times each (an error status or a hang-up), as a busy or broken server would; the faults
    // are lifted before the sides meet, so what failed must come back after its back-off.
    void serverFaults() {
        control("DELETE", "faults", "");
        const int count = std::uniform_int_distribution<int>(0, 2)(random);
        static const char* const methods[] = {"PUT", "GET", "DELETE", "MKCOL", "MOVE", "PROPFIND"};
        static const int statuses[] = {500, 503, 507};
        for (int i = 0; i < count; ++i) {
            const std::string method = methods[std::uniform_int_distribution<size_t>(0, 5)(random)];
            nlohmann::json fault = {{"method", method},
                                    {"path", "/Documents/"},
                                    {"count", std::uniform_int_distribution<int>(1, 3)(random)}};
            if (std::uniform_int_distribution<int>(0, 2)(random) == 0) {
                fault["action"] = "hangup";
            } else {
                fault["action"] = "status";
                fault["status"] = statuses[std::uniform_int_distribution<size_t>(0, 2)(random)];
            }
            applied.push_back("// server fault " + fault.dump());
            control("POST", "faults", fault.dump());
        }
    }

    // A runtime of its own process starts over the folders and is killed after a time the seed
    // draws, whatever it was doing; the suite's runtime then takes over.
    void killAChildMidSync() {
        const int lifeMs = std::uniform_int_distribution<int>(kMinLifeBeforeKillMs, kMaxLifeBeforeKillMs)(random);
        applied.push_back("// a runtime killed after " + std::to_string(lifeMs) + " ms");
        const std::unique_ptr<ChildProcess> child = syncChild();
        ASSERT_TRUE(child->started());
        std::this_thread::sleep_for(std::chrono::milliseconds(lifeMs));
        ASSERT_EQ(::kill(child->pid(), SIGKILL), 0);
        // Another end (a failed login) means it never synced, which is no crash to judge.
        ASSERT_EQ(child->waitSignal(), SIGKILL) << "the runtime ended before it was killed";
    }

    // The sides meet, the oracle judges them, and the model starts again from what they hold.
    void meet() {
        applied.push_back("// the sides meet");
        if (GetParam().faults)
            control("DELETE", "faults", "");
        sync->waitConverged();
        const TreeSnapshot local = sync->localSnapshot(), remote = sync->serverSnapshot();
        versions.check(local, remote, {}, "\nafter round " + std::to_string(round));
        versions.startFrom(local, remote);
        touched[0].clear();
        touched[1].clear();
    }

    std::string report() const {
        std::ostringstream text;
        text << "seed " << GetParam().name << " (" << GetParam().seed << "), operations applied:\n";
        for (const std::string& line : applied)
            text << "  " << line << "\n";
        return text.str();
    }

    std::mt19937 random;
    int round = 0;
    int operation = 0;
    bool offline = false;
    bool killed = false;
    bool killedEveryRound = false;
    std::set<std::string> touched[2];  // by side, since the sides last met
    std::set<std::string> pinned;      // paths both sides changed this round
    std::vector<std::string> applied;
};

TEST_P(MixedChangesTest, NothingLostSidesMeet) {
    random.seed(GetParam().seed);
    killed = GetParam().kills != Kills::None;
    killedEveryRound = GetParam().kills == Kills::EveryRound;
    startingTree();
    ASSERT_NO_FATAL_FAILURE(syncStart());
    // One round at a meeting, past the first, is made while no runtime runs.
    const int offlineRound =
        kRoundsPerMeeting * std::uniform_int_distribution<int>(1, kRounds / kRoundsPerMeeting - 1)(random);
    for (round = 0; round < kRounds && !HasFailure(); ++round) {
        offline = round == offlineRound || killedEveryRound;
        if (offline)
            sync->shutDown();
        else if (GetParam().faults)
            serverFaults();
        applyRound();
        if (offline) {
            if (killed) {
                for (int kills = std::uniform_int_distribution<int>(1, 2)(random); kills > 0; --kills)
                    ASSERT_NO_FATAL_FAILURE(killAChildMidSync());
            }
            ASSERT_NO_FATAL_FAILURE(sync->start());
        }
        offline = false;
        if (HasFailure())
            break;
        // Killed every round, the sides meet every round: the model cannot tell what a killed
        // runtime got done, so a next round would not know which paths the other side touched.
        const int roundsPerMeeting = killedEveryRound ? 1 : kRoundsPerMeeting;
        if ((round + 1) % roundsPerMeeting == 0 && round + 1 < kRounds)
            meet();
        else
            std::this_thread::sleep_for(kPauses[std::uniform_int_distribution<size_t>(0, kPauses.size() - 1)(random)]);
    }
    if (GetParam().faults)
        control("DELETE", "faults", "");
    checkEnd();
}

std::vector<SeedCase> seedCases() {
    std::vector<SeedCase> cases = {{"Seed1", 1}, {"Seed2", 2}, {"Seed3", 3}, {"Seed4", 4}, {"Seed125", 125}};
    const char* range = std::getenv("BRINDLE_MIXED_SEEDS");
    unsigned first = 0, last = 0;
    if (range == nullptr || std::sscanf(range, "%u-%u", &first, &last) != 2 || first > last)
        return cases;
    const char* killedHow = std::getenv("BRINDLE_MIXED_KILLED");
    Kills kills = Kills::None;
    if (killedHow != nullptr)
        kills = std::string(killedHow) == "every round" ? Kills::EveryRound : Kills::OneRound;
    const bool faults = std::getenv("BRINDLE_MIXED_FAULTS") != nullptr;
    cases.clear();
    for (unsigned seed = first; seed <= last; ++seed)
        cases.push_back({"Seed" + std::to_string(seed), seed, kills, faults});
    return cases;
}

std::string caseName(const ::testing::TestParamInfo<SeedCase>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Seeds, MixedChangesTest, ::testing::ValuesIn(seedCases()), caseName);
// Suites of their own, so that ctest runs them beside the others.
INSTANTIATE_TEST_SUITE_P(Killed, MixedChangesTest, ::testing::Values(SeedCase{"Killed7", 7, Kills::OneRound}),
                         caseName);
INSTANTIATE_TEST_SUITE_P(ServerFaults, MixedChangesTest,
                         ::testing::Values(SeedCase{"Faults501", 501, Kills::None, true}), caseName);

}  // namespace
}  // namespace brindle::test::e2e
