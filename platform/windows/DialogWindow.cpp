#include "platform/DialogWindow.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <map>

#include "platform/windows/Win32.h"

// The common controls build on the Windows API above.
#include <commctrl.h>

namespace qbx::platform {
namespace {

using SteadyClock = std::chrono::steady_clock;

HMODULE ThisModule() {
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&ThisModule), &module);
    return module;
}

// The list view and progress bar classes come with the common controls,
// loaded on first use (the library links only the base system DLLs).
bool CommonControlsReady() {
    static const bool ready = [] {
        HMODULE controls = LoadLibraryW(L"comctl32.dll");
        if (!controls) {
            return false;
        }
        using InitFunction = BOOL(WINAPI *)(const INITCOMMONCONTROLSEX *);
        auto init = reinterpret_cast<InitFunction>(
            reinterpret_cast<void *>(GetProcAddress(controls, "InitCommonControlsEx")));
        INITCOMMONCONTROLSEX classes{sizeof classes, ICC_LISTVIEW_CLASSES | ICC_PROGRESS_CLASS};
        return init && init(&classes);
    }();
    return ready;
}

std::wstring WithoutLineEnds(const std::string &text) {
    std::wstring wide = win32::Widen(text);
    for (wchar_t &c : wide) {
        if (c == L'\r' || c == L'\n') {
            c = L' ';
        }
    }
    while (!wide.empty() && wide.back() == L' ') {
        wide.pop_back();
    }
    return wide;
}

// An in-memory dialog template: the header, then each control, each item on
// a four-byte boundary.
class DialogTemplate {
public:
    explicit DialogTemplate(const DialogLayout &layout) {
        constexpr DWORD kStyle = DS_SETFONT | DS_MODALFRAME | DS_CENTER | WS_POPUP | WS_CAPTION | WS_SYSMENU;
        PutLong(kStyle);
        PutLong(0);
        Put(static_cast<WORD>(layout.controls.size()));
        PutShorts(0, 0, layout.width, layout.height);
        Put(0);  // no menu
        Put(0);  // the dialog class
        PutText(win32::Widen(layout.caption));
        Put(8);
        PutText(L"MS Shell Dlg");
        for (const ControlLayout &control : layout.controls) {
            Align();
            auto [className, style] = ClassOf(control.kind);
            PutLong(WS_CHILD | WS_VISIBLE | style);
            PutLong(0);
            PutShorts(control.x, control.y, control.width, control.height);
            Put(static_cast<WORD>(control.id));
            PutText(className);
            PutText(control.kind == ControlKind::Picture ? std::wstring() : win32::Widen(control.text));
            Put(0);  // no creation data
        }
    }

    const DLGTEMPLATE *Get() const { return reinterpret_cast<const DLGTEMPLATE *>(words_.data()); }

private:
    static std::pair<const wchar_t *, DWORD> ClassOf(ControlKind kind) {
        switch (kind) {
        case ControlKind::Button:
            return {L"BUTTON", BS_PUSHBUTTON | WS_TABSTOP};
        case ControlKind::DefaultButton:
            return {L"BUTTON", BS_DEFPUSHBUTTON | WS_TABSTOP};
        case ControlKind::Text:
            return {L"STATIC", SS_LEFT | SS_NOPREFIX};
        case ControlKind::Group:
            return {L"BUTTON", BS_GROUPBOX};
        case ControlKind::ListBox:
            return {L"LISTBOX", LBS_NOINTEGRALHEIGHT | LBS_NOSEL | WS_VSCROLL | WS_HSCROLL | WS_BORDER};
        case ControlKind::ListView:
            return {WC_LISTVIEWW, LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS | WS_BORDER | WS_TABSTOP};
        case ControlKind::ComboBox:
            return {L"COMBOBOX", CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP};
        case ControlKind::Progress:
            return {PROGRESS_CLASSW, 0};
        case ControlKind::Picture:
            return {L"STATIC", SS_BITMAP};
        }
        return {L"STATIC", 0};
    }

    void Put(WORD word) { words_.push_back(word); }
    void PutLong(DWORD value) {
        Put(LOWORD(value));
        Put(HIWORD(value));
    }
    void PutShorts(short x, short y, short cx, short cy) {
        for (short value : {x, y, cx, cy}) {
            Put(static_cast<WORD>(value));
        }
    }
    void PutText(const std::wstring &text) {
        for (wchar_t c : text) {
            Put(static_cast<WORD>(c));
        }
        Put(0);
    }
    void Align() {
        if (words_.size() % 2) {
            Put(0);
        }
    }

    std::vector<WORD> words_;
};

class Win32Dialog : public DialogWindow {
public:
    Win32Dialog(const DialogLayout &layout, HWND owner) {
        for (const ControlLayout &control : layout.controls) {
            kinds_[control.id] = control.kind;
            if (control.kind == ControlKind::ListView) {
                columns_[control.id] = control.columns;
            }
        }
        DialogTemplate dialogTemplate(layout);
        window_ = CreateDialogIndirectParamW(ThisModule(), dialogTemplate.Get(), owner, DialogProc,
                                             reinterpret_cast<LPARAM>(this));
        if (!window_) {
            return;
        }
        for (const auto &[id, kind] : kinds_) {
            if (kind == ControlKind::ListView) {
                SendMessageW(Item(id), LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FULLROWSELECT, LVS_EX_FULLROWSELECT);
            }
        }
        // Modal: the owner takes no input while the dialog is open.
        if (owner && IsWindowEnabled(owner)) {
            owner_ = owner;
            EnableWindow(owner_, FALSE);
        }
        ShowWindow(window_, SW_SHOW);
        SetForegroundWindow(window_);
        UpdateWindow(window_);
    }

    ~Win32Dialog() override {
        if (owner_) {
            // Before the dialog goes, so that the owner becomes active again.
            EnableWindow(owner_, TRUE);
        }
        if (window_) {
            DestroyWindow(window_);
        }
        for (HBITMAP bitmap : bitmaps_) {
            DeleteObject(bitmap);
        }
        if (quit_) {
            PostQuitMessage(quitCode_);  // the client's own loop ends as it asked
        }
    }

    bool Opened() const { return window_ != nullptr; }
    HWND Handle() const { return window_; }

    void SetText(int control, const std::string &text) override {
        if (HWND item = Item(control)) {
            SetWindowTextW(item, win32::Widen(text).c_str());
        }
    }

    void Show(int control, bool visible, int width) override {
        HWND item = Item(control);
        if (!item) {
            return;
        }
        if (width > 0) {
            RECT size{0, 0, width, 15};
            MapDialogRect(window_, &size);
            SetWindowPos(item, nullptr, 0, 0, size.right, size.bottom, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
            // A text wrapped at its old width is drawn anew at the new one.
            InvalidateRect(item, nullptr, TRUE);
        }
        ShowWindow(item, visible ? SW_SHOW : SW_HIDE);
    }

    void Enable(int control, bool enabled) override {
        if (HWND item = Item(control)) {
            EnableWindow(item, enabled ? TRUE : FALSE);
        }
    }

    void Clear(int control) override {
        HWND item = Item(control);
        switch (KindOf(control)) {
        case ControlKind::ListBox:
            SendMessageW(item, LB_RESETCONTENT, 0, 0);
            break;
        case ControlKind::ListView:
            SendMessageW(item, LVM_DELETEALLITEMS, 0, 0);
            break;
        case ControlKind::ComboBox:
            SendMessageW(item, CB_RESETCONTENT, 0, 0);
            FitDropDown(item);
            break;
        default:
            break;
        }
    }

    void AddRow(int control, int index, const std::string &text) override {
        HWND item = Item(control);
        switch (KindOf(control)) {
        case ControlKind::ListBox: {
            std::wstring line = WithoutLineEnds(text);
            LRESULT at = SendMessageW(item, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(line.c_str()));
            if (at >= 0) {
                SendMessageW(item, LB_SETTOPINDEX, static_cast<WPARAM>(at), 0);
            }
            break;
        }
        case ControlKind::ListView:
            if (index < 0) {
                SetColumns(control, item, text);
            } else {
                AddListViewRow(item, text);
            }
            break;
        case ControlKind::ComboBox: {
            std::wstring line = WithoutLineEnds(text);
            SendMessageW(item, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(line.c_str()));
            FitDropDown(item);
            break;
        }
        default:
            break;
        }
    }

    void Select(int control, int index) override {
        HWND item = Item(control);
        switch (KindOf(control)) {
        case ControlKind::ListBox:
            SendMessageW(item, LB_SETCURSEL, static_cast<WPARAM>(index), 0);
            break;
        case ControlKind::ListView: {
            // What the program selects is no input of the user.
            quiet_ = true;
            LVITEMW state{};
            state.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
            state.state = LVIS_SELECTED | LVIS_FOCUSED;
            SendMessageW(item, LVM_SETITEMSTATE, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&state));
            SendMessageW(item, LVM_SETSELECTIONMARK, 0, index);
            SendMessageW(item, LVM_ENSUREVISIBLE, static_cast<WPARAM>(index), FALSE);
            quiet_ = false;
            SetFocus(item);
            break;
        }
        case ControlKind::ComboBox:
            SendMessageW(item, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
            break;
        default:
            break;
        }
    }

    void SetProgress(int control, int position) override {
        if (HWND item = Item(control)) {
            SendMessageW(item, PBM_SETPOS, static_cast<WPARAM>(std::clamp(position, 0, 100)), 0);
        }
    }

    bool SetPicture(int control, const std::string &file) override {
        HWND item = Item(control);
        if (!item) {
            return false;
        }
        auto bitmap = static_cast<HBITMAP>(LoadImageW(nullptr, win32::Widen(file).c_str(), IMAGE_BITMAP, 0, 0,
                                                      LR_LOADFROMFILE | LR_CREATEDIBSECTION));
        BITMAP info{};
        if (!bitmap || !GetObjectW(bitmap, sizeof info, &info)) {
            if (bitmap) {
                DeleteObject(bitmap);
            }
            return false;
        }
        bitmaps_.push_back(bitmap);
        SendMessageW(item, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(bitmap));
        SetWindowPos(item, nullptr, 0, 0, info.bmWidth, info.bmHeight, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        FitAround(item);
        return true;
    }

    void Notice(const std::string &title, const std::string &text) override {
        MessageBoxW(window_, win32::Widen(text).c_str(), win32::Widen(title).c_str(), MB_OK | MB_ICONWARNING);
    }

    WindowInput Wait(int milliseconds) override {
        auto until = SteadyClock::now() + std::chrono::milliseconds(std::max(milliseconds, 0));
        for (;;) {
            Dispatch();
            if (!inputs_.empty()) {
                WindowInput input = inputs_.front();
                inputs_.pop_front();
                return input;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - SteadyClock::now()).count();
            if (left <= 0) {
                return {};
            }
            MsgWaitForMultipleObjectsEx(0, nullptr, static_cast<DWORD>(left), QS_ALLINPUT, MWMO_INPUTAVAILABLE);
        }
    }

private:
    static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        if (message == WM_INITDIALOG) {
            SetWindowLongPtrW(window, DWLP_USER, lParam);
            return TRUE;
        }
        auto *self = reinterpret_cast<Win32Dialog *>(GetWindowLongPtrW(window, DWLP_USER));
        if (!self) {
            return FALSE;
        }
        switch (message) {
        case WM_COMMAND: {
            int id = LOWORD(wParam);
            int code = HIWORD(wParam);
            if (code == BN_CLICKED) {
                // IDCANCEL also stands for Esc and the caption's close box.
                self->inputs_.push_back({WindowInput::Press, id, 0});
            } else if (code == CBN_SELCHANGE) {
                int at = static_cast<int>(SendMessageW(reinterpret_cast<HWND>(lParam), CB_GETCURSEL, 0, 0));
                if (at >= 0) {
                    self->inputs_.push_back({WindowInput::Select, id, at});
                }
            }
            return TRUE;
        }
        case WM_NOTIFY: {
            auto *header = reinterpret_cast<NMHDR *>(lParam);
            if (header->code == LVN_ITEMCHANGED && !self->quiet_) {
                auto *change = reinterpret_cast<NMLISTVIEW *>(lParam);
                if ((change->uNewState & LVIS_SELECTED) && !(change->uOldState & LVIS_SELECTED)) {
                    self->inputs_.push_back({WindowInput::Select, static_cast<int>(header->idFrom), change->iItem});
                }
            }
            return TRUE;
        }
        case WM_CLOSE:
            self->inputs_.push_back({WindowInput::Press, IDCANCEL, 0});
            return TRUE;
        default:
            return FALSE;
        }
    }

    // Every window of the thread keeps working while the dialog waits.
    void Dispatch() {
        MSG message;
        while (!quit_ && PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (message.message == WM_QUIT) {
                // The client's application ends: the dialog closes, and the
                // request is passed on once it has.
                quit_ = true;
                quitCode_ = static_cast<int>(message.wParam);
                inputs_.push_back({WindowInput::Press, IDCANCEL, 0});
                break;
            }
            if (!IsDialogMessageW(window_, &message)) {
                TranslateMessage(&message);
                DispatchMessageW(&message);
            }
        }
    }

    HWND Item(int control) const { return window_ ? GetDlgItem(window_, control) : nullptr; }

    ControlKind KindOf(int control) const {
        auto found = kinds_.find(control);
        return found == kinds_.end() ? ControlKind::Text : found->second;
    }

    void SetColumns(int control, HWND list, const std::string &titles) {
        HWND header = reinterpret_cast<HWND>(SendMessageW(list, LVM_GETHEADER, 0, 0));
        int existing = header ? static_cast<int>(SendMessageW(header, HDM_GETITEMCOUNT, 0, 0)) : 0;
        for (int i = existing - 1; i >= 0; --i) {
            SendMessageW(list, LVM_DELETECOLUMN, static_cast<WPARAM>(i), 0);
        }
        const std::vector<int> &widths = columns_[control];
        std::wstring wide = win32::Widen(titles);
        size_t start = 0;
        for (int column = 0;; ++column) {
            size_t tab = wide.find(L'\t', start);
            std::wstring title = wide.substr(start, tab == std::wstring::npos ? std::wstring::npos : tab - start);
            LVCOLUMNW columnInfo{};
            columnInfo.mask = LVCF_FMT | LVCF_WIDTH | LVCF_TEXT | LVCF_SUBITEM;
            columnInfo.fmt = LVCFMT_CENTER;
            columnInfo.cx = static_cast<size_t>(column) < widths.size() ? widths[static_cast<size_t>(column)] : 60;
            columnInfo.pszText = title.data();
            columnInfo.iSubItem = column;
            SendMessageW(list, LVM_INSERTCOLUMNW, static_cast<WPARAM>(column), reinterpret_cast<LPARAM>(&columnInfo));
            if (tab == std::wstring::npos) {
                break;
            }
            start = tab + 1;
        }
    }

    static void AddListViewRow(HWND list, const std::string &row) {
        std::wstring wide = win32::Widen(row);
        int at = static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
        size_t start = 0;
        for (int column = 0;; ++column) {
            size_t tab = wide.find(L'\t', start);
            std::wstring cell = wide.substr(start, tab == std::wstring::npos ? std::wstring::npos : tab - start);
            LVITEMW item{};
            item.mask = LVIF_TEXT;
            item.iItem = at;
            item.iSubItem = column;
            item.pszText = cell.data();
            if (column == 0) {
                at = static_cast<int>(SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)));
                if (at < 0) {
                    return;
                }
            } else {
                SendMessageW(list, LVM_SETITEMTEXTW, static_cast<WPARAM>(at), reinterpret_cast<LPARAM>(&item));
            }
            if (tab == std::wstring::npos) {
                break;
            }
            start = tab + 1;
        }
    }

    // The drop-down shows every item: the edit's height, one item height per
    // item and the edges.
    static void FitDropDown(HWND combo) {
        int count = static_cast<int>(SendMessageW(combo, CB_GETCOUNT, 0, 0));
        int edit = static_cast<int>(SendMessageW(combo, CB_GETITEMHEIGHT, static_cast<WPARAM>(-1), 0));
        int itemHeight = static_cast<int>(SendMessageW(combo, CB_GETITEMHEIGHT, 0, 0));
        int height = edit + std::max(count, 1) * itemHeight + 4 * GetSystemMetrics(SM_CYEDGE);
        RECT rect{};
        GetWindowRect(combo, &rect);
        SetWindowPos(combo, nullptr, 0, 0, rect.right - rect.left, height,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }

    // The dialog grows to hold the picture, its buttons in a row below it.
    void FitAround(HWND picture) {
        RECT margin{7, 7, 0, 0};
        MapDialogRect(window_, &margin);
        RECT shown{};
        GetWindowRect(picture, &shown);
        MapWindowPoints(nullptr, window_, reinterpret_cast<POINT *>(&shown), 2);
        int width = shown.right + margin.left;
        int bottom = shown.bottom + margin.top;
        int right = width - margin.left;
        int rowHeight = 0;
        for (const auto &[id, kind] : kinds_) {
            if (kind != ControlKind::Button && kind != ControlKind::DefaultButton) {
                continue;
            }
            HWND button = Item(id);
            RECT rect{};
            GetWindowRect(button, &rect);
            int w = rect.right - rect.left;
            int h = rect.bottom - rect.top;
            right -= w;
            SetWindowPos(button, nullptr, right, bottom, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
            right -= margin.left;
            rowHeight = std::max(rowHeight, h);
        }
        RECT client{0, 0, width, bottom + rowHeight + margin.top};
        AdjustWindowRectEx(&client, static_cast<DWORD>(GetWindowLongPtrW(window_, GWL_STYLE)), FALSE,
                           static_cast<DWORD>(GetWindowLongPtrW(window_, GWL_EXSTYLE)));
        int outerWidth = client.right - client.left;
        int outerHeight = client.bottom - client.top;
        // Centred where it was.
        RECT now{};
        GetWindowRect(window_, &now);
        int x = now.left + (now.right - now.left - outerWidth) / 2;
        int y = now.top + (now.bottom - now.top - outerHeight) / 2;
        SetWindowPos(window_, nullptr, std::max(x, 0), std::max(y, 0), outerWidth, outerHeight,
                     SWP_NOZORDER | SWP_NOACTIVATE);
    }

    HWND window_ = nullptr;
    HWND owner_ = nullptr;
    std::map<int, ControlKind> kinds_;
    std::map<int, std::vector<int>> columns_;
    std::vector<HBITMAP> bitmaps_;
    std::deque<WindowInput> inputs_;
    bool quiet_ = false;
    bool quit_ = false;
    int quitCode_ = 0;
};

}  // namespace

bool DisplayAvailable() {
    // A window station the user does not see (a service) has no display.
    USEROBJECTFLAGS flags{};
    DWORD needed = 0;
    HWINSTA station = GetProcessWindowStation();
    if (!station || !GetUserObjectInformationW(station, UOI_FLAGS, &flags, sizeof flags, &needed) ||
        !(flags.dwFlags & WSF_VISIBLE)) {
        return false;
    }
    // Without a display driver (a headless session) no top-level window can
    // be created: a hidden one tells at once.
    HWND probe = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, ThisModule(), nullptr);
    if (!probe) {
        return false;
    }
    DestroyWindow(probe);
    return true;
}

std::unique_ptr<DialogWindow> OpenDialogWindow(const DialogLayout &layout, DialogWindow *owner) {
    if (!CommonControlsReady()) {
        return nullptr;
    }
    HWND ownerWindow = owner ? static_cast<Win32Dialog *>(owner)->Handle() : GetActiveWindow();
    auto dialog = std::make_unique<Win32Dialog>(layout, ownerWindow);
    if (!dialog->Opened()) {
        return nullptr;
    }
    return dialog;
}

}  // namespace qbx::platform
