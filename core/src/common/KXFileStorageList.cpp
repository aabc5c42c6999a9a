/*
 * One pass hands each record, by its isDirectory flag alone, to addDir or addFile of the base
 * class.
 */
#include "core/src/common/KXFileStorageList.h"

#include <utility>

namespace kx {

KXFileStorageList::KXFileStorageList(std::vector<KXFile>& rows) {
    for (KXFile& row : rows) {
        if (row.isDirectory)
            addDir(std::move(row));
        else
            addFile(std::move(row));
    }
}

KXFileStorageList::~KXFileStorageList() = default;

}  // namespace kx
