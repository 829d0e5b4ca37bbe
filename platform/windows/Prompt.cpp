// Message boxes as the system's way of asking, owned by the window that has
// the focus on the asking thread (none: the box stands on its own). A box
// that cannot be shown (no desktop to show it on) fails at once; Ask then
// takes the negative answer. A notice that gets no box goes to standard
// error as well as to the log.
#include "platform/Prompt.h"

#include "platform/windows/Win32.h"

namespace qbx::platform {
namespace {

UINT Style(PromptButtons buttons, PromptKind kind) {
    UINT style = MB_SETFOREGROUND;
    switch (buttons) {
    case PromptButtons::Ok:
        style |= MB_OK;
        break;
    case PromptButtons::OkCancel:
        style |= MB_OKCANCEL;
        break;
    case PromptButtons::YesNo:
        style |= MB_YESNO;
        break;
    }
    switch (kind) {
    case PromptKind::Question:
        style |= MB_ICONQUESTION;
        break;
    case PromptKind::Warning:
        style |= MB_ICONWARNING;
        break;
    case PromptKind::Information:
        style |= MB_ICONINFORMATION;
        break;
    }
    return style;
}

// The button pressed, or 0 (with why) when the box was not shown or gave
// an answer the buttons do not have.
int Show(const std::string &title, const std::string &text, PromptButtons buttons, PromptKind kind,
         std::string &why) {
    SetLastError(ERROR_SUCCESS);
    int pressed =
        MessageBoxW(GetFocus(), win32::Widen(text).c_str(), win32::Widen(title).c_str(), Style(buttons, kind));
    DWORD error = GetLastError();
    bool known = (pressed == IDOK && buttons != PromptButtons::YesNo) ||
                 (pressed == IDCANCEL && buttons == PromptButtons::OkCancel) ||
                 ((pressed == IDYES || pressed == IDNO) && buttons == PromptButtons::YesNo);
    if (!known) {
        why = "message box failed: " +
              (error != ERROR_SUCCESS ? win32::ErrorText(error) : "result " + std::to_string(pressed));
        return 0;
    }
    return pressed;
}

}  // namespace

bool AskSystem(const std::string &title, const std::string &text, PromptButtons buttons, PromptKind kind,
               PromptAnswer &answer, std::string &why) {
    int pressed = Show(title, text, buttons, kind, why);
    if (pressed == 0) {
        return false;
    }
    answer = AnswerFor(buttons, pressed == IDOK || pressed == IDYES);
    return true;
}

bool ShowSystemNotice(const std::string &title, const std::string &text, PromptKind kind, bool unattended,
                      std::string &why) {
    if (unattended) {
        // A box nobody closes would hold the calling thread for good.
        why = "QBX_ASSUME is set";
    } else if (Show(title, text, PromptButtons::Ok, kind, why) != 0) {
        return true;
    }
    // A console client still sees it.
    PrintPrompt(title, text, nullptr);
    return false;
}

}  // namespace qbx::platform
