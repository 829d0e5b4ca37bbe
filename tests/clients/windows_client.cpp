// A Windows client as users write one without the import library: it loads
// quobrix.dll with LoadLibrary, looks up every exported name with
// GetProcAddress, opens a virtual adapter (QBX_VIRTUAL), watches arrivals,
// and unloads the library while its threads run; twice, one adapter a
// cycle, so that a load after an unload is shown to work too (the library
// may keep itself loaded to the process's end: its threads run on). Any
// failure is printed and ends it with a status other than 0; a crash or
// hang after an unload fails its test as well.
//
//     windows_client <quobrix.dll> <exports.list> <quobrix.def> <serial> <serial>
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "quobrix/quobrix.h"

namespace {

std::wstring Wide(const std::string &text) {
    int n = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    std::wstring wide(n > 0 ? static_cast<size_t>(n) : 1, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, wide.data(), n);
    wide.resize(wide.size() - 1);
    return wide;
}

std::vector<std::string> Lines(const char *path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        lines.push_back(line);
    }
    return lines;
}

std::string FirstWord(const std::string &line) {
    std::istringstream words(line);
    std::string word;
    words >> word;
    return word;
}

// The name each entry of the export list is exported under: the plain name,
// or for a "name = C++ declaration" entry the decorated name the module
// definition file gives it. Empty when an entry has none there.
std::vector<std::string> ExportedNames(const char *listPath, const char *defPath, std::string *error) {
    std::vector<std::string> defined;
    bool inExports = false;
    for (const std::string &line : Lines(defPath)) {
        std::string word = FirstWord(line);
        if (word == "EXPORTS") {
            inExports = true;
        } else if (inExports && !word.empty()) {
            defined.push_back(word);
        }
    }
    std::vector<std::string> names;
    for (const std::string &line : Lines(listPath)) {
        std::string name = FirstWord(line.substr(0, line.find('=')));
        if (name.empty() || name[0] == '#') {
            continue;
        }
        bool decorated = line.find('=') != std::string::npos;
        std::string found;
        for (const std::string &d : defined) {
            if (decorated ? d.rfind("?" + name + "@", 0) == 0 : d == name) {
                found = d;
            }
        }
        if (found.empty()) {
            *error += name + " is not in the module definition file\n";
        }
        names.push_back(found);
    }
    return names;
}

CRITICAL_SECTION reportsLock;
CONDITION_VARIABLE reportsChanged;
int reports = 0;

void QBX_CALL OnDevice(int, const char *) {
    EnterCriticalSection(&reportsLock);
    ++reports;
    LeaveCriticalSection(&reportsLock);
    WakeAllConditionVariable(&reportsChanged);
}

template <typename Function>
Function Find(HMODULE library, const char *name) {
    return reinterpret_cast<Function>(reinterpret_cast<void *>(GetProcAddress(library, name)));
}

// One load, use and unload; the failures in *error.
void Cycle(const std::wstring &dll, const std::vector<std::string> &names, const std::string &serial,
           std::string *error) {
    HMODULE library = LoadLibraryW(dll.c_str());
    if (!library) {
        *error += "LoadLibrary failed: " + std::to_string(GetLastError()) + "\n";
        return;
    }
    int resolved = 0;
    for (const std::string &name : names) {
        if (!name.empty() && GetProcAddress(library, name.c_str())) {
            ++resolved;
        } else if (!name.empty()) {
            *error += "GetProcAddress found no " + name + "\n";
        }
    }
    std::printf("%d of %zu names resolved\n", resolved, names.size());

    auto suppressCheck = Find<decltype(&qbxSuppressFirmwareCheck)>(library, "qbxSuppressFirmwareCheck");
    auto open = Find<decltype(&qbxOpen)>(library, "qbxOpen");
    auto readRegister = Find<decltype(&qbxI2C_RegisterRead)>(library, "qbxI2C_RegisterRead");
    auto detect = Find<decltype(&qbxEnableDeviceDetect)>(library, "qbxEnableDeviceDetect");
    auto invoke = Find<decltype(&qbxInvokeBSL)>(library, "qbxInvokeBSL");
    decltype(&GetSerialNumberFromHandleW) serialOf = nullptr;
    for (const std::string &name : names) {
        if (name.rfind("?GetSerialNumberFromHandleW@", 0) == 0) {
            serialOf = Find<decltype(&GetSerialNumberFromHandleW)>(library, name.c_str());
        }
    }
    if (!suppressCheck || !open || !readRegister || !detect || !invoke || !serialOf) {
        *error += "a function this client calls is missing\n";
        FreeLibrary(library);
        return;
    }
    suppressCheck(1);
    if (detect(1, OnDevice) != 1) {
        *error += "qbxEnableDeviceDetect did not start the watch\n";
    }
    int handle = open(serial.c_str());
    if (handle <= 0) {
        *error += "qbxOpen(" + serial + ") gave " + std::to_string(handle) + "\n";
    } else {
        int value = readRegister(handle, 0x50, 0x10);
        if (value < 0 || value > 0xFF) {
            *error += "qbxI2C_RegisterRead gave " + std::to_string(value) + "\n";
        }
        wchar_t wide[260] = {};
        int n = serialOf(handle, wide, 260);
        if (n != 0 || Wide(serial) != wide) {
            *error += "the decorated GetSerialNumberFromHandleW gave " + std::to_string(n) + "\n";
        }
        // The adapter leaves for its loader: the watch reports it, so its
        // thread is known to run when the library goes.
        EnterCriticalSection(&reportsLock);
        int before = reports;
        LeaveCriticalSection(&reportsLock);
        if (invoke(handle) != 0) {
            *error += "qbxInvokeBSL failed\n";
        }
        EnterCriticalSection(&reportsLock);
        while (reports == before) {
            if (!SleepConditionVariableCS(&reportsChanged, &reportsLock, 10000)) {
                *error += "no arrival or removal reported within 10 s\n";
                break;
            }
        }
        LeaveCriticalSection(&reportsLock);
    }
    // The adapter's connection and the watch still run: no close, no
    // qbxEnableDeviceDetect(0).
    if (!FreeLibrary(library)) {
        *error += "FreeLibrary failed: " + std::to_string(GetLastError()) + "\n";
    }
    std::printf("quobrix.dll %s after FreeLibrary\n", GetModuleHandleW(L"quobrix.dll") ? "stays" : "is gone");
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: windows_client <quobrix.dll> <exports.list> <quobrix.def> <serial> <serial>\n");
        return 2;
    }
    InitializeCriticalSection(&reportsLock);
    InitializeConditionVariable(&reportsChanged);
    std::string error;
    std::vector<std::string> names = ExportedNames(argv[2], argv[3], &error);
    if (names.empty()) {
        error += std::string("no names in ") + argv[2] + "\n";
    }
    for (int cycle = 1; cycle <= 2 && error.empty(); ++cycle) {
        Cycle(Wide(argv[1]), names, argv[3 + cycle], &error);
        std::printf("cycle %d done\n", cycle);
        std::fflush(stdout);
    }
    if (!error.empty()) {
        std::fputs(error.c_str(), stderr);
        return 1;
    }
    // Whatever the library left running must not end the process now.
    std::puts("unloaded twice, still running");
    return 0;
}
