// An executor for queue tests, on either side: each command runs the script registered for its
// path (commands without one succeed), and the paths of the commands that ran to their end are
// kept in order. Scripts and the record are guarded by one mutex, so a worker may run commands
// while the test registers scripts or reads the record.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/src/common/KXCommandVisitor.h"
#include "core/src/common/KXCommands.h"
#include "core/src/common/KXFile.h"

namespace brindle::test {

template <class Visitor>
class ScriptedExecutor : public Visitor {
public:
    using Token = kx::cmd::KXCancellationToken;
    using Script = std::function<void(const kx::KXFile&, Token)>;

    void process(const kx::cmd::KXCCreateDir& c) override { run(c.file, rv::RVCancellationToken::None); }
    void process(const kx::cmd::KXCDeleteDir& c) override { run(c.file, rv::RVCancellationToken::None); }
    void process(const kx::cmd::KXCCreateFile& c, Token t) override { run(c.file, t); }
    void process(const kx::cmd::KXCUpdateFile& c, Token t) override { run(c.file, t); }
    void process(const kx::cmd::KXCDeleteFile& c) override { run(c.file, rv::RVCancellationToken::None); }
    void process(const kx::cmd::KXCMovePath& c) override { run(c.from, rv::RVCancellationToken::None); }

    void script(const std::string& path, Script s) {
        std::lock_guard<std::mutex> lock(mutex);
        scripts[path] = std::move(s);
    }
    std::vector<std::string> done() const {
        std::lock_guard<std::mutex> lock(mutex);
        return completed;
    }
    size_t doneCount() const { return done().size(); }

protected:
    void run(const kx::KXFile& file, Token token) {
        Script s;
        {
            std::lock_guard<std::mutex> lock(mutex);
            const auto found = scripts.find(file.path);
            if (found != scripts.end())
                s = found->second;
        }
        if (s)
            s(file, token);
        std::lock_guard<std::mutex> lock(mutex);
        completed.push_back(file.path);
    }

private:
    mutable std::mutex mutex;
    std::map<std::string, Script> scripts;  // guarded by mutex
    std::vector<std::string> completed;     // guarded by mutex
};

// The server side also deletes whole paths.
class ServerScriptedExecutor : public ScriptedExecutor<kx::cmd::KXICommandVisitor> {
public:
    using ScriptedExecutor<kx::cmd::KXICommandVisitor>::process;
    void process(const kx::cmd::KXCDeletePath& c) override { run(c.file, rv::RVCancellationToken::None); }
};

}  // namespace brindle::test
