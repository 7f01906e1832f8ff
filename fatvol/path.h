// fatvol: path walking and the path operations (open, create with missing parents, delete).
//
// A path starts with a drive name ("A:"), then components separated by "/" or "\". The drive
// name alone names the volume's root directory.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fatvol/fat.h"

struct FatObject;

// Number of the object the path names.
FatResult WalkPath(const char16_t* path, size_t length);
// Creates a file (kind 1) or a directory (kind 0) named directory + "\" + name, creating the
// missing directories above it. A null directory means name is the whole path. Kind 2 creates a
// file, replacing a file of that name, and opens it: the result is then a handle number.
FatResult CreatePath(const char16_t* directory, const char16_t* name, int32_t kind);
// Creates one entry (kind 0 or 1) in a directory object.
FatResult CreateInDirectory(FatObject* parent, const char16_t* name, size_t length, int32_t kind);
// Kind 2 in a directory object: a new name costs one pass over the directory (or its index), and
// the new file's object is made from the entry written, not looked up again.
FatResult CreateOpenInDirectory(FatObject* parent, const char16_t* name, size_t length);
FatResult DeletePath(const char16_t* path, size_t length);

enum : int32_t {
    kCreateDirectoryKind = 0,
    kCreateFileKind = 1,
    kCreateOpenFileKind = 2,
};
