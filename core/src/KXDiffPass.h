// The decisions of one dirty pass of the diff thread (KXDiffPool): the pass's rows in a diff tree,
// the tree checks, the conflict table, and the walk that hands each record, parents first, to the
// decision table. The object holds what one pass learns as it goes (the rows a folder decision
// rewrote, the folders already decided, the folders whose creation on the server was queued, the
// conflicts solved), so a new one is made for each pass. Runs on the diff thread only (tests call
// the steps on their own thread with no thread running); the pool it was made by outlives it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/src/KXConflictSolutionItem.h"
#include "core/src/KXContextInstance.h"
#include "core/src/KXISyncModule.h"
#include "core/src/common/KXFile.h"
#include "corelib/RVRef.h"
#include "corelib/fs/RVPath.h"

namespace kx {

class KXDiffPool;

// What one dirty pass read for the decisions: the changed rows (ordered by directory) and the rows
// of the three state pairs that make the conflict table.
struct KXDirtyPass {
    std::vector<KXFile> delta;
    std::vector<KXFile> deletedModified;   // local 4, remote 3
    std::vector<KXFile> modifiedDeleted;   // local 3, remote 4
    std::vector<KXFile> modifiedModified;  // local 3, remote 3
};

class KXDiffPass {
public:
    // What one record's pair of side states asks for.
    enum class Action { None, Forget, CreateIn, CreateOut, UpdateIn, UpdateOut, DeleteIn, DeleteOut, Collision };

    KXDiffPass(KXDiffPool& pool, rv::RVAutoPtr<KXISyncModule> module, rv::RVAutoPtr<KXILocalSyncModule> localModule,
               rv::RVAutoPtr<KXContextInstance> context);
    KXDiffPass(const KXDiffPass&) = delete;
    KXDiffPass& operator=(const KXDiffPass&) = delete;

    // Decides the pass's rows; `mayWalk` is asked after the tree checks and the conflict table, just
    // before the walk: false ends the pass there, and decide returns false.
    bool decide(KXDirtyPass& pass, const std::function<bool()>& mayWalk);

    // One record's action: chosen from its pair of side states (a folder's own decisions may first
    // change the pair), then carried out: a command on a queue, the journal rows forgotten, or a
    // collision notice.
    void compareRecord(KXFile& record);
    Action chooseAction(KXFile& record);
    void queueAction(KXFile& record, Action action);
    // The walk function: false only once the pool is stopping.
    bool walkRecord(KXFile& record, std::vector<KXFile>& deltaList, const KXConflictTable& table);
    // Applies the record's conflict solution; false: the record gets no decision this pass.
    bool checkConflictsTable(KXFile& record, std::vector<KXFile>& deltaList, const KXConflictTable& table);
    // The entry for a file changed on both sides: keep the local version under a free name.
    void localCopyName(const KXFile& record, KXConflictTable& table);
    // Reads the journal's rows of the three conflict pairs into the pass and gives each its
    // solution: deleted locally, changed on the server (4,3): the server wins; changed locally,
    // deleted on the server (3,4): the local side wins, unless another entry on the server took
    // its name (then both are kept); changed on both (3,3): both are kept.
    void readConflicts(KXDirtyPass& pass, KXConflictTable& table);
    // A folder deleted locally while present on the server: true when it may go from the server as
    // a whole (the server holds nothing the journal does not know as synced); otherwise it is
    // re-created locally (the record and its row at local 0) and its entries are decided one by one.
    // A folder the server refuses to list (KXException) is backed off instead: true, with its delete
    // held back until the retry is due, and nothing below it decided this pass.
    bool decideLocalFolderDelete(KXFile& folder);

    // Conflicts whose solution was carried out so far.
    uint64_t solvedConflictCount() const { return solvedConflicts; }

private:
    void renameFailed(KXFile& record);
    enum class Refused { Upload, Download, LocalDelete };
    // A command refused for what stands on its way (`why`, in words): backed off, and told once
    // (an upload's refusal only logged, as the local file stays where the user sees it).
    void refuse(const KXFile& record, Refused what, const std::string& why);
    void forget(const KXFile& record);
    // The record's folder is on the server, or its creation there was queued this pass.
    bool parentIsOnServer(const KXFile& record);
    // Every journal row below a folder (not the folder's own).
    std::vector<KXFile> rowsBelow(const KXFile& folder);
    // A folder deleted on the server that holds local changes or never-uploaded entries.
    bool holdsLocalWork(const KXFile& folder);
    // The sync folder and the record's place in it; false for a path that would leave it.
    bool locate(const KXFile& record, rv::fs::RVPath& root, rv::fs::RVPath& absolute) const;
    rv::RVAutoPtr<KXIContextNotificationListener> listener() const { return context->notification(); }

    KXDiffPool& pool;
    rv::RVAutoPtr<KXISyncModule> module;
    rv::RVAutoPtr<KXILocalSyncModule> localModule;
    rv::RVAutoPtr<KXContextInstance> context;
    std::set<std::string> rereadPaths;  // rows a folder decision rewrote: the walk reads them again
    std::map<std::string, bool> folderDecisions;
    uint64_t solvedConflicts = 0;
    std::set<std::string> foldersGoingUp;  // folders whose creation on the server this pass queued
};

}  // namespace kx
