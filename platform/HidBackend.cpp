#include "platform/HidBackend.h"

#include <algorithm>
#include <mutex>

namespace qbx::platform {
namespace {

struct Registry {
    std::mutex mutex;
    std::vector<std::pair<int, HidBackend *>> backends;
};

Registry &TheRegistry() {
    static Registry registry;
    return registry;
}

}  // namespace

void RegisterHidBackend(HidBackend *backend, int order) {
    Registry &registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    registry.backends.emplace_back(order, backend);
    std::stable_sort(registry.backends.begin(), registry.backends.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
}

std::vector<HidBackend *> HidBackends() {
    Registry &registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    std::vector<HidBackend *> result;
    for (auto &[order, backend] : registry.backends) {
        result.push_back(backend);
    }
    return result;
}

}  // namespace qbx::platform
