// Host side of the plug-in: the module loaded from a file and its LoadPacker found.
#include "tools/packerhost/packer_library.h"

namespace kt48 {

namespace {

// The loader's code and its text; the system's texts end with a line break, which a message
// of ours does not want in its middle.
std::string LoaderReason() {
    char text[512] = {};
    const unsigned long code = platform::LastLibraryError(text, sizeof text);
    std::string reason = text;
    while (!reason.empty() &&
           (reason.back() == '\n' || reason.back() == '\r' || reason.back() == ' '))
        reason.pop_back();
    return "error " + std::to_string(code) + (reason.empty() ? "" : ": " + reason);
}

} // namespace

std::string PackerModuleFileName() {
    return platform::SharedLibraryFileName("Q31KT48Packer");
}

PackerLibrary::PackerLibrary(const std::string& path) : m_path(path) {
    m_library = platform::OpenLibrary(path.c_str());
    if (m_library == nullptr) {
        m_reason = LoaderReason();
        return;
    }
    m_load =
        reinterpret_cast<LoadPackerFunction>(platform::FindLibrarySymbol(m_library, "LoadPacker"));
    if (m_load == nullptr)
        m_reason = LoaderReason();
}

PackerLibrary::~PackerLibrary() {
    platform::CloseLibrary(m_library);
}

std::string PackerLibrary::Error(const std::string& shown) const {
    const std::string name = "'" + (shown.empty() ? m_path : shown) + "'";
    if (m_library == nullptr)
        return "cannot load module " + name + ": " + m_reason;
    if (m_load == nullptr)
        return "module " + name + " exports no LoadPacker (" + m_reason + ")";
    return std::string();
}

void* PackerLibrary::Symbol(const char* name) const {
    return platform::FindLibrarySymbol(m_library, name);
}

I_Packer* PackerLibrary::NewPacker() const {
    I_Packer* packer = nullptr;
    if (m_load == nullptr || m_load(&packer, 0) != 1)
        return nullptr;
    return packer;
}

} // namespace kt48
