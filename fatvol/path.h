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
// missing directories above it. A null directory means name is the whole path.
FatResult CreatePath(const char16_t* directory, const char16_t* name, int32_t kind);
// Creates one entry (kind as above) in a directory object.
FatResult CreateInDirectory(FatObject* parent, const char16_t* name, size_t length, int32_t kind);
FatResult DeletePath(const char16_t* path, size_t length);

enum : int32_t {
    kCreateDirectoryKind = 0,
    kCreateFileKind = 1,
};
