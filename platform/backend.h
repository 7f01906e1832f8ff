// Operating-system layer: what each backend supplies to the platform-independent sources.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace kt48::platform::backend {

// The platform's own message box, used when no hook is installed.
int NativeMessageBox(const void* owner, const char* text, const char* caption, unsigned type);

// The platform's own delivery of a message to a host window, used when no receiver is set.
std::intptr_t NativeSendWindowMessage(const void* window, std::uint32_t message,
                                      std::uintptr_t wparam, std::intptr_t lparam);

// Names in a held folder, for AtomicOutput. POSIX: the *at calls on the folder's descriptor;
// Windows: the folder's path, the folder held against renaming and deleting.
// Creates name exclusively (as OpenMode::CreateNew) for reading and writing; kInvalid on failure.
File::NativeHandle CreateFileIn(const Folder& folder, const char* name);
// True while name itself (not followed) is the open file.
bool NamesFileIn(const Folder& folder, const char* name, File& file);
// What name is, not followed; folder: whether it is a folder.
PathKind ClassifyIn(const Folder& folder, const char* name, bool* isFolder = nullptr);
// Renames the open file, named from, onto to: replacing what is there, or only onto a free name
// (OutputFailure::TargetTaken when it is not).
OutputFailure RenameFileIn(const Folder& folder, File& file, const char* from, const char* to,
                           bool replace);
// Removes name, the open file's (checked first where the platform removes by name).
bool RemoveFileIn(const Folder& folder, File& file, const char* name);
// Removes name while it is (not followed) the file of that identity.
bool RemoveClosedFileIn(const Folder& folder, const char* name, const FileIdentity& identity);
// Makes the renames in folder survive a power cut.
bool SyncFolder(const Folder& folder);

} // namespace kt48::platform::backend
