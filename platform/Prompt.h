// Questions and notices for the user: a handler the client registers, else a
// question on the terminal, else the answer of QBX_ASSUME (yes/no, default no).
#pragma once

#include <string>

namespace qbx::platform {

enum class PromptButtons { Ok = 0, OkCancel = 1, YesNo = 4 };
enum class PromptAnswer { Ok = 1, Cancel = 2, Yes = 6, No = 7 };
enum class PromptKind { Question, Warning, Information };

using PromptHandler = int (*)(void *context, const char *title, const char *text, int buttons);

void SetPromptHandler(PromptHandler handler, void *context);
// True when QBX_ASSUME says "yes": what a process nobody watches may do.
bool AssumeYes();
PromptAnswer Ask(const std::string &title, const std::string &text, PromptButtons buttons,
                 PromptKind kind = PromptKind::Question);

}  // namespace qbx::platform
