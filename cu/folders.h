// Utility library: testing and creating folders, and looking for a file in lists of candidate
// folders and extensions. Folders are probed by changing into them; the current folder is
// always restored before returning, so these must not run beside code that relies on it.
#pragma once

#include <cstdint>

#include "cu/string.h"
#include "cu/stringlist.h"

// True when the process can change into path (relative paths count from the current folder;
// a bare drive means its root).
bool FolderExists(const char* path);

// The first n components of path (separators "\" or "/"; doubled and trailing ones do not make
// components), joined by the path's own separator. A drive or root alone keeps its separator
// ("C:\", "/"). Empty when n <= 0 or the path has fewer than n components.
C_CUString PathPrefix(const char* path, std::int32_t n);

// Creates every missing level of path. 1 when the last level was created or was present, 0 when
// the folder existed already or a level could be neither created nor entered.
std::int32_t CreateFolderPath(const char* path);

// 1 when the folder exists or could be created; otherwise a message box (through the program's
// message handler) names the folder, and 0.
std::int32_t EnsureFolder(const char* path);

// A name with a drive or folder is taken as it is. Otherwise folder + name + extension for each
// folder and, when name has none, each extension in order; out holds the first candidate that
// exists (result 1) or the last one tried (result 0). Folders end with their separator and
// extensions start with their dot.
std::int32_t FindFile(const char* name, I_CUStringList* folders, I_CUStringList* extensions,
                      C_CUString& out);
// A name with a drive must exist itself; otherwise the first folder + name that exists. out is
// unchanged when nothing was found.
std::int32_t FindFileInFolders(C_CUString& out, I_CUStringList* folders, const char* name);
// folder + name + extension, else each field of folderText (comma/semicolon separated) + name +
// extension in turn. 0 only when folderText is null and the first candidate is missing; when the
// fields are used up, out goes back to the first candidate and the result is 1.
std::int32_t FindFileWithFallback(C_CUString& out, const char* folder, const char* name,
                                  const char* extension, const char* folderText);
// name in the Windows folder, then the system folder, then "<drive>\Program Files\Accessories\"
// of the system folder's drive. buffer (at least 260 bytes) holds the last candidate.
std::int32_t FindInSystemFolders(const char* name, char* buffer);
