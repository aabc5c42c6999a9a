/*
 * Fills a record from one result row, reading each column at a fixed offset from the record's
 * first column. The offsets mirror the order of kJournalColumns, so a column added or moved there
 * has to change here and in kColumns as well. Plain columns go through readOr, side states through
 * readState, and both hash columns through the KXHash specialisation on the same extractor.
 */
#include "core/src/common/KXFileTypeMetadata.h"

#include <string_view>

#include "corelib/RVException.h"

namespace rv::db {

namespace {

template <class T>
void readOr(RVDBAbstractExtractor& reader, std::size_t pos, T& target, const T& fallback) {
    if (!reader.extract(pos, target))
        target = fallback;
}

// Takes no fallback: a NULL state becomes ON_UNKNOWN whatever the default record holds.
kx::KXFile::State readState(RVDBAbstractExtractor& reader, std::size_t pos) {
    int value = 0;
    if (!reader.extract(pos, value))
        return kx::KXFile::ON_UNKNOWN;
    return static_cast<kx::KXFile::State>(value);
}

}  // namespace

void RVDBTypeMetadata<kx::KXHash>::extract(std::size_t pos, kx::KXHash& target, const kx::KXHash& /*defaultValue*/,
                                           const RVSharedPtr<RVDBAbstractExtractor>& extractor) {
    if (!extractor)
        throw RVNullPointerException(0);
    std::string_view packed;
    // Text that setPackedHash cannot split also leaves the target unchanged: "ab:3" gives value
    // "ab" and version 3, while "a:b:3" has two separators and is ignored.
    if (extractor->extract(pos, packed) && !packed.empty())
        target.setPackedHash(packed);
}

void RVDBTypeMetadata<kx::KXFile>::extract(std::size_t pos, kx::KXFile& target, const kx::KXFile& defaultValue,
                                           const RVSharedPtr<RVDBAbstractExtractor>& extractor) {
    if (!extractor)
        throw RVNullPointerException(0);
    RVDBAbstractExtractor& reader = *extractor;
    readOr(reader, pos + 0, target.pathReverse, defaultValue.pathReverse);
    readOr(reader, pos + 1, target.path, defaultValue.path);
    readOr(reader, pos + 2, target.isDirectory, defaultValue.isDirectory);
    RVDBTypeMetadata<kx::KXHash>::extract(pos + 3, target.contentHash, defaultValue.contentHash, extractor);
    target.localState = readState(reader, pos + 4);
    RVDBTypeMetadata<kx::KXHash>::extract(pos + 5, target.etag, defaultValue.etag, extractor);
    unsigned long size = 0;
    target.size = reader.extract(pos + 6, size) ? size : defaultValue.size;
    target.remoteState = readState(reader, pos + 7);
    readOr(reader, pos + 8, target.modified, defaultValue.modified);
    int storeState = 0;
    // A NULL store state becomes 0, not the default record's value, unlike the size above.
    target.setState(static_cast<kx::KXFile::StoreState>(reader.extract(pos + 9, storeState) ? storeState : 0));
    readOr(reader, pos + 10, target.collectionOwner, defaultValue.collectionOwner);
    readOr(reader, pos + 11, target.collectionId, defaultValue.collectionId);
    readOr(reader, pos + 12, target.shareLink, defaultValue.shareLink);
    readOr(reader, pos + 13, target.displayName, defaultValue.displayName);
    readOr(reader, pos + 14, target.resourceType, defaultValue.resourceType);
    readOr(reader, pos + 15, target.updated, defaultValue.updated);
}

}  // namespace rv::db
