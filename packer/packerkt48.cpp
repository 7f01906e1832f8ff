// Packer plug-in: the packer object's life, configuration and error text.
#include "packer/packerkt48.h"

#include "cu/fileattributes.h"
#include "packer/packing_rules.h"

#include <cstring>
#include <limits>

namespace {

constexpr const char* kLoaderTooLarge = "Console UBP over size.";
constexpr const char* kNoSpace = "No space to allocate User Disk Image.";

// Copies text into a zero-filled buffer of size bytes, cut to size - 1 characters.
void CopyCut(char* buffer, std::size_t size, const char* text) {
    std::memset(buffer, 0, size);
    if (text != nullptr)
        std::strncpy(buffer, text, size - 1);
}

// True for a null text and for one that fits a path buffer with its terminator.
bool FitsPathBuffer(const char* path) {
    return path == nullptr || std::strlen(path) < C_PackerKT48::kPathSize;
}

} // namespace

C_PackerKT48::C_PackerKT48() = default;

C_PackerKT48::~C_PackerKT48() {
    ClearFolderMaps();
}

void C_PackerKT48::ClearFolderMaps() {
    for (FolderMap* map : {&m_userFolders, &m_systemFolders}) {
        for (auto& entry : *map) {
            delete entry.second;
            entry.second = nullptr;
        }
        map->clear();
    }
}

void C_PackerKT48::RefuseSizes() {
    m_totalKB = m_reservedKB = m_systemKB = 0;
    m_userKB = 0;
    SetErrorText(kNoSpace);
}

void C_PackerKT48::SetErrorText(const char* text) {
    CopyCut(m_errorText, kErrorTextSize, text);
}

std::int32_t C_PackerKT48::Configure(std::uint32_t mode, const char* loaderPath,
                                     const char* rootFilePath, std::uint32_t totalMB,
                                     std::uint32_t reservedMB, std::uint32_t systemMB,
                                     const char* userLabel, const char* systemLabel,
                                     std::uint32_t formatCode) {
    m_packingMode = mode & kt48::kPackingModeMask;
    const kt48::FormatCodeFields format = kt48::DecodeFormatCode(formatCode);
    if (format.forcesType) {
        m_clusterSizeSelector = format.clusterSelector;
        m_forcedFatType = format.forcedFatType;
    } else {
        m_forcedFatType = 0; // the cluster size selector keeps its value
    }
    m_placementCode = format.placement;
    const std::uint32_t loaderAreaKB = kt48::LoaderAreaKB(m_packingMode);

    // Compared as unsigned: a loader that cannot be measured (-1) is too large as well. A path
    // its buffer cannot hold whole would name another file once cut: refused the same way.
    const auto loaderLength = static_cast<std::uint32_t>(GetFileLength(loaderPath));
    if (loaderLength > loaderAreaKB * 1024 || !FitsPathBuffer(loaderPath)) {
        SetErrorText(kLoaderTooLarge);
        return 0;
    }

    CopyCut(m_paths[kLoaderPath], kPathSize, loaderPath);
    // A root file path too long for its buffer is kept as no path at all, which no image can
    // copy: the image that would hold it fails as for a root file that cannot be opened.
    CopyCut(m_paths[kRootFilePath], kPathSize, FitsPathBuffer(rootFilePath) ? rootFilePath : "");
    CopyCut(m_userLabel, kLabelSize, userLabel);
    CopyCut(m_systemLabel, kLabelSize, systemLabel);
    ClearFolderMaps();

    // Every size is taken in 64 bits: reserved and system sizes that wrap around 32 bits must
    // not pass as small, and kilobytes that the stored fields cannot hold are refused as no
    // space rather than wrapped.
    if (std::uint64_t{totalMB} < std::uint64_t{reservedMB} + systemMB) {
        RefuseSizes();
        return 0;
    }
    systemMB = kt48::RaisedSystemMB(totalMB, systemMB);

    const std::int64_t totalKB = std::int64_t{totalMB} * 1024;
    const std::int64_t systemKB = std::int64_t{systemMB} * 1024;
    const std::int64_t reservedKB = std::int64_t{reservedMB} * 1024;
    const std::int64_t userKB =
        totalKB - systemKB - reservedKB - std::int64_t{kt48::LoaderAreaInFrontKB(m_packingMode)};
    if (totalKB > std::numeric_limits<std::uint32_t>::max() ||
        userKB > std::numeric_limits<std::int32_t>::max() ||
        userKB < std::numeric_limits<std::int32_t>::min()) {
        RefuseSizes();
        return 0;
    }
    m_totalKB = static_cast<std::uint32_t>(totalKB);
    m_systemKB = static_cast<std::uint32_t>(systemKB);
    m_reservedKB = static_cast<std::uint32_t>(reservedKB);
    m_userKB = static_cast<std::int32_t>(userKB);

    SetErrorText(nullptr);
    return 1;
}

std::int32_t C_PackerKT48::Build(const char* userImagePath, const char* systemImagePath) {
    try {
        return BuildPackerImages(*this, userImagePath, systemImagePath);
    } catch (...) {
        // Nothing may unwind into the host.
        SetErrorText("Create user image file fail.");
        return 0;
    }
}

std::int32_t C_PackerKT48::GetErrorText(char* buffer) {
    if (buffer == nullptr)
        return 0;
    const void* end = std::memchr(m_errorText, '\0', kErrorTextSize - 1);
    const std::size_t length =
        end != nullptr ? static_cast<std::size_t>(static_cast<const char*>(end) - m_errorText)
                       : kErrorTextSize - 1;
    std::memcpy(buffer, m_errorText, length);
    buffer[length] = '\0';
    return length == 0 ? 0 : static_cast<std::int32_t>(length + 1);
}

void C_PackerKT48::Free() {
    delete this;
}
