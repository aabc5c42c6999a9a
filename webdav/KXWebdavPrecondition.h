// The condition a write to the server carries, apart from the WebDAV client so that the sync
// runtime can name it without neon. A plain value: any thread may copy it.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

// What an upload requires of the server's copy: nothing, the entity tag the caller last saw
// (a tag as listings give it, without its quotes), or that no resource exists there yet.
struct KXWebdavPrecondition {
    enum Kind : int32_t { None = 0, IfMatch = 1, IfNoneMatchAny = 2 };
    Kind kind = None;
    std::string etag;

    static KXWebdavPrecondition ifMatch(std::string tag) { return KXWebdavPrecondition{IfMatch, std::move(tag)}; }
    static KXWebdavPrecondition ifNoneMatchAny() { return KXWebdavPrecondition{IfNoneMatchAny, std::string()}; }
};
