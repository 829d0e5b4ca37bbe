// The terminal as the system's way of asking: a question only when standard
// input and standard error are a terminal; notices always go to standard
// error, which never waits for anyone.
#include "platform/Prompt.h"

#include <unistd.h>

#include <cstdio>

namespace qbx::platform {
namespace {

std::string OnTerminal(const std::string &text) {
    // Windows line ends of the texts read oddly on a terminal.
    std::string out;
    for (char c : text) {
        if (c != '\r') {
            out.push_back(c);
        }
    }
    return out;
}

}  // namespace

bool AskSystem(const std::string &title, const std::string &text, PromptButtons buttons, PromptKind,
               PromptAnswer &answer, std::string &why) {
    if (!isatty(STDIN_FILENO) || !isatty(STDERR_FILENO)) {
        why = "no terminal to ask on";
        return false;
    }
    const char *choices = buttons == PromptButtons::YesNo ? "[y/N]" : "[o(k)/C(ancel)]";
    std::fprintf(stderr, "\n[%s]\n%s\n%s ", title.c_str(), OnTerminal(text).c_str(), choices);
    std::fflush(stderr);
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
    std::fprintf(stderr, "\n[%s]\n%s\n", title.c_str(), OnTerminal(text).c_str());
    return true;
}

}  // namespace qbx::platform
