// Sync commands: one unit of work (create, update or delete one item, on the server or the local
// disk) that the reconciliation engine queues and a queue worker runs once through the executor of
// its side (double dispatch through accept). A command does no I/O itself and never changes its
// record or stream after construction. Whatever an executor throws passes through accept unchanged.
//
// Layout: KXICommand and KXILocalCommand derive from KXICommandBase without virtual inheritance, so
// a command with both interfaces holds two base parts, each with its own count and progress slot.
// A command is held through exactly one of them (RVAutoPtr<KXICommand> on the output queue,
// RVAutoPtr<KXILocalCommand> on the input queue); the last release through that part deletes it.
// Progress must be emitted through the same part: executors use the emitProgress helper of their
// visitor interface (KXCommandVisitor.h), never a cast of their own. One thread at a time per command.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "core/src/common/KXFile.h"
#include "corelib/RVRef.h"
#include "corelib/RVSharedPtr.h"
#include "corelib/fs/RVStream.h"
#include "corelib/threads/RVCancellationToken.h"

namespace kx::cmd {

class KXICommandVisitor;
class KXILocalCommandVisitor;

using KXCancellationToken = rv::RVSharedPtr<rv::RVCancellationToken>;
// Owns one reference to the content stream; released exactly once, when the command goes.
using KXCommandStream = rv::RVAutoPtr<rv::RVIInputStreamBase<unsigned char>>;

// What the queue counters charge for a command that moves no content, in bytes.
constexpr uint64_t kCommandWithoutContentSize = 512;
// The type under which the queue counters count transfers.
constexpr char kTransferCommandType[] = "ud";

class KXICommandBase : public rv::RVRef {
public:
    using ProgressSlot = std::function<void(double)>;

    ~KXICommandBase() override = default;

    virtual std::string getType() const;
    virtual uint64_t getSize() const;
    // An empty function clears the slot.
    virtual void setSlotProgress(const ProgressSlot& slot);
    // Without a slot (before the worker sets it, after it clears it) the value goes nowhere.
    virtual void emitSignalProgress(double fraction) const;
    // The record the command works on (a move: its source), so that a queue can look at the item
    // again after a failure; null for a command without one.
    virtual const KXFile* getRecord() const { return nullptr; }

private:
    ProgressSlot progressSlot;
};

// A command that can run towards the server.
class KXICommand : public KXICommandBase {
public:
    virtual void accept(KXICommandVisitor* visitor, KXCancellationToken token) = 0;
};

// A command that can run on the local disk.
class KXILocalCommand : public KXICommandBase {
public:
    virtual void accept(KXILocalCommandVisitor* visitor, KXCancellationToken token) = 0;
};

class KXCCreateDir : public KXICommand, public KXILocalCommand {
public:
    explicit KXCCreateDir(const KXFile& record) : file(record) {}
    const KXFile* getRecord() const override { return &file; }
    void accept(KXICommandVisitor* visitor, KXCancellationToken token) override;
    void accept(KXILocalCommandVisitor* visitor, KXCancellationToken token) override;

    const KXFile file;
};

class KXCDeleteDir : public KXICommand, public KXILocalCommand {
public:
    explicit KXCDeleteDir(const KXFile& record) : file(record) {}
    const KXFile* getRecord() const override { return &file; }
    void accept(KXICommandVisitor* visitor, KXCancellationToken token) override;
    void accept(KXILocalCommandVisitor* visitor, KXCancellationToken token) override;

    const KXFile file;
};

class KXCDeleteFile : public KXICommand, public KXILocalCommand {
public:
    explicit KXCDeleteFile(const KXFile& record) : file(record) {}
    const KXFile* getRecord() const override { return &file; }
    void accept(KXICommandVisitor* visitor, KXCancellationToken token) override;
    void accept(KXILocalCommandVisitor* visitor, KXCancellationToken token) override;

    const KXFile file;
};

// The part the two file commands share. They take over the creator's reference to `contentStream`
// (no reference is added) and must be given one. Their destructor only drops that reference: it
// never touches the local file, since a completed download stamps its file before placing it and an
// upload leaves the local file alone, while a failed or cancelled transfer must leave the file's time
// as it was.
class KXCFileTransfer : public KXICommand, public KXILocalCommand {
public:
    KXCFileTransfer(const KXFile& record, rv::RVIInputStreamBase<unsigned char>* contentStream)
        : file(record), stream(contentStream) {}
    KXCFileTransfer(const KXCFileTransfer&) = delete;
    KXCFileTransfer& operator=(const KXCFileTransfer&) = delete;

    std::string getType() const override;
    // The stream's fixed size, 0 when it has none.
    uint64_t getSize() const override;
    const KXFile* getRecord() const override { return &file; }

    const KXFile file;
    const KXCommandStream stream;
};

class KXCCreateFile : public KXCFileTransfer {
public:
    using KXCFileTransfer::KXCFileTransfer;
    void accept(KXICommandVisitor* visitor, KXCancellationToken token) override;
    void accept(KXILocalCommandVisitor* visitor, KXCancellationToken token) override;
};

class KXCUpdateFile : public KXCFileTransfer {
public:
    using KXCFileTransfer::KXCFileTransfer;
    void accept(KXICommandVisitor* visitor, KXCancellationToken token) override;
    void accept(KXILocalCommandVisitor* visitor, KXCancellationToken token) override;
};

// Server side only: the local disk has nothing to delete by path.
class KXCDeletePath : public KXICommand {
public:
    explicit KXCDeletePath(const KXFile& record) : file(record) {}
    const KXFile* getRecord() const override { return &file; }
    void accept(KXICommandVisitor* visitor, KXCancellationToken token) override;

    const KXFile file;
};

class KXCMovePath : public KXICommand, public KXILocalCommand {
public:
    KXCMovePath(const KXFile& fromRecord, const KXFile& toRecord) : from(fromRecord), to(toRecord) {}
    const KXFile* getRecord() const override { return &from; }
    void accept(KXICommandVisitor* visitor, KXCancellationToken token) override;
    void accept(KXILocalCommandVisitor* visitor, KXCancellationToken token) override;

    const KXFile from;
    const KXFile to;
};

}  // namespace kx::cmd
