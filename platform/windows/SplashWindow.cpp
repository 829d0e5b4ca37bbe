#include "platform/SplashWindow.h"

#include <atomic>
#include <memory>

#include "platform/windows/Win32.h"

namespace qbx::platform {
namespace {

constexpr UINT_PTR kCloseTimer = 1;
// How long the opening call waits for the splash thread to show it.
constexpr DWORD kShowLimitMs = 2000;

std::atomic<bool> splashShown{false};

HMODULE ThisModule() {
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&ThisModule), &module);
    return module;
}

// Shared by the opening call and the splash thread: a caller that gave up
// waiting leaves it to the thread.
struct SplashRequest {
    SplashRequest() : ready(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    ~SplashRequest() {
        if (ready) {
            CloseHandle(ready);
        }
    }
    SplashRequest(const SplashRequest &) = delete;
    SplashRequest &operator=(const SplashRequest &) = delete;

    std::wstring file;
    int milliseconds = 0;
    HWND over = nullptr;     // the client's window it is centred over
    HANDLE ready = nullptr;  // set once shown or failed
    bool shown = false;
};

// The state of the one splash window, owned by its thread.
struct Splash {
    HBITMAP bitmap = nullptr;
    int width = 0;
    int height = 0;
    HWND over = nullptr;
    bool closePending = true;
};

LRESULT CALLBACK SplashProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto *splash = reinterpret_cast<Splash *>(GetWindowLongPtrW(window, GWLP_USERDATA));
    switch (message) {
    case WM_NCCREATE:
        SetWindowLongPtrW(window, GWLP_USERDATA,
                          reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW *>(lParam)->lpCreateParams));
        break;
    case WM_PAINT: {
        PAINTSTRUCT paint;
        HDC dc = BeginPaint(window, &paint);
        if (splash && splash->bitmap) {
            HDC memory = CreateCompatibleDC(dc);
            HGDIOBJ old = SelectObject(memory, splash->bitmap);
            BitBlt(dc, 0, 0, splash->width, splash->height, memory, 0, 0, SRCCOPY);
            SelectObject(memory, old);
            DeleteDC(memory);
        }
        EndPaint(window, &paint);
        return 0;
    }
    case WM_TIMER:
        if (wParam == kCloseTimer && splash && splash->closePending) {
            splash->closePending = false;
            KillTimer(window, kCloseTimer);
            HWND over = splash->over;
            DestroyWindow(window);
            if (over && IsWindow(over)) {
                RedrawWindow(over, nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN | RDW_UPDATENOW);
            }
        }
        return 0;
    case WM_MOUSEACTIVATE:
        return MA_NOACTIVATE;
    case WM_SETFOCUS:
        // The splash never keeps the focus: back to the window that had it.
        if (wParam && IsWindow(reinterpret_cast<HWND>(wParam))) {
            SetForegroundWindow(reinterpret_cast<HWND>(wParam));
        }
        return 0;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    default:
        break;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

void Report(SplashRequest &request, bool shown) {
    request.shown = shown;
    SetEvent(request.ready);
}

// Shows the splash and runs its message loop until the timer closed it.
void RunSplash(SplashRequest &request) {
    Splash splash;
    splash.over = request.over;
    int milliseconds = request.milliseconds;
    splash.bitmap = static_cast<HBITMAP>(
        LoadImageW(nullptr, request.file.c_str(), IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE | LR_CREATEDIBSECTION));
    BITMAP info{};
    if (!splash.bitmap || !GetObjectW(splash.bitmap, sizeof info, &info) || !RegisterSplashWindowClass()) {
        if (splash.bitmap) {
            DeleteObject(splash.bitmap);
        }
        Report(request, false);
        return;
    }
    splash.width = info.bmWidth;
    splash.height = info.bmHeight;
    RECT rect{};
    GetWindowRect(request.over, &rect);
    int x = rect.left + (rect.right - rect.left - splash.width) / 2;
    int y = rect.top + (rect.bottom - rect.top - splash.height) / 2;
    std::wstring className = win32::Widen(kSplashWindowClass);
    HWND window =
        CreateWindowExW(WS_EX_TOOLWINDOW | WS_EX_TOPMOST | WS_EX_NOACTIVATE, className.c_str(), L"", WS_POPUP, x, y,
                        splash.width, splash.height, nullptr, nullptr, ThisModule(), &splash);
    if (!window) {
        DeleteObject(splash.bitmap);
        Report(request, false);
        return;
    }
    ShowWindow(window, SW_SHOWNOACTIVATE);
    UpdateWindow(window);
    SetTimer(window, kCloseTimer, static_cast<UINT>(milliseconds), nullptr);
    Report(request, true);

    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    DeleteObject(splash.bitmap);
}

// The thread keeps the library loaded while the splash is up: a client that
// unloads it meanwhile unloads it when the splash has closed.
DWORD WINAPI SplashThread(void *parameter) {
    {
        std::unique_ptr<std::shared_ptr<SplashRequest>> request(
            static_cast<std::shared_ptr<SplashRequest> *>(parameter));
        RunSplash(**request);
        splashShown = false;
    }
    FreeLibraryAndExitThread(ThisModule(), 0);
}

struct FoundWindow {
    HWND window = nullptr;
};

BOOL CALLBACK TakeVisible(HWND window, LPARAM parameter) {
    if (!IsWindowVisible(window)) {
        return TRUE;
    }
    reinterpret_cast<FoundWindow *>(parameter)->window = window;
    return FALSE;
}

// The first visible window of the calling thread (a hidden one, such as
// an input method's, is no place for it).
HWND VisibleWindowOfThisThread() {
    FoundWindow found;
    EnumThreadWindows(GetCurrentThreadId(), TakeVisible, reinterpret_cast<LPARAM>(&found));
    return found.window;
}

}  // namespace

bool RegisterSplashWindowClass() {
    static const bool registered = [] {
        std::wstring name = win32::Widen(kSplashWindowClass);
        WNDCLASSW windowClass{};
        windowClass.lpfnWndProc = SplashProc;
        windowClass.hInstance = ThisModule();
        windowClass.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
        windowClass.lpszClassName = name.c_str();
        return RegisterClassW(&windowClass) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
    }();
    return registered;
}

bool SplashWindowShown() { return splashShown.load(); }

bool CallingThreadHasWindow() { return VisibleWindowOfThisThread() != nullptr; }

bool ShowSplashWindow(const std::string &bitmapFile, int milliseconds) {
    HWND over = VisibleWindowOfThisThread();
    if (!over || milliseconds <= 0 || splashShown.exchange(true)) {
        return false;
    }
    auto request = std::make_shared<SplashRequest>();
    request->file = win32::Widen(bitmapFile);
    request->milliseconds = milliseconds;
    request->over = over;
    HMODULE module = nullptr;
    if (!request->ready || !GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                                               reinterpret_cast<LPCWSTR>(&SplashThread), &module)) {
        splashShown = false;
        return false;
    }
    auto *handOver = new std::shared_ptr<SplashRequest>(request);
    HANDLE thread = CreateThread(nullptr, 0, SplashThread, handOver, 0, nullptr);
    if (!thread) {
        delete handOver;
        FreeLibrary(module);
        splashShown = false;
        return false;
    }
    CloseHandle(thread);
    // A thread that cannot start in time (the caller holds the loader lock)
    // shows it late or not at all; the open goes on.
    return WaitForSingleObject(request->ready, kShowLimitMs) == WAIT_OBJECT_0 && request->shown;
}

}  // namespace qbx::platform
