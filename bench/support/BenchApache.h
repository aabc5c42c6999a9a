// Debian's Apache with mod_dav serving /webdav/bench/ without authentication on 127.0.0.1 and a
// free port, configured in a temporary folder, for the WebDAV benchmarks. Started without a shell,
// ended by its own pid; the folder goes with it. When Apache is missing or does not answer,
// started() is false and error() says why.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <thread>

#include <benchmark/benchmark.h>

#include "bench/support/BenchFile.h"
#include "bench/support/BenchProcess.h"

namespace brindle::bench {

// Runs a private Apache for as long as the object lives. The constructor does the whole set-up in
// order: folders, port, ownership when root, configuration, process, then polling until a
// connection succeeds. It reports trouble through a message and a pid left at -1 instead of
// throwing for it, so callers check started() before using url(). The pid is the shared state:
// positive means a child to stop and reap, and stop() resets it. The destructor stops the server
// first, and only then does the folder member remove the files it was using.
class BenchApache {
public:
    static constexpr const char* kApache = "/usr/sbin/apache2";
    static constexpr const char* kModules = "/usr/lib/apache2/modules";
    // As root Apache drops to this user, which must then own the tree it serves.
    static constexpr const char* kRunUser = "www-data";
    static constexpr const char* kCollection = "/webdav/bench/";
    // With a 50 ms pause between polls, this allows roughly 400 connection attempts before the
    // start is given up.
    static constexpr auto kStartTimeout = std::chrono::seconds(20);
    static constexpr auto kStopTimeout = std::chrono::seconds(15);
    static constexpr auto kPollInterval = std::chrono::milliseconds(50);

    BenchApache() {
        if (access(kApache, X_OK) != 0 || access((std::string(kModules) + "/mod_dav_fs.so").c_str(), R_OK) != 0) {
            failure = "apache2 with mod_dav_fs is not installed";
            return;
        }
        namespace fs = std::filesystem;
        std::error_code error;
        for (const char* sub : {"run", "lock", "dav/bench"})
            fs::create_directories(fs::path(folder.dir) / sub, error);
        // The port must be known before config() runs, because the Listen line is built from it.
        port = freePort();
        if (error || port <= 0) {
            failure = "cannot prepare the Apache folder or find a free port";
            return;
        }
        std::string user;
        // User and Group lines are written only for root, since an ordinary user cannot switch
        // accounts; otherwise the text stays empty and Apache runs as the caller.
        if (geteuid() == 0) {
            user = std::string("User ") + kRunUser + "\nGroup " + kRunUser + "\n";
            fs::permissions(folder.dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                            fs::perms::others_read | fs::perms::others_exec,
                            error);
            // The subfolders already exist here, so the recursive change of owner reaches them
            // too.
            if (!giveToRunUser(folder.dir)) {
                failure = "cannot give the Apache folder to " + std::string(kRunUser);
                return;
            }
        }
        const std::string conf = folder.dir + "/httpd.conf";
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before Apache reads it.
        std::ofstream(conf) << config(user);
        // In the foreground Apache does not detach, so this pid stays the server's own and can be
        // waited for and signalled.
        pid = spawnProgram({kApache, "-f", conf, "-DFOREGROUND"});
        if (pid < 0) {
            failure = "cannot start apache2";
            return;
        }
        const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
        while (!answers()) {
            int status = 0;
            // WNOHANG returns 0 while the child runs and its pid once it has ended. That call also
            // reaps it, so pid is cleared to keep stop() from signalling a number the system may
            // reuse.
            if (waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                failure = "apache2 ended at start: " + errorLog();
                return;
            }
            if (std::chrono::steady_clock::now() > deadline) {
                failure = "apache2 did not answer in time: " + errorLog();
                stop();
                return;
            }
            std::this_thread::sleep_for(kPollInterval);
        }
    }
    // A copy would hold the same pid and folder, and both objects would try to stop and remove
    // them.
    BenchApache(const BenchApache&) = delete;
    BenchApache& operator=(const BenchApache&) = delete;
    ~BenchApache() { stop(); }

    bool started() const { return pid > 0; }
    const std::string& error() const { return failure; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port); }
    // The folder on disk behind /webdav/bench/.
    std::string collectionDir() const { return folder.dir + "/dav/bench"; }

    // Files the benchmarks lay out on disk directly must belong to Apache's user to be served and
    // replaced.
    [[nodiscard]] bool giveToRunUser(const std::string& path) const {
        // Without root, Apache runs as the user who made the files, so there is nothing to change
        // and this counts as success.
        if (geteuid() != 0)
            return true;
        const passwd* entry = getpwnam(kRunUser);
        if (entry == nullptr)
            return false;
        namespace fs = std::filesystem;
        bool ok = lchown(path.c_str(), entry->pw_uid, entry->pw_gid) == 0;
        std::error_code error;
        // lchown changes a symbolic link itself, not its target. It stands before "&& ok" so that
        // one failure does not stop the remaining entries from being tried.
        if (fs::is_directory(path, error))
            for (fs::recursive_directory_iterator it(path, error), end; !error && it != end; it.increment(error))
                ok = lchown(it->path().c_str(), entry->pw_uid, entry->pw_gid) == 0 && ok;
        return ok && !error;
    }

private:
    std::string config(const std::string& user) const {
        const std::string root = folder.dir;
        const std::string modules = kModules;
        // Pid file, mutexes, log and lock database all lie under the temporary root, so they
        // disappear with it.
        return "ServerName 127.0.0.1\n"
               "ServerRoot \"" + root + "\"\n"
               "PidFile \"" + root + "/run/httpd.pid\"\n"
               "DefaultRuntimeDir \"" + root + "/run\"\n"
               "Mutex file:" + root + "/run default\n"
               "ErrorLog \"" + root + "/error.log\"\n"
               "LogLevel warn\n"
               "Listen 127.0.0.1:" + std::to_string(port) + "\n"
               // One connection carries a whole serial benchmark, as a client's session does.
               "KeepAlive On\nMaxKeepAliveRequests 0\nKeepAliveTimeout 60\n"
               "LoadModule mpm_event_module " + modules + "/mod_mpm_event.so\n"
               "LoadModule authz_core_module " + modules + "/mod_authz_core.so\n"
               "LoadModule alias_module " + modules + "/mod_alias.so\n"
               "LoadModule dav_module " + modules + "/mod_dav.so\n"
               "LoadModule dav_fs_module " + modules + "/mod_dav_fs.so\n" +
               user +
               "DavLockDB \"" + root + "/lock/DavLock\"\n"
               "Alias /webdav/bench \"" + root + "/dav/bench\"\n"
               "<Directory \"" + root + "/dav\">\n"
               "    Dav On\n"
               "    Require all granted\n"
               "</Directory>\n";
    }

    static int freePort() {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return -1;
        // The zeroed port asks the kernel to choose a free one on bind; getsockname then reads
        // back which it was, in network byte order.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        int found = -1;
        if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            found = ntohs(address.sin_port);
        close(fd);
        return found;
    }

    bool answers() const {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return false;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(port));
        // A completed TCP connection is enough to count as an answer; no HTTP request is sent.
        const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        close(fd);
        return ok;
    }

    std::string errorLog() const {
        std::ifstream in(folder.dir + "/error.log");
        // Gives an empty string when the log cannot be opened.
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    void stop() {
        // Makes a second call harmless, as when the constructor has stopped a slow start and the
        // destructor runs later.
        if (pid <= 0)
            return;
        kill(pid, SIGTERM);
        const auto deadline = std::chrono::steady_clock::now() + kStopTimeout;
        int status = 0;
        // Polls for up to 15 seconds after SIGTERM; past that SIGKILL is sent, and the blocking
        // wait reaps the child so no zombie remains.
        while (waitpid(pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                break;
            }
            std::this_thread::sleep_for(kPollInterval);
        }
        pid = -1;
    }

    BenchFolder folder;
    int port = -1;
    pid_t pid = -1;
    std::string failure;
};

// True when the server's set-up succeeded; otherwise the benchmark is marked skipped with the reason.
inline bool usableOrSkip(benchmark::State& state, const BenchApache& apache, bool ready) {
    if (ready)
        return true;
    // This only marks the state as skipped; the caller must still return when it gets false.
    state.SkipWithError(("Apache is not usable: " + apache.error()).c_str());
    return false;
}

}  // namespace brindle::bench
