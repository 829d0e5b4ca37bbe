// A client-side holder of one controller handle; destroying it closes the
// handle.
#pragma once

#include "quobrix/quobrix.h"

class CQBXClass {
public:
    CQBXClass() = default;
    virtual ~CQBXClass();
    CQBXClass(const CQBXClass &) = delete;
    CQBXClass &operator=(const CQBXClass &) = delete;

    int m_handle = 0;
};
