// The Windows side of the user folders: the system's known folders (documents,
// local application data, program files) as the files of platform/windows use
// them.
#pragma once

#include <string>

#include "platform/windows/Win32.h"

namespace qbx::platform::win32 {

// The system's folders the library uses.
enum class Folder { Documents, LocalAppData, ProgramFiles };

// The folder's path (created when missing); empty when the system has none.
// The known-folder service is asked first, the older shell-folder service
// when it has no answer (as some systems' known-folder service has none for
// the program files).
std::string KnownFolder(Folder folder);

// Whether the path names a place on its own: a drive ("C:\...") or a share
// ("\\server\..."), with either separator.
bool IsAbsolutePath(const std::string &path);

}  // namespace qbx::platform::win32
