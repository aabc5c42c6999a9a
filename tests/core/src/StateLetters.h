// One-letter names of the side states, so that tables of state pairs read as the grid they are:
// U nothing known, L present locally, R present on the server, M modified, D deleted.
#pragma once

#include "core/src/common/KXFile.h"

namespace kx::test::states {

using S = KXFile::State;

constexpr S U = KXFile::ON_UNKNOWN;
constexpr S L = KXFile::ON_LOCAL;
constexpr S R = KXFile::ON_REMOTE;
constexpr S M = KXFile::ON_MODIFIED;
constexpr S D = KXFile::ON_DELETED;

}  // namespace kx::test::states
