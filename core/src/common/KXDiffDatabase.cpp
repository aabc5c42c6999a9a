#include "core/src/common/KXDiffDatabase.h"

#include <algorithm>
#include <utility>

#include "corelib/RVException.h"
#include "corelib/RVLog.h"

namespace kx {

namespace {

constexpr std::chrono::nanoseconds::rep kNanosecondsPerMicrosecond = 1000;

std::string unixText(const rv::fs::RVPath& path) { return path.toString(rv::fs::RVPath::STYLE_UNIX); }

}  // namespace

KXDiffDatabase::KXDiffDatabase(KXFileStorage& journal) : journal(journal) {}

KXDiffDatabase::~KXDiffDatabase() = default;

std::chrono::microseconds KXDiffDatabase::now() {
    const auto sinceEpoch = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    return std::chrono::microseconds(sinceEpoch.count() / kNanosecondsPerMicrosecond);
}

void KXDiffDatabase::update(const rv::fs::RVPath& path, std::chrono::microseconds time) {
    const std::string text = unixText(path);
    std::lock_guard<std::mutex> lock(mutex);
    const auto found = std::find_if(records.begin(), records.end(),
                                    [&text](const auto& record) { return unixText(record.path) == text; });
    if (found != records.end())
        found->time = time;
    else
        records.push_back({path, time});
}

KXDiffQueueDelta<std::chrono::microseconds> KXDiffDatabase::delta(Lister local, Lister remote,
                                                                  std::chrono::microseconds since) {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<KXDiffRecord<std::chrono::microseconds>> changed;
    for (const auto& record : records)
        if (record.time > since)
            changed.push_back(record);

    KXDiffQueueDelta<std::chrono::microseconds> result{{}, since};
    std::sort(changed.begin(), changed.end());
    for (const auto& record : changed) {
        const rv::RVAutoPtr<KXIDirectoryList> localList = local(record.path);
        const rv::RVAutoPtr<KXIDirectoryList> remoteList = remote(record.path);
        if (!localList || !remoteList)
            throw rv::RVNullPointerException(0);
        compareFiles(*localList, *remoteList, result.entries);
        result.stamp = std::max(result.stamp, record.time);
    }
    return result;
}

void KXDiffDatabase::compareFiles(const KXIDirectoryList& local, const KXIDirectoryList& remote,
                                  std::vector<KXDiffEntry>& entries) const {
    for (const auto& entry : local.files) {
        if (const KXFile* server = remote.findRecord(entry))
            judge(entry.second, *server, entries);
        else
            entries.push_back({rv::fs::RVPath(entry.second.path), KXFile()});
    }
    for (const auto& entry : remote.files) {
        if (local.findRecord(entry) == nullptr)
            entries.push_back({rv::fs::RVPath(entry.second.path), entry.second});
    }
}

void KXDiffDatabase::judge(const KXFile& local, const KXFile& remote, std::vector<KXDiffEntry>& entries) const {
    KXFile row(local);
    if (!journal.tryGetRecord(local, row)) {
        RV_LOG_ERROR("Owerriding untracked file.\n");
        return;
    }
    if (row.etag.value.empty())
        return;
    if (row.etag.value != remote.etag.value) {
        RV_LOG_ERROR("Local file has different remote etag then remote file {0} != {1} => deleted and created with "
                     "same name => fail\n",
                     row.etag.toString(), remote.etag.toString());
        return;
    }
    if (remote.etag.version > row.etag.version)
        entries.push_back({rv::fs::RVPath(row.path), remote});
    else if (remote.etag.version < row.etag.version)
        RV_LOG_ERROR("Local file has greather remote version then remote file {0} < {1} => something wrong happen :(\n",
                     remote.etag.toString(), row.etag.toString());
}

}  // namespace kx
