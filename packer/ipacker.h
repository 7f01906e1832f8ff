// Q31KT48Packer: the plug-in's public interface, for hosts. Installed as kt48pack/ipacker.h;
// the values Configure takes (packing modes, loader-area sizes, format-code fields, sizes) are in
// kt48pack/packing_rules.h beside it (namespace q31kt48packer), generated from the rules the
// module is built with.
//
// Loading. The module (libQ31KT48Packer.so, Q31KT48Packer.dll) exports LoadPacker (and, for a
// host that knows this plug-in, QueryPackerExtension: hostextension.h, which no other host needs);
// a host loads it at run time (dlopen/dlsym, LoadLibrary/GetProcAddress), calls LoadPacker and
// drives the I_Packer it receives. The interface's functions are reached through its table of
// virtual functions only, in the slot order below; on 32-bit Windows LoadPacker is __cdecl and the
// operations are __thiscall. Nothing is passed by value but 32-bit integers and pointers.
//
// Order of calls: LoadPacker; Configure; any of SetSourceSet1-5, AddUserFolder,
// AddSystemFolder; Build; GetErrorText after a failure; Free. Configure empties the folders
// registered before it. Build may run again and copies the same registrations again. One thread
// at a time, and one Build at a time in a process: the plug-in's FAT library is process-wide.
//
// Conventions. Texts are terminated narrow texts in the ANSI code page (UTF-8 on POSIX); paths
// are host paths of at most 259 bytes, absolute ones being the safe choice. Lists are
// multi-strings: texts each ended by one NUL, the whole ended by an empty text ("a\0b\0\0").
// Volume folders use backslashes ("\docs\img"; "docs", "\docs\" and null name the same or the
// root). Results are 1 for success and 0 for failure unless stated; after a 0, GetErrorText
// gives the reason when the operation wrote one.
//
// The image files. Each is a disk: a partition table in sector 0, one FAT12/16/32 volume from
// sector 64 (kPartitionFirstSector), the FAT type and cluster size chosen by size unless the
// format code forces them (kFormatBySize). The user image's file starts with the loader area in
// the modes that put one in front. A file ends after the last sector the build wrote, often
// well before the end of its disk: extend it with zeros to the disk's length (the loader area
// in front plus 2 * K sectors of 512 bytes for an image of K kilobytes, packing_rules.h) before
// handing it to fsck.fat, a loop mount or an emulator, which read the last sector and fail on a
// short file. kt48pack does so unless --compact.
//
// Messages a host may see in GetErrorText (the plug-in's fixed English texts):
//   "Console UBP over size."                  Configure: the loader program is longer than
//                                             its mode allows (kLoaderLimitKB), or missing
//   "No space to allocate User Disk Image."   Configure: totalMB < reservedMB + systemMB
//   "Create system image file fail."          Build: the system image could not be built
//   "Create user image file fail."            Build: the user image could not be built (also
//                                             in a packing mode without a method, 3)
//   "Pack loader program can't large than N." Build: the loader grew past N bytes since
//                                             Configure
//   "Pack loader program fail."               Build: the loader could not be packed
// A failed image's file is deleted; the system image stays when only the user image failed.
// Build also fails with no message when the format code puts the root file into a system
// image that has no size.
#pragma once

#include <cstdint>

class I_Packer {
  public:
    // Slot 0. mode: the packing mode (kModeInside, kModeAhead16, kModeAhead8; only the low two
    // bits count). loaderPath: the loader program, packed into the user image (it must exist,
    // an empty file for none). rootFilePath: a file for the root folder of the image the format
    // code names ("" for none). Sizes in megabytes: the device's flash, its reserved region
    // (no image) and the system image (0: none); the user image gets the rest, less the loader
    // area in front. Labels: at most 11 characters, longer ones are cut. formatCode: root-file
    // placement, forced FAT type and cluster size (packing_rules.h). Records everything for
    // Build; writes nothing.
    virtual std::int32_t Configure(std::uint32_t mode, const char* loaderPath,
                                   const char* rootFilePath, std::uint32_t totalMB,
                                   std::uint32_t reservedMB, std::uint32_t systemMB,
                                   const char* userLabel, const char* systemLabel,
                                   std::uint32_t formatCode) = 0;
    // Slots 1-5: source sets (two lists and a destination folder), kept but not built.
    virtual std::int32_t SetSourceSet1(const char* firstList, const char* secondList,
                                       const char* folder) = 0;
    virtual std::int32_t SetSourceSet2(const char* firstList, const char* secondList,
                                       const char* folder) = 0;
    virtual std::int32_t SetSourceSet3(const char* firstList, const char* secondList,
                                       const char* folder) = 0;
    virtual std::int32_t SetSourceSet4(const char* firstList, const char* secondList,
                                       const char* folder) = 0;
    virtual std::int32_t SetSourceSet5(const char* firstList, const char* secondList,
                                       const char* folder) = 0;
    // Slots 6-7: host files to copy into a folder of the user or system volume (null folder:
    // the root), each under its own file name; missing folders are made level by level. The
    // same folder may be registered again: its files add up. An empty list (a lone NUL)
    // registers an empty folder and returns 0; a null list does nothing and returns 1.
    virtual std::int32_t AddUserFolder(const char* fileList, const char* folder) = 0;
    virtual std::int32_t AddSystemFolder(const char* fileList, const char* folder) = 0;
    // Slot 8: writes the system image (when Configure gave it a size) and then the user image,
    // replacing files at those paths. systemImagePath may be "" when there is no system image.
    virtual std::int32_t Build(const char* userImagePath, const char* systemImagePath) = 0;
    // Slot 9: copies the last error text into buffer (256 bytes); bytes copied including the
    // terminator, or 0 (and an empty text) when there is none.
    virtual std::int32_t GetErrorText(char* buffer) = 0;
    // Slot 10: destroys the object; the pointer is invalid afterwards.
    virtual void Free() = 0;

  protected:
    ~I_Packer() = default; // objects are destroyed by Free, never by the host
};

// The module's entry: creates a packer object. 1 when *out received it, 0 otherwise
// (*out then null). reserved is ignored.
extern "C" std::int32_t LoadPacker(I_Packer** out, std::uint32_t reserved);
using LoadPackerFunction = std::int32_t (*)(I_Packer** out, std::uint32_t reserved);
