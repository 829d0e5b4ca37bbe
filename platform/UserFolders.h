// The user's folders and the identity of the client process.
#pragma once

#include <string>

namespace qbx::platform {

// Creates every missing folder of path; true when it exists afterwards.
bool MakeFolders(const std::string &path);

// XDG_DOCUMENTS_DIR from the environment (if absolute), else from user-dirs.dirs in the
// configuration folder, else $HOME/Documents; created when missing. Empty
// when none can be found or made.
std::string DocumentsFolder();

// The documents folder that the text of a user-dirs.dirs file names, with
// $HOME replaced by home; empty when it names none or a relative one.
std::string DocumentsFolderFromUserDirs(const std::string &text, const std::string &home);

// XDG_CONFIG_HOME, else $HOME/.config (the local application data folder);
// created when missing. Empty when none can be found or made.
std::string LocalDataFolder();

// Full path of the process's executable; empty when unknown.
std::string ExecutablePath();

// The executable's file name without its folder, cut at its first '.'
// (Tester.Main.exe gives Tester).
std::string ExecutableBaseName();

}  // namespace qbx::platform
