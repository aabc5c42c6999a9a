// The base of the end-to-end rows: one test server for the suite, reset to the row's fixture; a
// driver over a fresh folder; and the version oracle, told of everything the row writes on either
// side through the helpers below (so nothing reaches a side unseen by the model).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <ostream>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tests/e2e/SyncDriver.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/SharedTestServer.h"
#include "tests/support/TempDir.h"
#include "tests/support/VersionOracle.h"

namespace brindle::test::e2e {

// How long the server holds a request back: time enough for a row's change on a loaded machine,
// well inside the client's read deadline.
constexpr int kHeldBackMs = 8000;

// Rows of a table reach the helpers from outside the class, so they are public.
class E2ETest : public SharedTestServer<::testing::Test> {
public:
    void SetUp() override;
    void TearDown() override;

    // The test server's state: alice (with her default folder "Documents") and bob, and what the
    // row adds through the helpers; resets everything.
    void resetServer(const std::string& config = std::string());
    // As resetServer, with more of the reset's fixture: `parts` are members of its JSON object
    // (such as `"files": [...]`) beside the users.
    void resetServerWith(const std::string& parts);
    // A driver over the test's folder (made on first use).
    SyncDriver& driver(DriverOptions options = DriverOptions());

    // ---- what a user does; the oracle hears of it ----
    void localWrite(const std::string& path, const std::string& content);
    void localMkdir(const std::string& path);
    void localRemove(const std::string& path);
    void localRename(const std::string& from, const std::string& to);
    // As alice on another device: the server notifies alice's sessions.
    void serverWrite(const std::string& path, const std::string& content);
    void serverMkdir(const std::string& path);
    void serverRemove(const std::string& path);
    void serverRename(const std::string& from, const std::string& to);
    // As alice on a device whose change sends no notification: only a listing finds it.
    void serverWriteUnnotified(const std::string& path, const std::string& content);
    // One control call that must succeed.
    void control(const std::string& method, const std::string& what, const std::string& json);
    // The next request of `method` whose raw path matches `pathPattern` (a regex) is held back by
    // the server for kHeldBackMs, while the row changes a side or the runtime.
    void holdBack(const std::string& method, const std::string& pathPattern);

    // The first convergence, then the model starts from it.
    void syncStart(const std::set<std::string>& mayDiffer = {});
    // Converged, then the oracle's checks, and nothing outside the sync folder changed.
    void checkEnd(const std::set<std::string>& mayDiffer = {});

    std::filesystem::path local(const std::string& path) const { return dir.path() / "sync" / path; }
    // How many requests of `method` whose path holds `path` the server answered with `status`
    // (0: hung up on, or not answered yet).
    int answered(const std::string& method, const std::string& path, int status) const;
    // A request of `method` whose path holds `path` reached the server (answered or not yet).
    bool arrived(const std::string& method, const std::string& path) const;
    // A runtime in a process of its own over the test's folders ("--sync-child", then `more`), as
    // the crash rows start one. What the sanitizers report in it fails the test when it ends.
    std::unique_ptr<ChildProcess> syncChild(const std::vector<std::string>& more = {});

    // The notices the runtime gave so far.
    std::vector<std::string> notices() const { return sync ? sync->events->texts("notify") : std::vector<std::string>(); }

    TempDir dir;
    VersionOracle versions;
    std::unique_ptr<SyncDriver> sync;
    // Where the child runtimes' sanitizer reports go; anyone may write there (a child may run as "nobody").
    std::filesystem::path reportFolder() const { return dir.path() / "sanitizer-reports"; }
    // A folder beside the sync folder that must stay as it is.
    std::filesystem::path outside() const { return dir.path() / "outside"; }
};

// One row of a table of changes: a starting set synced first, then changes made while the runtime
// runs or, when `offline`, while none runs (both sides changed since the last sync, seen at the
// next start), then convergence and the oracle.
struct ChangeCase {
    ChangeCase(const char* name, std::function<void(E2ETest&)> start, std::function<void(E2ETest&)> changes,
               bool offline = false, std::set<std::string> mayDiffer = {})
        : name(name), start(std::move(start)), changes(std::move(changes)), offline(offline),
          mayDiffer(std::move(mayDiffer)) {}

    const char* name;
    std::function<void(E2ETest&)> start;
    std::function<void(E2ETest&)> changes;
    bool offline;
    std::set<std::string> mayDiffer;  // at the end
};

inline void PrintTo(const ChangeCase& c, std::ostream* os) { *os << c.name; }

class ChangeTableTest : public E2ETest, public ::testing::WithParamInterface<ChangeCase> {
protected:
    // Runs the row: start, sync, changes, convergence, oracle.
    void runRow();
};

inline std::string caseName(const ::testing::TestParamInfo<ChangeCase>& info) { return info.param.name; }

}  // namespace brindle::test::e2e
