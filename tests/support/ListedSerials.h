// The serial numbers of the adapters the library lists, in its order, for
// the suites on a real or emulated bus. Header-only, over the exported
// interface alone: the guest's suites link the shared library.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quobrix/quobrix.h"

namespace qbx::test {

inline std::vector<std::string> ListedSerials() {
    std::vector<std::string> serials;
    int n = qbxFindControllers();
    for (int i = 0; i < n; ++i) {
        char serial[41] = {};
        EXPECT_EQ(qbxGetSerialNumber(i, serial), 0);
        serials.push_back(serial);
    }
    return serials;
}

}  // namespace qbx::test
