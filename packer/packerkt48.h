// Packer plug-in: C_PackerKT48, the object behind I_Packer. Its fields are public so that the
// image-building code (packer/build.cpp and its helpers) reads them directly; hosts only ever see
// I_Packer.
#pragma once

#include "cu/stringlist.h"
#include "packer/buildreport.h"
#include "packer/hostextension.h"
#include "packer/ipacker.h"
#include "platform/platform.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

class C_PackerKT48;

// The host extension of one packer object (packer/hostextension.h), part of it.
class PackerExtension final : public I_PackerExtension {
  public:
    explicit PackerExtension(C_PackerKT48& packer) : m_packer(packer) {}
    std::int32_t SetHostOptions(std::uint32_t options) override;
    std::int32_t SetProgress(PackerProgressFunction callback, void* context) override;
    std::int32_t GetFailure(PackerFailure* failure) override;
    std::int32_t BuildIn(std::intptr_t userFolder, const char* userName, std::intptr_t systemFolder,
                         const char* systemName) override;
    std::int32_t SetInputFolder(std::intptr_t folder) override;

  private:
    C_PackerKT48& m_packer;
};

class C_PackerKT48 : public I_Packer {
  public:
    static constexpr std::size_t kPathSize = 260;      // each path buffer, terminator included
    static constexpr std::size_t kLabelSize = 12;      // 11 characters and a terminator
    static constexpr std::size_t kErrorTextSize = 256; // terminator included
    static constexpr int kLoaderPath = 0;              // path buffer of the loader program
    static constexpr int kRootFilePath = 1;            // path buffer of the root file
    static constexpr int kFirstSetFolder = 2;          // buffers 2-6: source-set folders 1-5
    static constexpr int kSourceSets = 5;

    // A canonical volume folder ("\", "\docs", ...) -> the host files registered for it, owned
    // by the map. std::string orders keys byte by byte (as unsigned bytes), so the root comes
    // first and a folder comes before its subfolders.
    using FolderMap = std::map<std::string, C_CUStringList*>;

    C_PackerKT48();
    virtual ~C_PackerKT48();
    C_PackerKT48(const C_PackerKT48&) = delete;
    C_PackerKT48& operator=(const C_PackerKT48&) = delete;

    std::int32_t Configure(std::uint32_t mode, const char* loaderPath, const char* rootFilePath,
                           std::uint32_t totalMB, std::uint32_t reservedMB, std::uint32_t systemMB,
                           const char* userLabel, const char* systemLabel,
                           std::uint32_t formatCode) override;
    std::int32_t SetSourceSet1(const char* firstList, const char* secondList,
                               const char* folder) override;
    std::int32_t SetSourceSet2(const char* firstList, const char* secondList,
                               const char* folder) override;
    std::int32_t SetSourceSet3(const char* firstList, const char* secondList,
                               const char* folder) override;
    std::int32_t SetSourceSet4(const char* firstList, const char* secondList,
                               const char* folder) override;
    std::int32_t SetSourceSet5(const char* firstList, const char* secondList,
                               const char* folder) override;
    std::int32_t AddUserFolder(const char* fileList, const char* folder) override;
    std::int32_t AddSystemFolder(const char* fileList, const char* folder) override;
    std::int32_t Build(const char* userImagePath, const char* systemImagePath) override;
    std::int32_t GetErrorText(char* buffer) override;
    void Free() override;

    // Records a message (cut to 255 bytes); null or empty clears it.
    void SetErrorText(const char* text);
    // Destroys every owned list, then removes every entry: user map first, then system map.
    void ClearFolderMaps();
    // The source set k (1-5): its first list, second list and folder buffer.
    C_CUStringList& FirstList(int set) { return m_sourceLists[set - 1]; }
    C_CUStringList& SecondList(int set) { return m_sourceLists[kSourceSets + set - 1]; }
    char* SetFolder(int set) { return m_paths[kFirstSetFolder + set - 1]; }

    // Fields, in the order of the interface's data model.
    std::uint32_t m_packingMode = 1; // 0-3
    char m_paths[7][kPathSize] = {};
    char m_userLabel[kLabelSize] = {};
    char m_systemLabel[kLabelSize] = {};
    C_CUStringList m_sourceLists[2 * kSourceSets]; // first lists of sets 1-5, then second lists
    FolderMap m_systemFolders;
    FolderMap m_userFolders;
    std::uint32_t m_totalKB = 0;
    std::uint32_t m_reservedKB = 0;
    std::uint32_t m_systemKB = 0;
    std::int32_t m_userKB = 0;         // may be negative or tiny; Build decides what to do with it
    std::uint32_t m_placementCode = 0; // 1: root file into the user image, 2: system image
    std::uint32_t m_forcedFatType = 0; // 1: FAT16, 2: FAT32, other: chosen by size
    std::uint32_t m_clusterSizeSelector = 0; // 0: 16 sectors per cluster, 1: 32, other: 64
    char m_errorText[kErrorTextSize] = {};
    // What a host that asked for the extension set: its options (PackerHostOption bits; 0 for
    // every other host), where progress goes and the cause of the last failure.
    std::uint32_t m_hostOptions = 0;
    BuildReport m_report;
    kt48::platform::Folder m_inputFolder; // where relative checked inputs start; none: here
    PackerExtension m_extension{*this};

  private:
    // Every size 0 and the no-space message: what a configuration that does not fit leaves.
    void RefuseSizes();
    std::int32_t SetSourceSet(int set, const char* firstList, const char* secondList,
                              const char* folder);
    std::int32_t AddFolder(FolderMap& map, const char* fileList, const char* folder);
};

// Canonical form of a volume folder: a leading backslash, no doubled backslashes, no trailing
// backslash except for the root itself, at most 260 characters. Only the backslash separates;
// a null folder is the root.
std::string NormalizeFolder(const char* folder);

// Builds the system image (when a system size is configured) and the user image; the body of
// I_Packer::Build. Lives in packer/build.cpp.
std::int32_t BuildPackerImages(C_PackerKT48& packer, const char* userImagePath,
                               const char* systemImagePath);
// The same for the extension's BuildIn: each image by an open folder and a name in it.
std::int32_t BuildPackerImagesIn(C_PackerKT48& packer, std::intptr_t userFolder,
                                 const char* userName, std::intptr_t systemFolder,
                                 const char* systemName);
