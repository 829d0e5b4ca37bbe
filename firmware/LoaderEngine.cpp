#include "firmware/LoaderEngine.h"

#include <atomic>

namespace qbx::firmware {

LoaderEngine &LibraryEngine();

namespace {
std::atomic<LoaderEngine *> testingEngine{nullptr};
}  // namespace

LoaderEngine &Engine() {
    LoaderEngine *engine = testingEngine.load();
    return engine ? *engine : LibraryEngine();
}

void SetEngineForTesting(LoaderEngine *engine) { testingEngine = engine; }

}  // namespace qbx::firmware
