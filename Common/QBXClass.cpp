#include "Common/QBXClass.h"

CQBXClass::~CQBXClass() {
    if (m_handle != 0) {
        qbxClose(m_handle);
    }
}
