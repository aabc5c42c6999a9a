// The executor interfaces the commands dispatch to: the server module's executor implements
// KXICommandVisitor, the local module's KXILocalCommandVisitor. Each process runs one command on the
// queue worker's thread and reports failure by throwing; the command passes the exception on as is.
// Executors report transfer progress only through emitProgress of their own interface: a command
// holds two progress slots, and only the one of the queue's interface reaches a listener.
#pragma once

#include "core/src/common/KXCommands.h"
#include "corelib/RVRef.h"

namespace kx::cmd {

class KXICommandVisitor : public rv::RVRef {
public:
    ~KXICommandVisitor() override = default;

    virtual void process(const KXCCreateDir& command) = 0;
    virtual void process(const KXCDeleteDir& command) = 0;
    virtual void process(const KXCCreateFile& command, KXCancellationToken token) = 0;
    virtual void process(const KXCUpdateFile& command, KXCancellationToken token) = 0;
    virtual void process(const KXCDeleteFile& command) = 0;
    virtual void process(const KXCDeletePath& command) = 0;
    virtual void process(const KXCMovePath& command) = 0;

    // Emits through the part the output queue holds the command by.
    static void emitProgress(const KXICommand& command, double fraction) { command.emitSignalProgress(fraction); }
};

class KXILocalCommandVisitor : public rv::RVRef {
public:
    ~KXILocalCommandVisitor() override = default;

    virtual void process(const KXCCreateDir& command) = 0;
    virtual void process(const KXCDeleteDir& command) = 0;
    virtual void process(const KXCCreateFile& command, KXCancellationToken token) = 0;
    virtual void process(const KXCUpdateFile& command, KXCancellationToken token) = 0;
    virtual void process(const KXCDeleteFile& command) = 0;
    virtual void process(const KXCMovePath& command) = 0;

    // Emits through the part the input queue holds the command by.
    static void emitProgress(const KXILocalCommand& command, double fraction) {
        command.emitSignalProgress(fraction);
    }
};

}  // namespace kx::cmd
