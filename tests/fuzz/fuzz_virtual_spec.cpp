// The QBX_VIRTUAL parser: one entry alone, and the whole list as the
// variable gives it (adapters made, with their targets, when it parses).
#include <cstdint>
#include <cstdlib>
#include <string>

#include "FuzzSupport.h"
#include "virtual/VirtualAdapter.h"

using namespace qbx;

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz::PrivateHome();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string text = fuzz::Text(data, size);
    std::string error;
    if (auto options = virt::ParseAdapterSpec(text, &error)) {
        if (options->serialNumber.empty()) {
            std::abort();  // a parsed entry always names its adapter
        }
    } else if (error.empty()) {
        std::abort();  // a refusal says why
    }
    // A list of a few adapters is made; a long one only parsed entry by entry.
    size_t entries = 1;
    for (char c : text) {
        entries += c == ',';
    }
    if (entries <= 4) {
        virt::VirtualBus::Instance().Reset(text, &error);
    }
    return 0;
}
