#include "core/src/KXACLRejectedCommandVisitor.h"

#include <utility>

#include "corelib/RVException.h"

namespace kx {

KXACLRejectedCommandVisitor::KXACLRejectedCommandVisitor(rv::RVAutoPtr<KXContextInstance> context)
    : context(std::move(context)) {
    if (!this->context)
        throw rv::RVNullPointerException("No context for the refused commands", 0);
}

// A folder the server will not let us create would have every upload inside it refused pass after
// pass: it moves into the default folder with its content, like a refused upload.
void KXACLRejectedCommandVisitor::process(const cmd::KXCCreateDir& command) {
    refusedUploads.emplace_back(command.file.path);
}

void KXACLRejectedCommandVisitor::process(const cmd::KXCDeleteDir& command) {
    const KXFile& record = command.file;
    context->files()->setDeletedDirectory(record, false);
    context->getBlacklist()->insert(rv::fs::RVPath(record.path), PathIgnore::IGNORE_BY_SYSTEM);
    if (auto listener = context->notification())
        listener->directoryDeleted(record);
}

void KXACLRejectedCommandVisitor::process(const cmd::KXCCreateFile& command, cmd::KXCancellationToken) {
    refusedUploads.emplace_back(command.file.path);
}

void KXACLRejectedCommandVisitor::process(const cmd::KXCUpdateFile& command, cmd::KXCancellationToken) {
    refusedUploads.emplace_back(command.file.path);
}

void KXACLRejectedCommandVisitor::process(const cmd::KXCDeleteFile& command) {
    const KXFile& record = command.file;
    context->files()->setDeletedFile(record, false);
    context->getBlacklist()->insert(rv::fs::RVPath(record.path), PathIgnore::IGNORE_BY_SYSTEM);
    if (auto listener = context->notification())
        listener->itemDeleted(record);
}

void KXACLRejectedCommandVisitor::process(const cmd::KXCDeletePath&) {}

void KXACLRejectedCommandVisitor::process(const cmd::KXCMovePath&) {}

}  // namespace kx
