// An incremental SHA-256 state for data that arrives in pieces (a download hashed while it is
// written). update() and finish() return 1 on success and 0 on any failure, including a state that
// could not be initialised or was already finished; a state makes one digest. `digest` is an RVHash
// and owns its 32 bytes: nobody deletes them. update() and finish() throw RVNullPointerException
// (code 0) on a moved-from state. One thread at a time.
#pragma once

#include <cstddef>

#include "corelib/RVRef.h"
#include "corelib/crypto/RVHash.h"

namespace rv::crypto {

struct RVSHA256Ctx;

class RVSHA256CtxImpl : public RVRef {
public:
    [[nodiscard]] virtual int update(const void* data, size_t length) = 0;
    // Writes the digest into owner.digest.
    [[nodiscard]] virtual int finish(RVSHA256Ctx& owner) = 0;
};

struct RVSHA256Ctx {
    RVSHA256Ctx();

    [[nodiscard]] int update(const void* data, size_t length) { return impl->update(data, length); }
    [[nodiscard]] int finish() { return impl->finish(*this); }

    RVHash digest;
    RVAutoPtr<RVSHA256CtxImpl> impl;
};

}  // namespace rv::crypto
