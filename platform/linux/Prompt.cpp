#include "platform/Prompt.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace qbx::platform {
namespace {

std::mutex promptMutex;
PromptHandler clientHandler = nullptr;
void *clientContext = nullptr;

PromptAnswer AnswerFor(PromptButtons buttons, bool positive) {
    switch (buttons) {
    case PromptButtons::Ok:
        return PromptAnswer::Ok;
    case PromptButtons::OkCancel:
        return positive ? PromptAnswer::Ok : PromptAnswer::Cancel;
    case PromptButtons::YesNo:
        break;
    }
    return positive ? PromptAnswer::Yes : PromptAnswer::No;
}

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

void SetPromptHandler(PromptHandler handler, void *context) {
    std::lock_guard lock(promptMutex);
    clientHandler = handler;
    clientContext = context;
}

bool AssumeYes() {
    const char *assume = std::getenv("QBX_ASSUME");
    return assume && (std::strcmp(assume, "yes") == 0 || std::strcmp(assume, "YES") == 0);
}

PromptAnswer Ask(const std::string &title, const std::string &text, PromptButtons buttons, PromptKind) {
    std::unique_lock lock(promptMutex);
    if (clientHandler) {
        PromptHandler handler = clientHandler;
        void *context = clientContext;
        lock.unlock();
        int answer = handler(context, title.c_str(), text.c_str(), static_cast<int>(buttons));
        switch (answer) {
        case static_cast<int>(PromptAnswer::Ok):
        case static_cast<int>(PromptAnswer::Yes):
            return AnswerFor(buttons, true);
        default:
            return AnswerFor(buttons, false);
        }
    }
    lock.unlock();

    if (buttons == PromptButtons::Ok) {
        std::fprintf(stderr, "\n[%s]\n%s\n", title.c_str(), OnTerminal(text).c_str());
        return PromptAnswer::Ok;
    }
    if (isatty(STDIN_FILENO) && isatty(STDERR_FILENO)) {
        const char *choices = buttons == PromptButtons::YesNo ? "[y/N]" : "[o(k)/C(ancel)]";
        std::fprintf(stderr, "\n[%s]\n%s\n%s ", title.c_str(), OnTerminal(text).c_str(), choices);
        std::fflush(stderr);
        char line[64] = {};
        if (std::fgets(line, sizeof line, stdin)) {
            char c = line[0];
            return AnswerFor(buttons, c == 'y' || c == 'Y' || c == 'o' || c == 'O');
        }
        return AnswerFor(buttons, false);
    }
    return AnswerFor(buttons, AssumeYes());
}

}  // namespace qbx::platform
