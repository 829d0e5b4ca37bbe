/*
 * Settles each prompt in Ask, which copies the client's handler under the mutex and, without one,
 * falls through to the environment and then to AskSystem or ShowSystemNotice. AnswerFor turns a
 * positive or negative choice into an answer the buttons offer, whichever path made the choice. A
 * prompt the system could not show becomes one line for the function in promptLog. The handler
 * lives in the platform state, which must be installed before SetPromptHandler or Ask runs;
 * promptLog does not depend on it.
 */
#include "platform/Prompt.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/Mutex.h"
#include "platform/PlatformState.h"

namespace qbx::platform {
namespace {

// Set once at load by the layer that logs: wiring between layers, not state
// of a client.
std::atomic<PromptLog> promptLog{nullptr};

// An empty QBX_ASSUME counts as unset, so the system is still asked; any other value, "no"
// included, makes the process unattended.
bool AssumeSet() {
    const char *assume = std::getenv("QBX_ASSUME");
    return assume && *assume;
}

const char *AnswerName(PromptAnswer answer) {
    switch (answer) {
    case PromptAnswer::Ok:
        return "OK";
    case PromptAnswer::Cancel:
        return "Cancel";
    case PromptAnswer::Yes:
        return "Yes";
    case PromptAnswer::No:
        break;
    }
    return "No";
}

// One line: the title, the text with its line ends as spaces, why it was
// not shown and, for a question, the answer taken instead.
void Log(const char *what, const std::string &title, const std::string &text, const std::string &why,
         const char *outcome) {
    PromptLog log = promptLog.load();
    if (!log) {
        return;
    }
    std::string line = std::string(what) + " \"" + title + "\" not shown (" + why + ")";
    if (outcome) {
        line += std::string(", answered ") + outcome;
    }
    line += ": ";
    // Remembers whether the last character was a space or line end, so a run of line ends gives
    // one space: "a\r\n\r\nb" is logged as "a b".
    bool space = false;
    for (char c : text) {
        bool lineEnd = c == '\r' || c == '\n';
        if (lineEnd && !space) {
            line.push_back(' ');
        } else if (!lineEnd) {
            line.push_back(c);
        }
        space = lineEnd || c == ' ';
    }
    log(line.c_str());
}

}  // namespace

void SetPromptHandler(PromptHandler handler, void *context) {
    PromptState &prompt = ThePlatformState().prompt;
    MutexLock lock(prompt.mutex);
    prompt.handler = handler;
    prompt.context = context;
}

void SetPromptLog(PromptLog log) { promptLog.store(log); }

bool AssumeYes() {
    const char *assume = std::getenv("QBX_ASSUME");
    return assume && (std::strcmp(assume, "yes") == 0 || std::strcmp(assume, "YES") == 0);
}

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

void PrintPrompt(const std::string &title, const std::string &text, const char *choices) {
    // Windows line ends of the texts read oddly on a terminal.
    std::string lines;
    for (char c : text) {
        if (c != '\r') {
            lines.push_back(c);
        }
    }
    if (choices) {
        std::fprintf(stderr, "\n[%s]\n%s\n%s ", title.c_str(), lines.c_str(), choices);
    } else {
        std::fprintf(stderr, "\n[%s]\n%s\n", title.c_str(), lines.c_str());
    }
    std::fflush(stderr);
}

PromptAnswer Ask(const std::string &title, const std::string &text, PromptButtons buttons, PromptKind kind) {
    PromptState &prompt = ThePlatformState().prompt;
    MutexLock lock(prompt.mutex);
    if (prompt.handler) {
        PromptHandler handler = prompt.handler;
        void *context = prompt.context;
        // The mutex is not recursive: a handler that itself calls Ask or SetPromptHandler would
        // deadlock if it were still held. In return, a call under way may use the old handler and
        // context after SetPromptHandler has replaced them.
        lock.Unlock();
        int answer = handler(context, title.c_str(), text.c_str(), static_cast<int>(buttons));
        // Either positive value counts for any buttons: 6 (Yes) to an OkCancel question gives Ok,
        // while 0 or another unknown value gives Cancel.
        return AnswerFor(buttons, answer == static_cast<int>(PromptAnswer::Ok) ||
                                      answer == static_cast<int>(PromptAnswer::Yes));
    }
    lock.Unlock();

    std::string why;
    if (buttons == PromptButtons::Ok) {
        if (!ShowSystemNotice(title, text, kind, AssumeSet(), why)) {
            Log("Notice", title, text, why, nullptr);
        }
        return PromptAnswer::Ok;
    }
    if (AssumeSet()) {
        return AnswerFor(buttons, AssumeYes());
    }
    PromptAnswer answer = AnswerFor(buttons, false);
    if (!AskSystem(title, text, buttons, kind, answer, why)) {
        // Set again, so that nothing a failed AskSystem left in answer counts as the user's
        // choice.
        answer = AnswerFor(buttons, false);
        Log("Question", title, text, why, AnswerName(answer));
    }
    return answer;
}

}  // namespace qbx::platform
