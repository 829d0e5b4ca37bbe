// The terminal as the system's way of asking: a question only when standard
// input and standard error are a terminal; notices always go to standard
// error, which never waits for anyone.
#include "platform/Prompt.h"

#include <unistd.h>

#include <cstdio>

namespace qbx::platform {

bool AskSystem(const std::string &title, const std::string &text, PromptButtons buttons, PromptKind,
               PromptAnswer &answer, std::string &why) {
    if (!isatty(STDIN_FILENO) || !isatty(STDERR_FILENO)) {
        why = "no terminal to ask on";
        return false;
    }
    const char *choices = buttons == PromptButtons::YesNo ? "[y/N]" : "[o(k)/C(ancel)]";
    PrintPrompt(title, text, choices);
    char line[64] = {};
    if (!std::fgets(line, sizeof line, stdin)) {
        why = "end of the terminal's input";
        return false;
    }
    char c = line[0];
    answer = AnswerFor(buttons, c == 'y' || c == 'Y' || c == 'o' || c == 'O');
    return true;
}

bool ShowSystemNotice(const std::string &title, const std::string &text, PromptKind, bool, std::string &) {
    PrintPrompt(title, text, nullptr);
    return true;
}

}  // namespace qbx::platform
