// Packer plug-in: the host extension of a packer object.
#include "packer/packerkt48.h"

std::int32_t PackerExtension::SetHostOptions(std::uint32_t options) {
    if ((options & ~std::uint32_t{kPackerKnownOptions}) != 0) {
        return 0;
    }
    m_packer.m_hostOptions = options;
    return 1;
}

std::int32_t PackerExtension::SetProgress(PackerProgressFunction callback, void* context) {
    m_packer.m_report.SetProgress(callback, context);
    return 1;
}

std::int32_t PackerExtension::GetFailure(PackerFailure* failure) {
    return failure != nullptr ? m_packer.m_report.GetFailure(*failure) : 0;
}

std::int32_t PackerExtension::BuildIn(std::intptr_t userFolder, const char* userName,
                                      std::intptr_t systemFolder, const char* systemName) {
    try {
        return BuildPackerImagesIn(m_packer, userFolder, userName, systemFolder, systemName);
    } catch (...) {
        // Nothing may unwind into the host.
        m_packer.SetErrorText("Create user image file fail.");
        return 0;
    }
}

std::int32_t PackerExtension::SetInputFolder(std::intptr_t folder) {
    const kt48::platform::File::NativeHandle handle = kt48::platform::HandleOfInteger(folder);
    if (handle == kt48::platform::File::kInvalid) {
        m_packer.m_inputFolder.Close();
        return 1;
    }
    kt48::platform::Folder held;
    if (!held.Open(handle)) {
        return 0;
    }
    m_packer.m_inputFolder = std::move(held);
    return 1;
}
