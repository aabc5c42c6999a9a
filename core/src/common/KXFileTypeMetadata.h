// How a journal row reads into a record: the 16 columns of kJournalColumns, in that order, go into
// one kx::KXFile, a hash column into a kx::KXHash. A NULL column keeps the default record's value
// (0 for the side states). Used by the journal and its listings through the extraction targets of
// the database layer; nothing here touches the database itself.
#pragma once

#include <cstddef>

#include "core/src/common/KXFile.h"
#include "core/src/common/KXHash.h"
#include "corelib/RVSharedPtr.h"
#include "corelib/db/RVDBExtraction.h"

namespace kx {

// The select list every record query uses; `dir` is derived from `path` and not read back.
constexpr char kJournalColumns[] =
    "pathReverse, path, isDirectory, hash, localState, etag, size, remoteState, modified, storeState, "
    "collectionOwner, collectionId, shareLink, displayName, resourceType, updated";

}  // namespace kx

namespace rv::db {

template <>
struct RVDBTypeMetadata<kx::KXHash> {
    static constexpr std::size_t kColumns = 1;
    // An empty or NULL text leaves the hash as it was.
    static void extract(std::size_t pos, kx::KXHash& target, const kx::KXHash& defaultValue,
                        const RVSharedPtr<RVDBAbstractExtractor>& extractor);
};

template <>
struct RVDBTypeMetadata<kx::KXFile> {
    static constexpr std::size_t kColumns = 16;
    static void extract(std::size_t pos, kx::KXFile& target, const kx::KXFile& defaultValue,
                        const RVSharedPtr<RVDBAbstractExtractor>& extractor);
};

}  // namespace rv::db
