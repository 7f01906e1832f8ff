// The plug-in DLL with the companion FileAttributes.dll beside it: at process attach DllMain
// records the module handle, the utility library finds the DLL's own folder through it and
// loads the companion from there, and the loader program's length then comes from the
// companion (tests/windows/companion_fake.cpp), not from the file system.
#include "packer/ipacker.h"
#include "tools/packerhost/packer_library.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

std::string ProgramFolder() {
    char path[MAX_PATH];
    const DWORD length = ::GetModuleFileNameA(nullptr, path, MAX_PATH);
    const std::string full(path, length);
    return full.substr(0, full.find_last_of('\\') + 1);
}

TEST(WindowsCompanion, LoaderLengthComesFromTheCompanionBesideTheDll) {
    // The build puts this DLL and FileAttributes.dll together in a folder of their own.
    const std::string folder = ProgramFolder() + "companion\\";
    auto dll = std::make_unique<kt48::PackerLibrary>(folder + kt48::PackerModuleFileName());
    ASSERT_TRUE(dll->Loaded()) << dll->Error();
    EXPECT_NE(::GetModuleHandleA((folder + "FileAttributes.dll").c_str()), nullptr)
        << "loaded when the process attached the plug-in";
    I_Packer* packer = dll->NewPacker();
    ASSERT_NE(packer, nullptr);

    // No such files: the file system would give -1, the companion says 7 and 16385 bytes.
    const std::string missing = folder + "missing-loader.bin";
    EXPECT_EQ(packer->Configure(1, missing.c_str(), "", 64, 0, 0, "", "", 0), 1);
    const std::string oversize = folder + "oversize-loader.bin";
    EXPECT_EQ(packer->Configure(1, oversize.c_str(), "", 64, 0, 0, "", "", 0), 0);
    char text[256] = {};
    packer->GetErrorText(text);
    EXPECT_STREQ(text, "Console UBP over size.");
    packer->Free();

    dll.reset();
    EXPECT_EQ(::GetModuleHandleA((folder + "FileAttributes.dll").c_str()), nullptr)
        << "released when the process detached the plug-in";
}

} // namespace
