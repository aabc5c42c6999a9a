// Takes over the commands the server refused by its access list (the output worker sets them aside)
// for one root check: a refused delete is given up (a system entry in the ignore list, the journal
// marks the entry gone on the server, the listener is told); a refused upload or folder creation is
// only remembered, so that the root check moves the entry into the server's default folder. Runs on
// the root check's thread; journal, ignore-list and listener failures propagate.
#pragma once

#include <vector>

#include "core/src/KXContextInstance.h"
#include "core/src/common/KXCommandVisitor.h"
#include "corelib/RVRef.h"
#include "corelib/fs/RVPath.h"

namespace kx {

class KXACLRejectedCommandVisitor : public cmd::KXICommandVisitor {
public:
    explicit KXACLRejectedCommandVisitor(rv::RVAutoPtr<KXContextInstance> context);

    void process(const cmd::KXCCreateDir& command) override;
    void process(const cmd::KXCDeleteDir& command) override;
    void process(const cmd::KXCCreateFile& command, cmd::KXCancellationToken token) override;
    void process(const cmd::KXCUpdateFile& command, cmd::KXCancellationToken token) override;
    void process(const cmd::KXCDeleteFile& command) override;
    void process(const cmd::KXCDeletePath& command) override;
    void process(const cmd::KXCMovePath& command) override;

    // Relative paths of the refused uploads and folder creations (a folder's ends in "/"), in the
    // order met.
    std::vector<rv::fs::RVPath> refusedUploads;

private:
    rv::RVAutoPtr<KXContextInstance> context;
};

}  // namespace kx
