// Utility library: C_CUFileName (a host path split once into drive, folder, name and extension)
// and the small file-system helpers around it.
#pragma once

#include "cu/string.h"

#include <cstdint>
#include <string>

// The parts of a path as the classic splitter cuts it: drive is a letter and a colon at the
// start; folder runs up to and including the last backslash or slash; extension starts at the
// last dot of the final component (dot included); name is what lies between.
struct PathParts {
    std::string drive;
    std::string folder;
    std::string name;
    std::string extension;
};
PathParts SplitPath(const char* path);
// Joins the parts: a separator is added after a folder that does not end in one, and a dot
// before an extension that does not start with one.
C_CUString MakePath(const char* drive, const char* folder, const char* name, const char* extension);

// The path itself is the object's string value.
class C_CUFileName : public C_CUString {
  public:
    C_CUFileName() = default;

    // A null or empty path empties every part. When the plain split finds no drive but the path
    // has a colon whose prefix holds no separator (a device label such as FLASH:), the prefix
    // with its colon is the drive and the rest is split again.
    void SetPath(const char* path);

    C_CUString GetDrive() const { return C_CUString(m_parts.drive); }
    C_CUString GetDir() const { return C_CUString(m_parts.folder); }
    C_CUString GetName() const { return C_CUString(m_parts.name); }
    C_CUString GetExt() const { return C_CUString(m_parts.extension); }
    C_CUString GetFolder() const { return C_CUString(m_parts.drive + m_parts.folder); }
    C_CUString GetFullName() const { return C_CUString(m_parts.name + m_parts.extension); }
    C_CUString GetPathNoExt() const {
        return C_CUString(m_parts.drive + m_parts.folder + m_parts.name);
    }
    // The drive letter's number (A is 0, C is 2); -30 when there is no drive.
    std::int32_t GetDriveNumber() const;

  private:
    PathParts m_parts;
};

// 1 when path names an existing file (a folder does not count), else 0.
std::int32_t FileExists(const char* path);
// 0 for an empty or null path, 1 when the file existed and its deletion was asked for (whatever
// the outcome), 2 when there was no such file.
std::int32_t DeleteExistingFile(const char* path);
// 1 when the path has a drive or its folder begins with a backslash or a slash.
std::int32_t IsAbsolutePath(const char* path);
// Folder of this program's own module. trailing 0: no trailing separator; 1: exactly one; other
// values leave it as built. Upper case where the platform's file names ignore case.
C_CUString GetModuleFolder(std::int32_t trailing);
// First free name "<name>[i]<ext>" for i = 1..99 beside path; false when all are taken (out
// then holds the last candidate).
bool MakeUniqueFileName(const char* path, C_CUString& out);
// True when the file starts with 7F 'E' 'L' 'F'; false also when it cannot be read.
bool IsElfFile(const char* path);
