// Packer plug-in: registration of host files (source sets and the two folder maps) and the
// canonical form of volume folders.
#include "packer/packerkt48.h"

#include "cu/listtext.h"
#include "packer/packing_rules.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

constexpr std::size_t kFolderLimit = 260; // characters of a canonical folder

} // namespace

std::string NormalizeFolder(const char* folder) {
    const char* in = folder != nullptr ? folder : "";
    char out[kFolderLimit + 1] = {};
    std::size_t length = 0;
    if (*in != '\\')
        out[length++] = '\\';
    // A run of backslashes from the input yields one; the backslash put in front above does not
    // swallow one that follows (there is none: the input did not start with one).
    bool lastFromInputBackslash = false;
    for (; *in != '\0' && length < kFolderLimit; ++in) {
        if (*in == '\\') {
            if (!lastFromInputBackslash)
                out[length++] = '\\';
            lastFromInputBackslash = true;
        } else {
            out[length++] = *in;
            lastFromInputBackslash = false;
        }
    }
    if (length > 1 && out[length - 1] == '\\')
        out[--length] = '\0';
    return std::string(out, length);
}

std::int32_t C_PackerKT48::SetSourceSet(int set, const char* firstList, const char* secondList,
                                        const char* folder) {
    try {
        std::int32_t result = 1;
        if (firstList != nullptr && MultiStringToList(firstList, &FirstList(set)) == 0)
            return 0;
        if (secondList != nullptr)
            result = MultiStringToList(secondList, &SecondList(set));
        if (result == 1 && folder != nullptr) {
            char* buffer = SetFolder(set);
            std::memset(buffer, 0, kPathSize);
            const std::string canonical = NormalizeFolder(folder);
            std::memcpy(buffer, canonical.data(), std::min(canonical.size(), kPathSize - 1));
        }
        return result;
    } catch (...) {
        return 0; // out of memory: nothing may unwind into the host
    }
}

std::int32_t C_PackerKT48::SetSourceSet1(const char* first, const char* second, const char* f) {
    return SetSourceSet(1, first, second, f);
}
std::int32_t C_PackerKT48::SetSourceSet2(const char* first, const char* second, const char* f) {
    return SetSourceSet(2, first, second, f);
}
std::int32_t C_PackerKT48::SetSourceSet3(const char* first, const char* second, const char* f) {
    return SetSourceSet(3, first, second, f);
}
std::int32_t C_PackerKT48::SetSourceSet4(const char* first, const char* second, const char* f) {
    return SetSourceSet(4, first, second, f);
}
std::int32_t C_PackerKT48::SetSourceSet5(const char* first, const char* second, const char* f) {
    return SetSourceSet(5, first, second, f);
}

namespace {

// A list of checked inputs: host paths, each followed by its identity text.
bool IsPathIdentityList(C_CUStringList& files) {
    const std::int32_t count = files.GetCount();
    std::uint64_t volume = 0, file = 0;
    bool followsLink = false;
    for (std::int32_t i = 1; i < count; i += 2)
        if (!kt48::ParseInputIdentity(files.GetAt(i), volume, file, followsLink))
            return false;
    return count % 2 == 0;
}

} // namespace

std::int32_t C_PackerKT48::AddFolder(FolderMap& map, const char* fileList, const char* folder) {
    if (fileList == nullptr)
        return 1;
    try {
        auto files = std::make_unique<C_CUStringList>();
        const std::int32_t result = MultiStringToList(fileList, files.get());
        if ((m_hostOptions & kPackerCheckedInputs) != 0 && !IsPathIdentityList(*files))
            return 0; // nothing registered: the build would take a path for an identity
        std::string key = NormalizeFolder(folder);
        const auto existing = map.find(key);
        if (existing == map.end()) {
            map.emplace(std::move(key), files.get());
            files.release(); // the map owns it now
        } else {
            existing->second->Append(files.get());
        }
        return result;
    } catch (...) {
        return 0; // out of memory: nothing may unwind into the host
    }
}

std::int32_t C_PackerKT48::AddUserFolder(const char* fileList, const char* folder) {
    return AddFolder(m_userFolders, fileList, folder);
}

std::int32_t C_PackerKT48::AddSystemFolder(const char* fileList, const char* folder) {
    return AddFolder(m_systemFolders, fileList, folder);
}
