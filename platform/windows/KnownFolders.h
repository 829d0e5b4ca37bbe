// The system's known folders (documents, local application data, program
// files) as the files of platform/windows use them.
#pragma once

#include <string>

#include "platform/windows/Win32.h"

namespace qbx::platform::win32 {

// The folder's path (created when missing); empty when the system has none.
std::string KnownFolder(const GUID &id);

extern const GUID kDocumentsFolderId;
extern const GUID kLocalAppDataFolderId;
extern const GUID kProgramFilesFolderId;

// Whether the path names a place on its own: a drive ("C:\...") or a share
// ("\\server\..."), with either separator.
bool IsAbsolutePath(const std::string &path);

}  // namespace qbx::platform::win32
