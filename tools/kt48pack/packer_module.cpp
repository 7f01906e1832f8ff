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
#if defined(_WIN32)
constexpr const char* kModuleFileName = "Q31KT48Packer.dll";
#else
constexpr const char* kModuleFileName = "libQ31KT48Packer.so";
#endif
// The installed module's folder relative to the installed program (bin/ -> lib/kt48pack/);
// the build computes it from the install layout.
#ifndef KT48PACK_MODULE_DIR
#define KT48PACK_MODULE_DIR "../lib/kt48pack"
#endif
constexpr const char* kModuleEnvironment = "KT48PACK_MODULE";

fs::path ProgramFolder() {
    const std::string self = platform::ModulePath(nullptr);
    if (self.empty())
        throw Failure("cannot find this program's folder to look for the module; use --module");
    return fs::u8path(HostToUtf8(self)).parent_path();
}
} // namespace

std::vector<fs::path> ModuleCandidates() {
    const fs::path folder = ProgramFolder();
    std::vector<fs::path> candidates{
        folder / kModuleFileName,
        (folder / fs::u8path(KT48PACK_MODULE_DIR) / kModuleFileName).lexically_normal()};
    if (const char* named = std::getenv(kModuleEnvironment); named != nullptr && *named != '\0') {
        const fs::path path = fs::u8path(HostToUtf8(named));
        std::error_code ec;
        candidates.push_back(fs::is_directory(path, ec) ? path / kModuleFileName : path);
    }
    return candidates;
}

std::optional<fs::path> FindModule() {
    for (const fs::path& candidate : ModuleCandidates()) {
        std::error_code ec;
        if (fs::is_regular_file(candidate, ec))
            return candidate;
    }
    return std::nullopt;
}

std::string ModuleSearchText() {
    return std::string("beside this program, in ") + KT48PACK_MODULE_DIR +
           "/ relative to it, and in " + kModuleEnvironment;
}

std::string ModuleVersionLine() {
    if (std::optional<fs::path> found = FindModule())
        return "module: " + fs::absolute(*found).lexically_normal().u8string();
    return "module: not found " + ModuleSearchText();
}

fs::path DefaultModulePath() {
    if (std::optional<fs::path> found = FindModule())
        return *found;
    throw Failure(std::string("module ") + kModuleFileName + " not found " + ModuleSearchText() +
                  " (use --module PATH or set " + kModuleEnvironment + ")");
}

PackerModule::PackerModule(const fs::path& path) : path_(path) {
    std::error_code ec;
    if (!fs::exists(path, ec))
        throw Failure("module '" + path.u8string() + "' not found (use --module PATH)");
    library_ = platform::OpenLibrary(HostPath(fs::absolute(path)).c_str());
    if (library_ == nullptr) {
        char text[512] = {};
        platform::LastLibraryError(text, sizeof text);
        throw Failure("cannot load module '" + path.u8string() + "': " + text);
    }
    load_ =
        reinterpret_cast<LoadPackerFunction>(platform::FindLibrarySymbol(library_, "LoadPacker"));
    if (load_ == nullptr) {
        platform::CloseLibrary(library_);
        library_ = nullptr;
        throw Failure("module '" + path.u8string() + "' exports no LoadPacker");
    }
}

PackerModule::~PackerModule() {
    if (library_ != nullptr)
        platform::CloseLibrary(library_);
}

I_Packer* PackerModule::Create() const {
    I_Packer* packer = nullptr;
    if (!load_(&packer, 0) || packer == nullptr)
        throw Failure("LoadPacker of '" + path_.u8string() + "' made no packer object");
    return packer;
}

PackerObject::PackerObject(const PackerModule& module) : packer_(module.Create()) {}

PackerObject::~PackerObject() {
    if (packer_ != nullptr)
        packer_->Free();
}

std::string PackerObject::ErrorText(const std::string& fallback) const {
    char text[256] = {};
    if (packer_->GetErrorText(text) > 0 && text[0] != '\0')
        return text;
    return fallback + " (the plug-in gives no reason)";
}

} // namespace kt48pack
