// fatvol: making directories (with their "." and ".." entries) and deleting files.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fatvol/fat.h"

struct FatHandle;
struct FatObject;

// Creates the directory name in the directory the handle is open on. The caller has checked
// that the name is a valid long name and not present.
FatResult MakeDirectory(FatHandle* parentHandle, const char16_t* name, size_t length,
                        const struct FatCreationScan* prepared = nullptr);
// Deletes a file object (loaded, with a parent, not a directory): FatErrInUse while a handle or
// a child uses it; otherwise its entries are marked deleted and its clusters freed.
FatResult DeleteFileObject(FatObject* object);
