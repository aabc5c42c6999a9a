// The condition a write to the server puts on the server's copy, read from the journal's record, so
// that a change made on the server after the last listing is never overwritten or deleted unseen
// (the server answers 412 instead). An upload of an entry the server had (remote state 2) and a file
// delete require the version the row knows (If-Match with its entity tag); an upload of an entry
// the server never had (remote state 0) requires that there still is none (If-None-Match: *). A
// tag that cannot serve gives no condition, with a log line: an empty one (the record could not
// read the server's) or a weak one ("W/", which never matches If-Match).
#pragma once

#include "core/src/common/KXFile.h"
#include "webdav/KXWebdavPrecondition.h"

namespace kx {

KXWebdavPrecondition uploadPrecondition(const KXFile& record);
KXWebdavPrecondition deletePrecondition(const KXFile& record);

}  // namespace kx
