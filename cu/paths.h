// Utility library: relative and absolute paths. Paths stored in profile files are written
// relative to the profile's folder (beside their absolute form) and resolved again on reading,
// checked by a path kind.
#pragma once

#include <cstdint>

#include "cu/string.h"
#include "cu/stringlist.h"

// Path kinds: what ResolvePath checks (and the profile readers do) with a stored path.
constexpr int kPathKindText = 0;           // no path processing (ResolvePath: as kPathKindPath)
constexpr int kPathKindPath = 1;           // relative paths are resolved, nothing checked
constexpr int kPathKindFolder = 2;         // an empty path is the base folder; nothing checked
constexpr int kPathKindFile = 3;           // the file must exist
constexpr int kPathKindExistingFolder = 4; // the folder must exist; empty is the base folder
constexpr int kPathKindListedFile = 5;     // as kPathKindFile; lists leave failures out
constexpr int kPathKindListedFolder = 6;   // as kPathKindExistingFolder; lists leave failures out

// Resolves path (changed in place) against the folder of base (its drive and folder). A path
// with a drive (on POSIX also one starting with "/") is taken as it is; a relative one is joined
// to the base folder, each leading "..\" climbing one level. Climbing above the top reports
// (in message mode `mode`) and restores the path; failed existence checks report and leave the
// resolved path. True when the path passed its kind's check.
bool ResolvePath(const char* base, C_CUString& path, int kind, int mode);
// Clears target and adds every text of source resolved (failures shown in message boxes),
// whatever the outcome. 1 when target is not empty.
std::int32_t ResolvePathList(const char* base, I_CUStringList* source, C_CUStringList* target,
                             int kind);

// Rewrites path relative to baseFolder (a folder text ending with its separator), comparing
// folder by folder (ignoring case where the platform's file names do). A path on another drive
// or otherwise unrelated is left as it is.
void MakeRelative(const char* baseFolder, C_CUString& path);
void MakeRelativeList(const char* baseFolder, I_CUStringList* source, C_CUStringList* target);
