#include "core/src/modules/KXCommandsProcessor.h"

namespace kx::module {

KXCommandsProcessor::KXCommandsProcessor(KXWebdavClient& client, const rv::fs::RVPath& rootPath)
    : client(client), rootPath(rootPath) {}

KXCommandsProcessor::~KXCommandsProcessor() = default;

void KXCommandsProcessor::setContext(const rv::RVAutoPtr<KXContextInstance>& newContext) {
    context = newContext.get();
}

}  // namespace kx::module
