#include "platform/windows/SetupDi.h"

#include <setupapi.h>

#include <cstdint>

namespace qbx::platform::win32 {
namespace {

std::wstring InterfacePath(HDEVINFO set, SP_DEVICE_INTERFACE_DATA &entry) {
    DWORD size = 0;
    SetupDiGetDeviceInterfaceDetailW(set, &entry, nullptr, 0, &size, nullptr);
    if (size < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) {
        return {};
    }
    // Aligned for the record the text follows.
    std::vector<uint64_t> buffer((size + sizeof(uint64_t) - 1) / sizeof(uint64_t));
    auto *detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W *>(buffer.data());
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
    if (!SetupDiGetDeviceInterfaceDetailW(set, &entry, detail, size, nullptr, nullptr)) {
        return {};
    }
    // The text ends within the size the system asked for.
    const wchar_t *begin = detail->DevicePath;
    const wchar_t *end = reinterpret_cast<const wchar_t *>(reinterpret_cast<const char *>(buffer.data()) + size);
    const wchar_t *stop = begin;
    while (stop < end && *stop) {
        ++stop;
    }
    return std::wstring(begin, stop);
}

}  // namespace

std::vector<std::wstring> PresentInterfaces(const GUID &interfaceClass) {
    std::vector<std::wstring> paths;
    HDEVINFO set = SetupDiGetClassDevsW(&interfaceClass, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE) {
        return paths;
    }
    SP_DEVICE_INTERFACE_DATA entry{};
    entry.cbSize = sizeof entry;
    for (DWORD i = 0; SetupDiEnumDeviceInterfaces(set, nullptr, &interfaceClass, i, &entry); ++i) {
        std::wstring path = InterfacePath(set, entry);
        if (!path.empty()) {
            paths.push_back(std::move(path));
        }
    }
    SetupDiDestroyDeviceInfoList(set);
    return paths;
}

}  // namespace qbx::platform::win32
