// kt48pack: the plug-in module, loaded at run time the way the host build tool loads it.
#include "tools/kt48pack/packer_module.h"

#include <cstdlib>

#include "platform/platform.h"
#include "tools/kt48pack/cli.h"
#include "tools/kt48pack/text.h"

namespace fs = std::filesystem;
namespace platform = kt48::platform;

namespace kt48pack {

namespace {
// The installed module's folder relative to the installed program (bin/ -> lib/kt48pack/);
// the build computes it from the install layout.
#ifndef KT48PACK_MODULE_DIR
#define KT48PACK_MODULE_DIR "../lib/kt48pack"
#endif
constexpr const char* kModuleEnvironment = "KT48PACK_MODULE";

// ModulePath(nullptr) gives the program's own path in the host's narrow encoding, so it goes
// through UTF-8 before it becomes a path. An empty answer throws here, which also ends every
// search built on ModuleCandidates.
fs::path ProgramFolder() {
    const std::string self = platform::ModulePath(nullptr);
    if (self.empty())
        throw Failure("cannot find this program's folder to look for the module; use --module");
    return fs::u8path(HostToUtf8(self)).parent_path();
}
} // namespace

// The positions are fixed: entry 0 is beside the program, entry 1 is the installed folder, and
// entry 2 exists only when the environment variable holds text. ModuleSearchText reads the entries
// by index, so a new or reordered candidate must be matched there.
std::vector<fs::path> ModuleCandidates() {
    const fs::path folder = ProgramFolder();
    std::vector<fs::path> candidates{
        folder / kt48::PackerModuleFileName(),
        (folder / fs::u8path(KT48PACK_MODULE_DIR) / kt48::PackerModuleFileName())
            .lexically_normal()};
    if (const char* named = std::getenv(kModuleEnvironment); named != nullptr && *named != '\0') {
        const fs::path path = fs::u8path(HostToUtf8(named));
        // With an error code, a path that does not exist counts as no folder instead of throwing;
        // it stays in the list as given and can be named in the message.
        std::error_code ec;
        candidates.push_back(fs::is_directory(path, ec) ? path / kt48::PackerModuleFileName()
                                                        : path);
    }
    return candidates;
}

std::optional<fs::path> FindModule() {
    for (const fs::path& candidate : ModuleCandidates()) {
        // A candidate that cannot be examined is passed over like a missing one, and the search
        // goes on to the next.
        std::error_code ec;
        if (fs::is_regular_file(candidate, ec))
            return candidate;
    }
    return std::nullopt;
}

std::string ModuleSearchText() {
    const std::vector<fs::path> candidates = ModuleCandidates();
    std::string text = "beside this program ('" + ShownPath(candidates[0]) + "'), in " +
                       KT48PACK_MODULE_DIR + "/ relative to it ('" + ShownPath(candidates[1]) +
                       "'), and in " + kModuleEnvironment;
    const char* named = std::getenv(kModuleEnvironment);
    // This is the same test as in ModuleCandidates, and it has to stay so: past this point
    // candidates[2] is read without a size check.
    if (named == nullptr || *named == '\0')
        return text + " (not set)";
    // The path is rebuilt just as ModuleCandidates built it, so a difference from candidates[2]
    // means that the module's file name was appended. For a folder /opt/m the text shows both
    // /opt/m and the file looked for in it.
    const fs::path path = fs::u8path(HostToUtf8(named));
    return text + " (set to '" + ShownPath(path) + "'" +
           (candidates[2] == path ? "" : ", a folder: '" + ShownPath(candidates[2]) + "'") + ")";
}

// A missing module is an answer here, whereas DefaultModulePath makes it a Failure.
std::string ModuleVersionLine() {
    if (std::optional<fs::path> found = FindModule())
        return "module: " + fs::absolute(*found).lexically_normal().u8string();
    return "module: not found " + ModuleSearchText();
}

fs::path DefaultModulePath() {
    if (std::optional<fs::path> found = FindModule())
        return *found;
    throw Failure(std::string("module ") + kt48::PackerModuleFileName() + " not found " +
                  ModuleSearchText() + " (use --module PATH or set " + kModuleEnvironment + ")");
}

namespace {
// The path to load, once something is known to be there: the loader's own text for a missing
// file is less clear than this message.
std::string LoadablePath(const fs::path& path) {
    std::error_code ec;
    if (!fs::exists(path, ec))
        throw Failure("module '" + path.u8string() + "' not found (use --module PATH)");
    // Made absolute, a bare file name means the file just checked in the current folder, not one
    // from the system loader's search path.
    return HostPath(fs::absolute(path));
}
} // namespace

// LoadablePath runs while library_ is being initialised, so a missing file throws before any load
// is tried.
PackerModule::PackerModule(const fs::path& path) : path_(path), library_(LoadablePath(path)) {
    if (!library_.Loaded())
        throw Failure(library_.Error(path.u8string()));
    query_ =
        reinterpret_cast<QueryPackerExtensionFunction>(library_.Symbol(kQueryPackerExtensionName));
    // RefuseAsOlder does not return, so a constructed module has a non-null query_, and
    // ExtensionOf calls it unchecked.
    if (query_ == nullptr)
        RefuseAsOlder();
}

void PackerModule::RefuseAsOlder() const {
    throw Failure("'" + path_.u8string() +
                  "' is the plug-in of an older kt48pack (it does not offer the host extension "
                  "this kt48pack needs: host options, progress, the cause of a failure, images "
                  "written by folder handle); use the module installed with this kt48pack or "
                  "--module");
}

// Both an answer of 1 and a non-null pointer are required; the packer stays the caller's to free
// when this throws.
I_PackerExtension* PackerModule::ExtensionOf(I_Packer* packer) const {
    I_PackerExtension* extension = nullptr;
    if (query_(packer, kPackerExtensionVersion, &extension) != 1 || extension == nullptr)
        RefuseAsOlder();
    return extension;
}

// The result is never null and belongs to the caller, who must call Free on it, as PackerObject
// does.
I_Packer* PackerModule::Create() const {
    I_Packer* packer = library_.NewPacker();
    if (packer == nullptr)
        throw Failure("LoadPacker of '" + path_.u8string() + "' made no packer object");
    return packer;
}

PackerObject::PackerObject(const PackerModule& module) : packer_(module.Create()) {
    try {
        extension_ = module.ExtensionOf(packer_);
    } catch (...) {
        // A destructor does not run for an object whose constructor throws, so the packer is freed
        // here before the error goes on.
        packer_->Free();
        throw;
    }
}

PackerObject::~PackerObject() {
    if (packer_ != nullptr)
        packer_->Free();
}

std::string PackerObject::ErrorText(const std::string& fallback) const {
    char text[256] = {};
    // A positive result with an empty text still counts as no reason, and the caller's fallback is
    // used.
    if (packer_->GetErrorText(text) > 0 && text[0] != '\0')
        return text;
    return fallback + " (the plug-in gives no reason)";
}

} // namespace kt48pack
