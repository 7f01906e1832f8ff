// The plug-in's public interface, for hosts: the exported entry LoadPacker hands out an
// I_Packer. Texts are terminated narrow texts in the ANSI code page (UTF-8 on POSIX); lists are
// multi-strings (texts each ended by one NUL, the whole ended by an empty text). Results are 1
// for success and 0 for failure unless stated.
#pragma once

#include <cstdint>

class I_Packer {
  public:
    // Slot 0. Sizes in megabytes; mode: packing mode (low two bits); formatCode: placement of
    // the root file, forced FAT type and cluster size (see the host documentation).
    virtual std::int32_t Configure(std::uint32_t mode, const char* loaderPath,
                                   const char* rootFilePath, std::uint32_t totalMB,
                                   std::uint32_t reservedMB, std::uint32_t systemMB,
                                   const char* userLabel, const char* systemLabel,
                                   std::uint32_t formatCode) = 0;
    // Slots 1-5: source sets (two lists and a destination folder; kept, not built).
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
    // the root).
    virtual std::int32_t AddUserFolder(const char* fileList, const char* folder) = 0;
    virtual std::int32_t AddSystemFolder(const char* fileList, const char* folder) = 0;
    // Slot 8: writes the image files.
    virtual std::int32_t Build(const char* userImagePath, const char* systemImagePath) = 0;
    // Slot 9: copies the last error text into buffer (256 bytes); bytes copied including the
    // terminator, or 0 (and an empty text) when there is none.
    virtual std::int32_t GetErrorText(char* buffer) = 0;
    // Slot 10: destroys the object; the pointer is invalid afterwards.
    virtual void Free() = 0;

  protected:
    ~I_Packer() = default; // objects are destroyed by Free, never by the host
};

// The module's only export: creates a packer object. 1 when *out received it, 0 otherwise
// (*out then null). reserved is ignored.
extern "C" std::int32_t LoadPacker(I_Packer** out, std::uint32_t reserved);
using LoadPackerFunction = std::int32_t (*)(I_Packer** out, std::uint32_t reserved);
