// Q31KT48Packer.dll as a host built with another compiler sees it: loaded with LoadLibraryExA
// (through the host loader that kt48pack uses too), LoadPacker found under its plain name and
// called as cdecl, and the I_Packer operations called through the object's table of __thiscall
// slots. The slots are declared here on their own, as a C host would declare them, not taken from
// packer/ipacker.h, so that a change of convention or slot order in the module shows up as a
// failure here.
#include "tools/packerhost/packer_library.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace {

struct PackerSlots {
    std::int32_t(__thiscall* Configure)(void* self, std::uint32_t mode, const char* loaderPath,
                                        const char* rootFilePath, std::uint32_t totalMB,
                                        std::uint32_t reservedMB, std::uint32_t systemMB,
                                        const char* userLabel, const char* systemLabel,
                                        std::uint32_t formatCode);
    std::int32_t(__thiscall* SetSourceSet[5])(void* self, const char* firstList,
                                              const char* secondList, const char* folder);
    std::int32_t(__thiscall* AddUserFolder)(void* self, const char* fileList, const char* folder);
    std::int32_t(__thiscall* AddSystemFolder)(void* self, const char* fileList, const char* folder);
    std::int32_t(__thiscall* Build)(void* self, const char* userImagePath,
                                    const char* systemImagePath);
    std::int32_t(__thiscall* GetErrorText)(void* self, char* buffer);
    void(__thiscall* Free)(void* self);
};

struct PackerObject {
    const PackerSlots* slots;
};

using LoadPackerEntry = std::int32_t(__cdecl*)(PackerObject** out, std::uint32_t reserved);

// The host extension as such a host declares it: a cdecl query export and a table of __thiscall
// slots, records passed by pointer.
struct ProgressRecord {
    std::uint64_t bytesDone, bytesTotal;
    std::uint32_t filesDone, filesTotal, image, phase;
};
struct FailureRecord {
    std::uint32_t image;
    std::int32_t systemCode;
    const char* operation;
    const char* hostPath;
    const char* reason;
};
using ProgressEntry = void(__cdecl*)(void* context, const ProgressRecord* progress);
struct ExtensionSlots {
    std::int32_t(__thiscall* SetHostOptions)(void* self, std::uint32_t options);
    std::int32_t(__thiscall* SetProgress)(void* self, ProgressEntry callback, void* context);
    std::int32_t(__thiscall* GetFailure)(void* self, FailureRecord* failure);
};
struct ExtensionObject {
    const ExtensionSlots* slots;
};
using QueryEntry = std::int32_t(__cdecl*)(PackerObject* packer, std::uint32_t version,
                                          ExtensionObject** out);

std::string ProgramFolder() {
    char path[MAX_PATH];
    const DWORD length = ::GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string folder(path, length);
    return folder.substr(0, folder.find_last_of('\\') + 1);
}

class DllHost : public ::testing::Test {
  protected:
    void SetUp() override {
        m_library =
            std::make_unique<kt48::PackerLibrary>(ProgramFolder() + kt48::PackerModuleFileName());
        ASSERT_TRUE(m_library->Loaded()) << m_library->Error();
        m_load = reinterpret_cast<LoadPackerEntry>(m_library->Entry());
    }

    PackerObject* NewPacker() {
        PackerObject* packer = nullptr;
        EXPECT_EQ(m_load(&packer, 0xDEADBEEF), 1) << "the reserved argument is ignored";
        return packer;
    }

    // The packer's error text and the count GetErrorText reports.
    static std::pair<std::int32_t, std::string> ErrorText(PackerObject* packer) {
        char buffer[256];
        std::memset(buffer, 'x', sizeof buffer);
        const std::int32_t count = packer->slots->GetErrorText(packer, buffer);
        return {count, std::string(buffer)};
    }

    std::unique_ptr<kt48::PackerLibrary> m_library;
    LoadPackerEntry m_load = nullptr;
};

TEST_F(DllHost, ExportsLoadPackerUnderItsPlainNameOnly) {
    EXPECT_EQ(m_library->Symbol("_LoadPacker"), nullptr);
    EXPECT_EQ(m_library->Symbol("LoadPacker@8"), nullptr);
    EXPECT_EQ(m_library->Symbol("_LoadPacker@8"), nullptr);
    EXPECT_EQ(kt48::platform::FindLibraryOrdinal(m_library->Handle(), 1),
              reinterpret_cast<void*>(m_load))
        << "LoadPacker is export number 1";
    EXPECT_EQ(kt48::platform::FindLibraryOrdinal(m_library->Handle(), 2),
              m_library->Symbol("QueryPackerExtension"))
        << "the extension's query is export number 2";
    EXPECT_NE(m_library->Symbol("QueryPackerExtension"), nullptr);
    EXPECT_EQ(m_library->Symbol("_QueryPackerExtension"), nullptr);
    EXPECT_EQ(kt48::platform::FindLibraryOrdinal(m_library->Handle(), 3), nullptr);
}

// The extension through its own slots: options refused and taken, progress reported through a
// cdecl callback, and the cause of a failed build.
TEST_F(DllHost, ExtensionSlotsReachTheirOperations) {
    const auto query = reinterpret_cast<QueryEntry>(m_library->Symbol("QueryPackerExtension"));
    ASSERT_NE(query, nullptr);
    PackerObject* packer = NewPacker();
    ASSERT_NE(packer, nullptr);
    ExtensionObject* extension = nullptr;
    EXPECT_EQ(query(packer, 2, &extension), 0) << "a later version than the module's";
    ASSERT_EQ(query(packer, 1, &extension), 1);
    ASSERT_NE(extension, nullptr);
    EXPECT_EQ(extension->slots->SetHostOptions(extension, 0x80000000u), 0);
    EXPECT_EQ(extension->slots->SetHostOptions(extension, 0), 1);
    static int reports = 0;
    reports = 0;
    const ProgressEntry count = [](void*, const ProgressRecord*) { ++reports; };
    EXPECT_EQ(extension->slots->SetProgress(extension, count, nullptr), 1);

    char temp[MAX_PATH];
    ASSERT_NE(::GetTempPathA(MAX_PATH, temp), 0u);
    const std::string loader = std::string(temp) + "kt48-host-ext-" +
                               std::to_string(::GetCurrentProcessId()) + "-loader.bin";
    std::FILE* out = std::fopen(loader.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    std::fclose(out);
    ASSERT_EQ(packer->slots->Configure(packer, 0, loader.c_str(), "", 2, 0, 0, "HOST", "", 0), 1);
    // A registered file that is gone: the build gets as far as copying it.
    const std::string image = loader + ".img", missing = loader + ".missing";
    const std::string list = missing + '\0' + '\0';
    ASSERT_EQ(packer->slots->AddUserFolder(packer, list.c_str(), "\\"), 1);
    EXPECT_EQ(packer->slots->Build(packer, image.c_str(), ""), 0);
    EXPECT_GT(reports, 0) << "the build reported its phases";
    FailureRecord failure = {};
    ASSERT_EQ(extension->slots->GetFailure(extension, &failure), 1);
    EXPECT_EQ(failure.image, 2u) << "the user image";
    EXPECT_STREQ(failure.operation, "copy");
    EXPECT_EQ(std::string(failure.hostPath), missing);
    EXPECT_STREQ(failure.reason, "it cannot be opened");
    packer->slots->Free(packer);
    std::remove(loader.c_str());
}

TEST_F(DllHost, CallsThroughTheSlotsReachTheRightOperations) {
    PackerObject* packer = NewPacker();
    ASSERT_NE(packer, nullptr);
    // A fresh object has no error text; a missing loader program fails Configure with its
    // message, through slot 0 and slot 9.
    EXPECT_EQ(ErrorText(packer), std::make_pair(std::int32_t{0}, std::string()));
    const std::string missing = ProgramFolder() + "no-such-loader.bin";
    EXPECT_EQ(packer->slots->Configure(packer, 1, missing.c_str(), "", 64, 0, 0, "USER", "SYS", 0),
              0);
    EXPECT_EQ(ErrorText(packer),
              std::make_pair(std::int32_t{23}, std::string("Console UBP over size.")));

    // Every argument arrives in its place: the space check sees total, reserved and system.
    char temp[MAX_PATH];
    ASSERT_NE(::GetTempPathA(MAX_PATH, temp), 0u);
    const std::string small =
        std::string(temp) + "kt48-host-loader-" + std::to_string(::GetCurrentProcessId()) + ".bin";
    {
        std::FILE* file = std::fopen(small.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        std::fputs("loader", file);
        std::fclose(file);
    }
    EXPECT_EQ(packer->slots->Configure(packer, 0, small.c_str(), "", 100, 40, 61, "U", "S", 0), 0);
    EXPECT_EQ(ErrorText(packer).second, "No space to allocate User Disk Image.");
    EXPECT_EQ(packer->slots->Configure(packer, 0, small.c_str(), "", 100, 40, 60, "U", "S", 0), 1);
    EXPECT_EQ(ErrorText(packer), std::make_pair(std::int32_t{0}, std::string()));

    // Registration slots answer 1 for well-formed lists (multi-strings end with an empty text).
    static const char files[] = "a.txt\0b.txt\0";
    for (int set = 0; set < 5; ++set)
        EXPECT_EQ(packer->slots->SetSourceSet[set](packer, files, files, "\\set"), 1) << set;
    EXPECT_EQ(packer->slots->AddUserFolder(packer, files, "\\user"), 1);
    EXPECT_EQ(packer->slots->AddSystemFolder(packer, files, "\\system"), 1);

    packer->slots->Free(packer);
    std::remove(small.c_str());
}

// Build through slot 8: a 2 MB user image with the loader inside and one host file; the outside
// checks of such images run in windows_images, here the layout's landmarks are enough.
TEST_F(DllHost, BuildThroughItsSlotWritesTheImage) {
    char temp[MAX_PATH];
    ASSERT_NE(::GetTempPathA(MAX_PATH, temp), 0u);
    const std::string base =
        std::string(temp) + "kt48-host-build-" + std::to_string(::GetCurrentProcessId());
    const std::string loader = base + "-loader.bin", file = base + "-notes.txt",
                      image = base + "-user.img";
    for (const auto& [path, text] :
         {std::make_pair(loader, "LOADER"), std::make_pair(file, "notes")}) {
        std::FILE* out = std::fopen(path.c_str(), "wb");
        ASSERT_NE(out, nullptr);
        std::fputs(text, out);
        std::fclose(out);
    }
    PackerObject* packer = NewPacker();
    ASSERT_NE(packer, nullptr);
    ASSERT_EQ(packer->slots->Configure(packer, 0, loader.c_str(), "", 2, 0, 0, "HOST", "", 0), 1);
    const std::string list = file + '\0' + '\0';
    ASSERT_EQ(packer->slots->AddUserFolder(packer, list.c_str(), "\\docs"), 1);
    EXPECT_EQ(packer->slots->Build(packer, image.c_str(), ""), 1) << ErrorText(packer).second;
    packer->slots->Free(packer);

    std::FILE* in = std::fopen(image.c_str(), "rb");
    ASSERT_NE(in, nullptr);
    unsigned char head[520] = {};
    EXPECT_EQ(std::fread(head, 1, sizeof head, in), sizeof head);
    std::fclose(in);
    EXPECT_EQ(head[510], 0x55);
    EXPECT_EQ(head[511], 0xAA);
    EXPECT_EQ(head[446], 0x80) << "active partition";
    EXPECT_EQ(head[450], 0x0C) << "partition type";
    EXPECT_EQ(std::string(reinterpret_cast<char*>(head + 512), 6), "LOADER") << "at byte 512";
    for (const std::string& path : {loader, file, image})
        std::remove(path.c_str());
}

TEST_F(DllHost, EachLoadGivesAnObjectOfItsOwn) {
    PackerObject* first = NewPacker();
    PackerObject* second = NewPacker();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second);
    EXPECT_EQ(first->slots, second->slots) << "one table for the class";
    EXPECT_EQ(first->slots->Configure(first, 1, "", "", 64, 0, 0, "", "", 0), 0);
    EXPECT_EQ(ErrorText(second).first, 0) << "errors stay with their object";
    first->slots->Free(first);
    second->slots->Free(second);
}

} // namespace
