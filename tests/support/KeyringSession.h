// The keyring for real, without a desktop: a session bus of its own and an unlocked keyring service
// in a temporary HOME (the environment points there while the object lives), both ended by pid when it
// goes. The process keeps its one connection to the session bus for good, so make one per test suite
// (SetUpTestSuite) and skip the tests with skipReason when the two cannot run here.
#pragma once

#include <dlfcn.h>
#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "corelib/crypto/RVKeychain.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitFor.h"

namespace brindle::test {

// A bus of its own that starts no services on demand, so nothing but what the test starts runs.
inline constexpr char kKeyringBusConfig[] =
    R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=@DIR@</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

class KeyringSession {
public:
    KeyringSession() { skipReason = start(); }
    ~KeyringSession() {
        keyring.reset();
        keepProcessWhenBusEnds();
        bus.reset();
    }

    // "" when both run, else why they cannot; the tests skip with it.
    std::string skipReason;

private:
    std::string start() {
        if (!rv::crypto::RVKeychain::instance().isEnabled())
            return "libsecret-1.so.0 cannot be loaded";
        const std::string home = dir.str();
        const std::string runtime = home + "run";
        if (mkdir(runtime.c_str(), 0700) != 0)
            return "cannot make the runtime folder";
        env.set("HOME", home);
        env.set("XDG_RUNTIME_DIR", runtime);
        env.set("XDG_DATA_HOME", home + "data");
        env.set("XDG_CONFIG_HOME", home + "config");
        env.set("XDG_CACHE_HOME", home + "cache");
        env.unset("DISPLAY");
        env.unset("GNOME_KEYRING_CONTROL");

        std::string config = kKeyringBusConfig;
        config.replace(config.find("@DIR@"), 5, runtime);
        const std::string configPath = home + "bus.conf";
        std::ofstream(configPath) << config;

        bus = std::make_unique<ChildProcess>(std::vector<std::string>{
            "dbus-daemon", "--config-file=" + configPath, "--nofork", "--print-address=1"});
        const std::string address = bus->started() ? bus->readLine() : std::string();
        if (address.empty())
            return "dbus-daemon cannot be started here";
        env.set("DBUS_SESSION_BUS_ADDRESS", address);

        keyring = std::make_unique<ChildProcess>(
            std::vector<std::string>{"gnome-keyring-daemon", "--foreground", "--unlock",
                                     "--components=secrets"},
            "test password");
        if (!keyring->started())
            return "gnome-keyring-daemon cannot be started here";
        if (!waitFor([] { return secretServiceOwned(); }))
            return "the keyring service did not come up on the private bus";
        return std::string();
    }

    // By default the process ends when its session bus goes away; ours goes first.
    void keepProcessWhenBusEnds() {
        using BusGet = void* (*)(int, void*, void*);
        using SetExitOnClose = void (*)(void*, int);
        using Unref = void (*)(void*);
        auto busGet = reinterpret_cast<BusGet>(dlsym(RTLD_DEFAULT, "g_bus_get_sync"));
        auto setExit = reinterpret_cast<SetExitOnClose>(
            dlsym(RTLD_DEFAULT, "g_dbus_connection_set_exit_on_close"));
        auto unref = reinterpret_cast<Unref>(dlsym(RTLD_DEFAULT, "g_object_unref"));
        constexpr int kSessionBus = 2;
        if (!bus || !busGet || !setExit || !unref)
            return;
        if (void* connection = busGet(kSessionBus, nullptr, nullptr)) {
            setExit(connection, 0);
            unref(connection);
        }
    }

    // Whether the keyring service owns its name on the private bus.
    static bool secretServiceOwned() {
        ChildProcess ask({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                          "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                          "string:org.freedesktop.secrets"});
        std::string all;
        for (std::string line = ask.readLine(); !line.empty(); line = ask.readLine())
            all += line;
        ask.wait();
        return all.find("boolean true") != std::string::npos;
    }

    TempDir dir;
    ScopedEnv env;
    std::unique_ptr<ChildProcess> bus;
    std::unique_ptr<ChildProcess> keyring;
};

}  // namespace brindle::test
