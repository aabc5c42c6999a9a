// Server discovery through the runtime's server module, whose name-server seam points at the test
// server's DNS responder: what each address and set of records gives, and that a server found
// outside the address's domain comes in its own signal with nothing sent there.
#include "main/qt/Login/KestrixDomainAutoconfigThread.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "core/src/modules/KXSyncKestrix.h"
#include "core/src/modules/KXSyncLocal.h"
#include "corelib/crypto/RVCipher.h"
#include "corelib/crypto/RVPassPhrase.h"
#include "corelib/db/RVDBConnectionFactory.h"
#include "corelib/db/RVDBSQLiteConnector.h"
#include "tests/main/qt/Login/LoginThreadRun.h"
#include "tests/support/RecordingListener.h"
#include "tests/support/RequestLog.h"
#include "tests/support/SharedTestServer.h"
#include "tests/support/TempDir.h"

namespace {

using brindle::test::SignalRecorder;
using brindle::test::ThreadSignal;
using kx::ui::KestrixDomainAutoconfigThread;

// Feeds DNS records to a test server's responder, runs the discovery thread for one mail address
// and compares the complete list of signals it sent with the one expected. Each case passes its
// records through withPort, builds a runtime whose server module asks that responder, and hands
// both the runtime and an encrypted password to the thread before starting it. The server is
// shared between cases, so its state and log are cleared first, and the log must still be empty at
// the end.
constexpr char kSecure[] = "_caldavs._tcp.example.org";

// The port is text and goes in without quotes, so "443" becomes a JSON number. With "{port}" the
// result is not yet valid JSON until withPort has put the digits in.
std::string srv(const std::string& name, const std::string& target, const std::string& port) {
    return R"({"name": ")" + name + R"(", "type": "SRV", "priority": 0, "weight": 0, "port": )" + port +
           R"(, "target": ")" + target + "\"}";
}

// One row stands for one run of the thread, and `expected` is the sole signal that run may send.
struct DiscoveryCase {
    const char* name;
    std::string email;
    bool serverModule;
    // The responder's records, a JSON list; "{port}" becomes the server's TLS port.
    std::string records;
    ThreadSignal expected;  // "{port}" in an argument likewise
};

void PrintTo(const DiscoveryCase& c, std::ostream* out) { *out << c.name; }

std::string withPort(std::string text, int port) {
    for (std::string::size_type at = text.find("{port}"); at != std::string::npos; at = text.find("{port}"))
        text.replace(at, 6, std::to_string(port));
    return text;
}

class KestrixDomainAutoconfigThreadTest
    : public brindle::test::SharedTestServer<::testing::TestWithParam<DiscoveryCase>> {
protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so no case goes on against a
        // server that did not start.
        ASSERT_TRUE(server->ready()) << server->readyLine();
        rv::db::RVDBConnectionFactory::instance().add(new rv::db::RVDBSQLiteConnector);
    }

    // A runtime of this test's own application folder, with the program's server module (asking the
    // test server's DNS responder) or without any.
    rv::RVAutoPtr<kx::KXRuntimeInstance> makeRuntime(bool serverModule) {
        std::filesystem::create_directories(dir.path() / "app");
        // Taken as a string of its own and captured by value, so the lambda does not depend on
        // this function's locals.
        const std::string nameServer = server->nameServer();
        return new kx::KXRuntimeInstance(
            rv::fs::RVPath(dir.str() + "app/settings.ini"), new brindle::test::RecordingListener,
            [serverModule, nameServer](kx::KXRuntimeInstance& runtime) {
                runtime.setLocalModule(rv::RVAutoPtr<kx::KXILocalSyncModule>(new kx::KXSyncLocal));
                if (!serverModule) return;
                // Kept as a pointer to the concrete class because the name server has to be set
                // before the module is handed over as a KXISyncModule.
                auto* module = new kx::module::KXSyncKestrix;
                module->setNameServerForTesting(nameServer);
                runtime.addModule(rv::RVAutoPtr<kx::KXISyncModule>(module));
            });
    }

    brindle::test::TempDir dir;
    brindle::test::CoreApplication application;
};

TEST_P(KestrixDomainAutoconfigThreadTest, FindsTheServer) {
    const DiscoveryCase& c = GetParam();
    // The order matters: the reset drops what an earlier case left on the shared server, the
    // records go in after it, and the log is cleared last so that the final check sees this case
    // alone.
    ASSERT_EQ(server->control("POST", "reset", "{}").status, 200);
    ASSERT_EQ(server->control("POST", "dns", R"({"records": )" + withPort(c.records, server->httpsPort()) + "}").status,
              200);
    ASSERT_EQ(server->control("DELETE", "log").status, 200);
    const rv::RVAutoPtr<kx::KXRuntimeInstance> runtime = makeRuntime(c.serverModule);

    SignalRecorder recorder;
    // The thread is given the password in encrypted form, made with the same pass phrase source
    // the program uses, and not as plain text.
    const QString stored =
        QString::fromStdString(rv::crypto::encryptStringAES("alice-secret", rv::crypto::RVPassPhrase::get()));
    auto* thread = new KestrixDomainAutoconfigThread(QString::fromStdString(c.email), stored);
    thread->setRuntimeForTesting(runtime);
    // The recorder is the context object, so Qt runs the lambda in the recorder's own thread while
    // events are served, and the list is not written from two threads. The connections have to
    // exist before start(), or an early signal would be lost.
    QObject::connect(thread, &KestrixDomainAutoconfigThread::resultReady, &recorder, [&recorder](const QString& found) {
        recorder.received.push_back({"resultReady", {found.toStdString()}});
    });
    QObject::connect(thread, &KestrixDomainAutoconfigThread::invalidCredentials, &recorder,
                     [&recorder](const QString& message) {
                         recorder.received.push_back({"invalidCredentials", {message.toStdString()}});
                     });
    QObject::connect(thread, &KestrixDomainAutoconfigThread::serverOutsideDomain, &recorder,
                     [&recorder](const QString& address) {
                         recorder.received.push_back({"serverOutsideDomain", {address.toStdString()}});
                     });
    thread->start();
    ASSERT_TRUE(brindle::test::serveUntilDeleted(thread));

    ThreadSignal expected = c.expected;
    for (std::string& arg : expected.args) arg = withPort(arg, server->httpsPort());
    // Comparing whole lists catches a missing signal and a second one as well as a wrong one.
    EXPECT_EQ(recorder.received, std::vector<ThreadSignal>{expected});
    // Nothing in these cases may reach a server: the records name hosts that are not there, or
    // outside the domain.
    EXPECT_TRUE(brindle::test::requestLog(*server).empty());
}

// "NoServerModule" has the same address and records as "Found" yet expects an empty result, which
// shows that the answer comes from the module. In "OutsideTheDomain" the target localhost does not
// lie in example.org, so the address arrives by serverOutsideDomain instead of resultReady. Port
// 443 is left out of the address found, any other port is kept.
const DiscoveryCase kDiscoveryCases[] = {
    {"Found",
     "alice@example.org",
     true,
     "[" + srv(kSecure, "dav.example.org", "443") + "]",
     {"resultReady", {"https://dav.example.org"}}},
    {"NothingAnswers", "alice@example.invalid", true, "[]", {"resultReady", {""}}},
    {"TwoAtSigns", "alice@bob@example.org", true, "[]", {"invalidCredentials", {"Username is not an valid email."}}},
    {"NoServerModule",
     "alice@example.org",
     false,
     "[" + srv(kSecure, "dav.example.org", "443") + "]",
     {"resultReady", {""}}},
    {"OutsideTheDomain",
     "alice@example.org",
     true,
     "[" + srv(kSecure, "localhost", "{port}") + "]",
     {"serverOutsideDomain", {"https://localhost:{port}"}}},
};

INSTANTIATE_TEST_SUITE_P(Addresses, KestrixDomainAutoconfigThreadTest, ::testing::ValuesIn(kDiscoveryCases),
                         [](const ::testing::TestParamInfo<DiscoveryCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
