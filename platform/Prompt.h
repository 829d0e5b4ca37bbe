// Questions and notices for the user. Asked in this order: a handler the
// client registered; else, for a question, the answer of QBX_ASSUME when it is
// set ("yes", anything else is no); else the system's own way of asking (a
// question on the terminal, a message box). A question that cannot be asked
// gets the negative answer (No, Cancel): nothing irreversible happens unasked.
#pragma once

#include <string>

#include "quobrix/quobrix.h"

namespace qbx::platform {

enum class PromptButtons { Ok = 0, OkCancel = 1, YesNo = 4 };
enum class PromptAnswer { Ok = 1, Cancel = 2, Yes = 6, No = 7 };
enum class PromptKind { Question, Warning, Information };

// The client's handler, called with the interface's calling convention.
using PromptHandler = qbxPromptHandler;
// Receives one line about a question or notice that could not be shown.
using PromptLog = void (*)(const char *line);

void SetPromptHandler(PromptHandler handler, void *context);
// Where the lines about prompts that could not be shown go (the library's
// log sets it); null: nowhere.
void SetPromptLog(PromptLog log);
// True when QBX_ASSUME says "yes": what a process nobody watches may do.
bool AssumeYes();
PromptAnswer Ask(const std::string &title, const std::string &text, PromptButtons buttons,
                 PromptKind kind = PromptKind::Question);
// The answer to the buttons for a positive or a negative choice.
PromptAnswer AnswerFor(PromptButtons buttons, bool positive);

// The system's own way of asking, one body per platform (used by Ask).
// AskSystem: true with the user's answer, or false with why it could not ask.
// ShowSystemNotice: a notice with an OK button; unattended is true when
// QBX_ASSUME is set, and then nothing may wait for a person. false with why
// when it was not shown.
bool AskSystem(const std::string &title, const std::string &text, PromptButtons buttons, PromptKind kind,
               PromptAnswer &answer, std::string &why);
bool ShowSystemNotice(const std::string &title, const std::string &text, PromptKind kind, bool unattended,
                      std::string &why);
// The terminal's form of a prompt on standard error: "[title]", the text
// without its carriage returns, and the choices (if any) to type.
void PrintPrompt(const std::string &title, const std::string &text, const char *choices);

}  // namespace qbx::platform
