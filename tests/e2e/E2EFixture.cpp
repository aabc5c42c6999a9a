/*
 * Changes either side of a sync for the end-to-end rows and checks where both sides end up. Local
 * helpers work on the folder directly, server helpers post an `act` through control(), and both
 * then record the change in `versions`. syncStart() converges the two sides and makes that state
 * the model's base. Later changes are judged against it by checkEnd(), which also looks at the
 * folder beside the sync folder and at bob's tree. The driver is made on first use, so a row can
 * prepare the server and the files before a runtime exists.
 */
#include "tests/e2e/E2EFixture.h"

#include <nlohmann/json.hpp>

#include <system_error>

#include "corelib/db/RVDBConnectionFactory.h"
#include "corelib/db/RVDBSQLiteConnector.h"
#include "tests/support/Files.h"
#include "tests/support/RequestLog.h"

namespace brindle::test::e2e {

namespace stdfs = std::filesystem;

namespace {

constexpr char kUser[] = "alice@example.test";

// alice keeps her files below her default folder; bob is the other user the rows share with.
constexpr char kUsers[] = R"([
    {"login": "alice@example.test", "password": "alice-secret", "email": "alice@example.test",
     "default_files": "/webdav/alice@example.test/Documents/"},
    {"login": "bob@example.test", "password": "bob-secret", "email": "bob@example.test",
     "default_files": "/webdav/bob@example.test/Documents/"}])";

// The body of one `act` as alice, as made on another of her devices: her own sessions hear of it,
// unless `notifySelf` is false (a change the client finds only by listing).
std::string actAsAlice(nlohmann::json action, bool notifySelf = true) {
    action["user"] = kUser;
    // The key is sent only to switch the notification off; otherwise the server's own default
    // applies.
    if (!notifySelf)
        action["notify_self"] = false;
    return action.dump();
}

// What stays outside the sync folder, by path and content.
TreeSnapshot outsideSnapshot(const stdfs::path& folder) {
    // Keys carry no trailing slash, and a folder's value is "(folder)", so a file turned into a
    // folder shows up as a difference.
    TreeSnapshot out;
    for (const auto& entry : stdfs::recursive_directory_iterator(folder))
        out[stdfs::relative(entry.path(), folder).string()] =
            entry.is_regular_file() ? readAll(entry.path()) : std::string("(folder)");
    return out;
}

}  // namespace

void E2ETest::SetUp() {
    ASSERT_TRUE(server->ready()) << server->readyLine();
    rv::db::RVDBConnectionFactory::instance().add(new rv::db::RVDBSQLiteConnector);
    resetServer();
    // checkEnd() compares this folder with a literal copy of these entries, so change both
    // together.
    stdfs::create_directories(outside() / "Deep");
    writeText(outside() / "secret.txt", "outside secret");
    writeText(outside() / "Deep" / "deeper.txt", "outside deeper");
}

void E2ETest::TearDown() {
    // The driver goes first, so its runtime is gone before the reports are read.
    sync.reset();
    std::error_code error;
    // With `error` passed, a missing folder gives an empty loop instead of a throw: rows that
    // start no child have no report folder.
    for (const auto& entry : stdfs::directory_iterator(reportFolder(), error))
        ADD_FAILURE() << "a child runtime's sanitizer reported, in " << entry.path() << ":\n" << readAll(entry.path());
}

std::unique_ptr<ChildProcess> E2ETest::syncChild(const std::vector<std::string>& more) {
    std::error_code error;
    stdfs::create_directories(reportFolder(), error);
    // Set explicitly because the umask narrows the mode a new folder gets.
    stdfs::permissions(reportFolder(), stdfs::perms::all, error);
    EXPECT_FALSE(error) << "cannot make " << reportFolder() << ": " << error.message();
    // Runs this same binary again; its main takes the child path only for exactly these arguments,
    // or with "--unprivileged" as the one extra.
    std::vector<std::string> arguments{"/proc/self/exe", "--sync-child", dir.path().string()};
    arguments.insert(arguments.end(), more.begin(), more.end());
    return std::make_unique<ChildProcess>(arguments, std::string(), reportFolder().string());
}

void E2ETest::resetServer(const std::string& config) {
    ASSERT_EQ(server->control("POST", "reset", std::string(R"({"users": )") + kUsers + "}").status, 200);
    if (!config.empty())
        control("POST", "config", config);
}

void E2ETest::resetServerWith(const std::string& parts) {
    // `parts` must not be empty, or the comma before it would leave invalid JSON.
    ASSERT_EQ(server->control("POST", "reset", std::string(R"({"users": )") + kUsers + ", " + parts + "}").status, 200);
}

SyncDriver& E2ETest::driver(DriverOptions options) {
    // Options count only on the call that makes the driver; a row that needs its own must call
    // this before syncStart(), which passes the defaults.
    if (!sync)
        sync = std::make_unique<SyncDriver>(*server, dir.path(), std::move(options));
    return *sync;
}

void E2ETest::control(const std::string& method, const std::string& what, const std::string& json) {
    const TestServer::Reply reply = server->control(method, what, json);
    // A failure here returns from this function only, so the calling helper goes on and still
    // tells the oracle; syncStart() stops on it through HasFailure().
    ASSERT_EQ(reply.status, 200) << what << " " << json << ": " << reply.body;
}

void E2ETest::holdBack(const std::string& method, const std::string& pathPattern) {
    control("POST", "faults",
            nlohmann::json({{"method", method}, {"path", pathPattern}, {"action", "delay"}, {"delay_ms", kHeldBackMs}})
                .dump());
}

int E2ETest::answered(const std::string& method, const std::string& path, int status) const {
    int count = 0;
    // The path matches as a substring: "/Documents/x" also counts requests for
    // "/Documents/x/in.txt".
    for (const LoggedRequest& request : requestLog(*server))
        if (request.method == method && request.path.find(path) != std::string::npos && request.status == status)
            ++count;
    return count;
}

bool E2ETest::arrived(const std::string& method, const std::string& path) const {
    for (const LoggedRequest& request : requestLog(*server))
        if (request.method == method && request.path.find(path) != std::string::npos)
            return true;
    return false;
}

void E2ETest::localWrite(const std::string& path, const std::string& content) {
    stdfs::create_directories(local(path).parent_path());
    writeText(local(path), content);
    ASSERT_TRUE(readAll(local(path)) == content) << "cannot write " << path;
    versions.wrote(SyncSide::Local, path, snapshotForm(content));
}

void E2ETest::localMkdir(const std::string& path) {
    stdfs::create_directories(local(path));
    // A folder is recorded with empty content, as snapshots show it ("Documents/" maps to ""). The
    // path is passed on as given, with no slash added.
    versions.wrote(SyncSide::Local, path, std::string());
}

void E2ETest::localRemove(const std::string& path) {
    stdfs::remove_all(local(path));
    versions.removed(SyncSide::Local, path);
}

void E2ETest::localRename(const std::string& from, const std::string& to) {
    // Throws on failure, before the oracle hears of it; unlike localWrite(), it makes no parent
    // folder for `to`.
    stdfs::rename(local(from), local(to));
    versions.renamed(SyncSide::Local, from, to);
}

void E2ETest::serverWrite(const std::string& path, const std::string& content) {
    control("POST", "act", actAsAlice({{"op", "create"}, {"path", path}, {"text", content}}));
    versions.wrote(SyncSide::Server, path, snapshotForm(content));
}

void E2ETest::serverWriteUnnotified(const std::string& path, const std::string& content) {
    control("POST", "act", actAsAlice({{"op", "create"}, {"path", path}, {"text", content}}, false));
    versions.wrote(SyncSide::Server, path, snapshotForm(content));
}

void E2ETest::serverMkdir(const std::string& path) {
    control("POST", "act", actAsAlice({{"op", "mkdir"}, {"path", path}}));
    versions.wrote(SyncSide::Server, path, std::string());
}

void E2ETest::serverRemove(const std::string& path) {
    control("POST", "act", actAsAlice({{"op", "delete"}, {"path", path}}));
    versions.removed(SyncSide::Server, path);
}

void E2ETest::serverRename(const std::string& from, const std::string& to) {
    control("POST", "act", actAsAlice({{"op", "rename"}, {"path", from}, {"to", to}}));
    versions.renamed(SyncSide::Server, from, to);
}

void E2ETest::syncStart(const std::set<std::string>& mayDiffer) {
    SyncDriver& d = driver();
    ASSERT_NO_FATAL_FAILURE(d.start());
    ASSERT_NO_FATAL_FAILURE(d.waitConverged(mayDiffer));
    ASSERT_FALSE(HasFailure());
    // Checked before startFrom(), since a file lost in the first sync would otherwise become part
    // of the base and go unnoticed.
    versions.check(d.localSnapshot(), d.serverSnapshot(), mayDiffer);
    versions.startFrom(d.localSnapshot(), d.serverSnapshot());
}

void E2ETest::checkEnd(const std::set<std::string>& mayDiffer) {
    SyncDriver& d = driver();
    d.waitConverged(mayDiffer);
    versions.check(d.localSnapshot(), d.serverSnapshot(), mayDiffer);
    EXPECT_EQ(outsideSnapshot(outside()),
              (TreeSnapshot{{"Deep", "(folder)"}, {"Deep/deeper.txt", "outside deeper"}, {"secret.txt", "outside secret"}}))
        << "nothing outside the sync folder changes";
    // Bob's tree must hold just his default folder, so a row that gives him files cannot end with
    // this check.
    EXPECT_EQ(d.serverSnapshot("bob@example.test"), (TreeSnapshot{{"Documents/", ""}}))
        << "nothing outside the account's tree changes";
}

void ChangeTableTest::runRow() {
    const ChangeCase& row = GetParam();
    if (row.start)
        row.start(*this);
    // No differences are allowed here; the row's `mayDiffer` applies only at the end.
    ASSERT_NO_FATAL_FAILURE(syncStart());
    if (row.offline)
        sync->shutDown();
    row.changes(*this);
    if (row.offline) {
        ASSERT_NO_FATAL_FAILURE(sync->start());
    }
    checkEnd(row.mayDiffer);
}

}  // namespace brindle::test::e2e
