#include "core/src/common/KXCommands.h"

#include "core/src/common/KXCommandVisitor.h"

namespace kx::cmd {

std::string KXICommandBase::getType() const {
    return std::string();
}

uint64_t KXICommandBase::getSize() const {
    return kCommandWithoutContentSize;
}

void KXICommandBase::setSlotProgress(const ProgressSlot& slot) {
    progressSlot = slot;
}

void KXICommandBase::emitSignalProgress(double fraction) const {
    if (progressSlot)
        progressSlot(fraction);
}

void KXCCreateDir::accept(KXICommandVisitor* visitor, KXCancellationToken /*token*/) {
    visitor->process(*this);
}
void KXCCreateDir::accept(KXILocalCommandVisitor* visitor, KXCancellationToken /*token*/) {
    visitor->process(*this);
}

void KXCDeleteDir::accept(KXICommandVisitor* visitor, KXCancellationToken /*token*/) {
    visitor->process(*this);
}
void KXCDeleteDir::accept(KXILocalCommandVisitor* visitor, KXCancellationToken /*token*/) {
    visitor->process(*this);
}

void KXCDeleteFile::accept(KXICommandVisitor* visitor, KXCancellationToken /*token*/) {
    visitor->process(*this);
}
void KXCDeleteFile::accept(KXILocalCommandVisitor* visitor, KXCancellationToken /*token*/) {
    visitor->process(*this);
}

std::string KXCFileTransfer::getType() const {
    return kTransferCommandType;
}
uint64_t KXCFileTransfer::getSize() const {
    return stream->hasFixedSize() ? static_cast<uint64_t>(stream->getFixedSize()) : 0;
}

void KXCCreateFile::accept(KXICommandVisitor* visitor, KXCancellationToken token) {
    visitor->process(*this, token);
}
void KXCCreateFile::accept(KXILocalCommandVisitor* visitor, KXCancellationToken token) {
    visitor->process(*this, token);
}

void KXCUpdateFile::accept(KXICommandVisitor* visitor, KXCancellationToken token) {
    visitor->process(*this, token);
}
void KXCUpdateFile::accept(KXILocalCommandVisitor* visitor, KXCancellationToken token) {
    visitor->process(*this, token);
}

void KXCDeletePath::accept(KXICommandVisitor* visitor, KXCancellationToken /*token*/) {
    visitor->process(*this);
}

void KXCMovePath::accept(KXICommandVisitor* visitor, KXCancellationToken /*token*/) {
    visitor->process(*this);
}
void KXCMovePath::accept(KXILocalCommandVisitor* visitor, KXCancellationToken /*token*/) {
    visitor->process(*this);
}

}  // namespace kx::cmd
