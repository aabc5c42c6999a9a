#include "corelib/crypto/RVSHA256Ctx.h"

#include <openssl/evp.h>

#include "corelib/crypto/RVDigest.h"

namespace rv::crypto {

namespace {

constexpr int kSuccess = 1;
constexpr int kFailure = 0;

class RVSHA256CtxOpenSSL : public RVSHA256CtxImpl {
public:
    RVSHA256CtxOpenSSL() : context(EVP_MD_CTX_new()) {
        // A failed initialisation is kept and reported by every later call, not thrown, so a
        // download can still be written and its hash simply counts as missing.
        ready = context != nullptr && EVP_DigestInit_ex(context, EVP_sha256(), nullptr) == 1;
    }
    ~RVSHA256CtxOpenSSL() override { EVP_MD_CTX_free(context); }
    RVSHA256CtxOpenSSL(const RVSHA256CtxOpenSSL&) = delete;
    RVSHA256CtxOpenSSL& operator=(const RVSHA256CtxOpenSSL&) = delete;

    int update(const void* data, size_t length) override {
        if (!ready)
            return kFailure;
        if (EVP_DigestUpdate(context, data, length) != 1) {
            ready = false;
            return kFailure;
        }
        return kSuccess;
    }

    int finish(RVSHA256Ctx& owner) override {
        if (!ready || owner.digest.data == nullptr || owner.digest.size != kSHA256Size)
            return kFailure;
        ready = false;  // one digest per state
        unsigned int written = 0;
        if (EVP_DigestFinal_ex(context, owner.digest.data, &written) != 1 ||
            written != static_cast<unsigned int>(kSHA256Size))
            return kFailure;
        return kSuccess;
    }

private:
    EVP_MD_CTX* context;
    bool ready = false;
};

}  // namespace

RVSHA256Ctx::RVSHA256Ctx() : impl(new RVSHA256CtxOpenSSL) { digest.allocate(kSHA256Size); }

}  // namespace rv::crypto
