// The plug-in module through its public ABI: export table, object defaults, Configure, the
// error text, source sets and the folder maps.
#include "common/case_name.h"
#include "common/temp_dir.h"
#include "cu/fileattributes.h"
#include "module_fixture.h"
#include "platform/platform.h"

#include <cstdio>
#include <cstring>
#include <vector>

using kt48::test::ModulePacker;
using kt48::test::TempDir;

namespace {

// Drives packer objects created by the loaded plug-in through the I_Packer interface, then checks
// the results in the fields of C_PackerKT48, which the object is cast to. Configure is the centre:
// it checks the loader file first, then stores paths and labels and empties the folder maps, and
// lastly checks the sizes, so a failure leaves different state behind depending on the step.
// Folder and source-set calls fill maps and lists that are read back through small helpers. Most
// object tests start from a fixture that has already been configured once.
constexpr const char* kLoaderTooLarge = "Console UBP over size.";
// Also expected when a size in kilobytes does not fit its field, not just when the parts exceed
// the total.
constexpr const char* kNoSpace = "No space to allocate User Disk Image.";

// A multi-string from its texts: each ended by a NUL, then one more NUL.
std::string Multi(const std::vector<std::string>& texts) {
    // Multi({"u1", "u2"}) gives the six characters u1, NUL, u2, NUL, NUL. An empty vector gives a
    // single NUL, so the tests for empty lists spell out two NULs themselves. Calls that pass
    // Multi(...).c_str() rely on the temporary living until the end of the full expression.
    std::string out;
    for (const std::string& t : texts)
        out += t + '\0';
    return out + '\0';
}

// Copies the entries in list order, so comparing with a Strings value checks order and count as
// well as the texts.
std::vector<std::string> Texts(C_CUStringList* list) {
    std::vector<std::string> out;
    for (std::int32_t i = 0; i < list->GetCount(); ++i)
        out.emplace_back(list->GetAt(i));
    return out;
}

// Keeps the map's own iteration order and does not sort, which is what lets KeysInByteOrder test
// the ordering of the map.
std::vector<std::string> Keys(const C_PackerKT48::FolderMap& map) {
    std::vector<std::string> out;
    for (const auto& entry : map)
        out.push_back(entry.first);
    return out;
}

using Strings = std::vector<std::string>;

#if !defined(_WIN32) // the Windows export table is checked by tests/windows
// LoadPacker for every host, QueryPackerExtension for a host that knows the plug-in; nothing
// else.
TEST(PackerModule, ExportsLoadPackerAndTheExtensionQueryOnly) {
    FILE* pipe = ::popen("nm -D --defined-only '" KT48_MODULE_PATH "'", "r");
    ASSERT_NE(pipe, nullptr);
    std::vector<std::string> symbols;
    char line[512];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        std::string text(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        const std::size_t space = text.rfind(' ');
        symbols.push_back(space == std::string::npos ? text : text.substr(space + 1));
    }
    ASSERT_EQ(::pclose(pipe), 0);
    EXPECT_EQ(symbols, (Strings{"LoadPacker", "QueryPackerExtension"}));
}
#endif

TEST(PackerModule, KeepsItsOwnCopiesOfTheLibraries) {
    // This program links the utility and platform libraries too. The module recorded its own
    // handle at load; had its calls bound to this program's copies, they would show here.
    ASSERT_NE(kt48::test::ModuleHandle(), nullptr) << kt48::test::LibraryErrorText();
    ModulePacker packer;
    ASSERT_NE(packer.get(), nullptr);
    EXPECT_EQ(kt48::platform::CurrentModule(), nullptr);
    EXPECT_EQ(ProgramFileAttributes(), nullptr);
}

TEST(PackerModule, LoadPackerNeedsAnOutPointer) {
    const LoadPackerFunction load = kt48::test::LoadPackerEntry();
    ASSERT_NE(load, nullptr);
    // The null pointer is refused with 0, while success is 1; there is no separate error code.
    EXPECT_EQ(load(nullptr, 0), 0);
    I_Packer* packer = nullptr;
    ASSERT_EQ(load(&packer, 0xFFFFFFFF), 1) << "reserved is ignored";
    ASSERT_NE(packer, nullptr);
    // The object came from the raw entry point and not from ModulePacker, so the test has to free
    // it itself.
    packer->Free();
}

// A host compiled elsewhere calls the operations by their place in the table of virtual
// functions, so the places are part of the ABI: Configure 0, AddUserFolder 6, AddSystemFolder 7,
// GetErrorText 9, Free 10 (this ABI passes the object as the first argument).
TEST(PackerModule, OperationsSitInTheirSlots) {
    const LoadPackerFunction load = kt48::test::LoadPackerEntry();
    ASSERT_NE(load, nullptr);
    I_Packer* packer = nullptr;
    ASSERT_EQ(load(&packer, 0), 1);
    // Reads the first word of the object as the pointer to its virtual function table. This holds
    // because I_Packer has virtual functions and the common ABIs put that pointer first. Adding,
    // removing or reordering a virtual function in the interface moves the slots used below.
    void* const* slots = *reinterpret_cast<void* const* const*>(packer);
    // The object comes first; on 32-bit Windows member functions take it in ECX (__thiscall).
#if defined(_WIN32) && defined(__i386__)
#define KT48_MEMBER_CALL __thiscall
#else
#define KT48_MEMBER_CALL
#endif
    using ConfigureSlot = std::int32_t(KT48_MEMBER_CALL*)(
        I_Packer*, std::uint32_t, const char*, const char*, std::uint32_t, std::uint32_t,
        std::uint32_t, const char*, const char*, std::uint32_t);
    using FolderSlot = std::int32_t(KT48_MEMBER_CALL*)(I_Packer*, const char*, const char*);
    using ErrorTextSlot = std::int32_t(KT48_MEMBER_CALL*)(I_Packer*, char*);
    using FreeSlot = void(KT48_MEMBER_CALL*)(I_Packer*);
#undef KT48_MEMBER_CALL
    // A null loader path fails the loader check, so the 0 here and the message read next show that
    // slot 0 really is Configure and slot 9 GetErrorText.
    EXPECT_EQ(
        reinterpret_cast<ConfigureSlot>(slots[0])(packer, 0, nullptr, "", 10, 0, 0, "", "", 0), 0);
    char buffer[256] = {};
    EXPECT_EQ(reinterpret_cast<ErrorTextSlot>(slots[9])(packer, buffer),
              static_cast<std::int32_t>(std::strlen(kLoaderTooLarge) + 1));
    EXPECT_STREQ(buffer, kLoaderTooLarge);
    const std::string files = Multi({"f"});
    // Slots 6 and 7 share one signature, so a swap would still call without trouble. Different
    // folder names and the two separate maps make it visible.
    EXPECT_EQ(reinterpret_cast<FolderSlot>(slots[6])(packer, files.c_str(), "user"), 1);
    EXPECT_EQ(reinterpret_cast<FolderSlot>(slots[7])(packer, files.c_str(), "system"), 1);
    const auto* fields = static_cast<const C_PackerKT48*>(packer);
    EXPECT_EQ(Keys(fields->m_userFolders), (Strings{"\\user"}));
    EXPECT_EQ(Keys(fields->m_systemFolders), (Strings{"\\system"}));
    reinterpret_cast<FreeSlot>(slots[10])(packer); // ASan reports a leak if this was not Free
}

TEST(PackerModule, Defaults) {
    ModulePacker packer;
    ASSERT_NE(packer.get(), nullptr);
    const C_PackerKT48& f = packer.fields();
    EXPECT_EQ(f.m_packingMode, 1u);
    // Compares whole buffers and not just the first character, so stray bytes behind an empty
    // string would be found too.
    for (const auto& path : f.m_paths)
        EXPECT_EQ(std::string(path, sizeof path), std::string(sizeof path, '\0'));
    EXPECT_EQ(f.m_userLabel[0], '\0');
    EXPECT_EQ(f.m_systemLabel[0], '\0');
    EXPECT_EQ(f.m_totalKB + f.m_reservedKB + f.m_systemKB, 0u);
    EXPECT_EQ(f.m_userKB, 0);
    EXPECT_EQ(f.m_placementCode + f.m_forcedFatType + f.m_clusterSizeSelector, 0u);
    EXPECT_TRUE(f.m_userFolders.empty());
    EXPECT_TRUE(f.m_systemFolders.empty());

    char buffer[256];
    // The filler shows how far GetErrorText writes. With no message it stores one NUL and returns
    // 0, whereas a real message returns its length with the terminator counted.
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(packer->GetErrorText(buffer), 0);
    EXPECT_EQ(buffer[0], '\0');
    EXPECT_EQ(buffer[1], '#') << "only the empty text is written";
    EXPECT_EQ(packer->GetErrorText(nullptr), 0);
}

// The values double as indexes into PackerConfigure::s_loaders, so the order here must match the
// order in SetUpTestSuite. The sizes sit on and just above the two loader limits, 16384 bytes and,
// for mode 2, 8192 bytes.
enum class Loader { Bytes16384, Bytes16385, Bytes8192, Bytes8193, Missing };

// The table fills this by position, so a field that is added or moved shifts the meaning of the
// rows. The inputs come first, and what the object must hold afterwards starts at result.
struct ConfigureCase {
    const char* name;
    std::uint32_t mode;
    Loader loader;
    // Sizes go in as megabytes and are expected back as kilobytes: 64 becomes 65536. The format
    // code packs three values, which are expected separately in placement, forcedType and
    // clusterSelector.
    std::uint32_t totalMB, reservedMB, systemMB, formatCode;
    // expected
    std::int32_t result;
    const char* error; // "" when none
    // In the rows this equals the low two bits of mode: 6 gives 2 and 7 gives 3. It is stored even
    // if the loader check fails, since that check needs it to choose the limit.
    std::uint32_t packingMode;
    // These stay 0 in the rows that fail, because sizes are stored after the space check. With a
    // total of at least 4000 MB, a system size of 10 MB is raised to 40 MB, or 40960 KB; a size of
    // 0 or 41 MB is left alone.
    std::uint32_t totalKB, reservedKB, systemKB;
    // Total minus reserved, system and a loader area of 0 KB in mode 0, 8 KB in mode 2 and 16 KB
    // in modes 1 and 3. In mode 1, 65536 - 0 - 16384 - 16 gives 49136. It is signed because the
    // loader area and the raise to 40 MB come off after the space check: 4000, 3990 and 5 MB pass
    // it, yet end at -30720.
    std::int32_t userKB;
    // 0x21000001 splits into selector 2 from the top four bits, forced type 1 from the next four
    // and placement 1 from the low 24. When the forced type is 0, placement keeps just the low
    // byte, so 257 gives 1, while 0x01000101 gives 257.
    std::uint32_t placement, forcedType, clusterSelector;
};

void PrintTo(const ConfigureCase& c, std::ostream* os) {
    *os << c.name;
}

// Sizes after a failed loader check stay at the defaults (0) of a fresh object.
const ConfigureCase kConfigureCases[] = {
    {"loader_16k_mode0", 0, Loader::Bytes16384, 64, 0, 16, 0, 1, "", 0, 65536, 0, 16384, 49152, 0,
     0, 0},
    {"loader_16k_mode1", 1, Loader::Bytes16384, 64, 0, 16, 0, 1, "", 1, 65536, 0, 16384, 49136, 0,
     0, 0},
    {"loader_16k_mode3", 3, Loader::Bytes16384, 64, 0, 16, 0, 1, "", 3, 65536, 0, 16384, 49136, 0,
     0, 0},
    {"loader_16k_plus_1_mode1", 1, Loader::Bytes16385, 64, 0, 16, 0, 0, kLoaderTooLarge, 1, 0, 0, 0,
     0, 0, 0, 0},
    {"loader_8k_mode2", 2, Loader::Bytes8192, 64, 0, 16, 0, 1, "", 2, 65536, 0, 16384, 49144, 0, 0,
     0},
    {"loader_8k_plus_1_mode2", 2, Loader::Bytes8193, 64, 0, 16, 0, 0, kLoaderTooLarge, 2, 0, 0, 0,
     0, 0, 0, 0},
    {"loader_16k_mode2", 2, Loader::Bytes16384, 64, 0, 16, 0, 0, kLoaderTooLarge, 2, 0, 0, 0, 0, 0,
     0, 0},
    {"mode6_is_mode2", 6, Loader::Bytes8193, 64, 0, 16, 0, 0, kLoaderTooLarge, 2, 0, 0, 0, 0, 0, 0,
     0},
    {"mode7_is_mode3", 7, Loader::Bytes16384, 64, 0, 16, 0, 1, "", 3, 65536, 0, 16384, 49136, 0, 0,
     0},
    {"missing_loader", 0, Loader::Missing, 64, 0, 16, 0, 0, kLoaderTooLarge, 0, 0, 0, 0, 0, 0, 0,
     0},
    {"format_kept_when_loader_fails", 0, Loader::Missing, 64, 0, 16, 0x21000001, 0, kLoaderTooLarge,
     0, 0, 0, 0, 0, 1, 1, 2},
    {"space_equal_mode0", 0, Loader::Bytes8192, 100, 40, 60, 0, 1, "", 0, 102400, 40960, 61440, 0,
     0, 0, 0},
    {"space_equal_mode1", 1, Loader::Bytes8192, 100, 40, 60, 0, 1, "", 1, 102400, 40960, 61440, -16,
     0, 0, 0},
    {"no_space", 0, Loader::Bytes8192, 100, 41, 60, 0, 0, kNoSpace, 0, 0, 0, 0, 0, 0, 0, 0},
    {"no_space_when_the_sum_wraps", 0, Loader::Bytes8192, 100, 0xFFFFFFFF, 2, 0, 0, kNoSpace, 0, 0,
     0, 0, 0, 0, 0, 0},
    {"raise_to_40mb", 0, Loader::Bytes8192, 4000, 0, 10, 0, 1, "", 0, 4096000, 0, 40960, 4055040, 0,
     0, 0},
    {"raise_after_space_check", 0, Loader::Bytes8192, 4000, 3990, 5, 0, 1, "", 0, 4096000, 4085760,
     40960, -30720, 0, 0, 0},
    {"no_raise_below_4000mb", 0, Loader::Bytes8192, 3999, 0, 10, 0, 1, "", 0, 4094976, 0, 10240,
     4084736, 0, 0, 0},
    {"no_raise_without_system", 0, Loader::Bytes8192, 4000, 0, 0, 0, 1, "", 0, 4096000, 0, 0,
     4096000, 0, 0, 0},
    {"no_raise_at_40mb", 0, Loader::Bytes8192, 4000, 0, 41, 0, 1, "", 0, 4096000, 0, 41984, 4054016,
     0, 0, 0},
    {"format_long_form", 0, Loader::Bytes8192, 64, 0, 0, 0x21000001, 1, "", 0, 65536, 0, 0, 65536,
     1, 1, 2},
    {"format_short_form_drops_bits_8_to_23", 0, Loader::Bytes8192, 64, 0, 0, 257, 1, "", 0, 65536,
     0, 0, 65536, 1, 0, 0},
    {"format_forced_keeps_bits_8_to_23", 0, Loader::Bytes8192, 64, 0, 0, 0x01000101, 1, "", 0,
     65536, 0, 0, 65536, 257, 1, 0},
    // Sizes whose kilobytes the fields cannot hold are refused, never wrapped (the sanitizer
    // build aborts on a signed overflow here).
    {"total_2048g_with_loader_area", 1, Loader::Bytes8192, 2097152, 0, 0, 0, 1, "", 1, 2147483648u,
     0, 0, 2147483632, 0, 0, 0},
    {"total_2048g_with_small_loader_area", 2, Loader::Bytes8192, 2097152, 0, 0, 0, 1, "", 2,
     2147483648u, 0, 0, 2147483640, 0, 0, 0},
    {"user_2048g_inside_does_not_fit", 0, Loader::Bytes8192, 2097152, 0, 0, 0, 0, kNoSpace, 0, 0, 0,
     0, 0, 0, 0, 0},
    {"user_just_below_2048g_inside", 0, Loader::Bytes8192, 2097151, 0, 0, 0, 1, "", 0, 2147482624u,
     0, 0, 2147482624, 0, 0, 0},
    {"total_4096g_does_not_fit", 1, Loader::Bytes8192, 4194304, 4194303, 0, 0, 0, kNoSpace, 1, 0, 0,
     0, 0, 0, 0, 0},
    {"total_just_below_4096g", 1, Loader::Bytes8192, 4194303, 4194303, 0, 0, 1, "", 1, 4294966272u,
     4294966272u, 0, -16, 0, 0, 0},
    {"system_4096g_does_not_fit", 0, Loader::Bytes8192, 4194400, 0, 4194305, 0, 0, kNoSpace, 0, 0,
     0, 0, 0, 0, 0, 0},
    {"every_size_at_its_largest", 3, Loader::Bytes8192, 0xFFFFFFFF, 0xFFFFFFFF, 0, 0, 0, kNoSpace,
     3, 0, 0, 0, 0, 0, 0, 0},
    {"raised_system_eats_the_user_image", 1, Loader::Bytes8192, 4000, 3999, 1, 0, 1, "", 1, 4096000,
     4094976, 40960, -39952, 0, 0, 0},
    {"format_fat32_cluster_selector_1", 0, Loader::Bytes8192, 64, 0, 0, 0x12000002, 1, "", 0, 65536,
     0, 0, 65536, 2, 2, 1},
};

// The loader files are created once for the suite and shared by its cases, which do nothing but
// pass their paths to Configure. The packer object is not shared: each case makes a new one, so
// the zeros in the table are the defaults of a fresh object.
class PackerConfigure : public testing::TestWithParam<ConfigureCase> {
  protected:
    static void SetUpTestSuite() {
        s_dir = new TempDir;
        s_loaders[0] = s_dir->Write("16384.bin", std::string(16384, 'a'));
        s_loaders[1] = s_dir->Write("16385.bin", std::string(16385, 'a'));
        s_loaders[2] = s_dir->Write("8192.bin", std::string(8192, 'a'));
        s_loaders[3] = s_dir->Write("8193.bin", std::string(8193, 'a'));
        // Forms a path without writing a file, which is what makes this entry the absent loader.
        s_loaders[4] = s_dir->File("missing.bin");
    }
    static void TearDownTestSuite() {
        delete s_dir;
        // Cleared so that no dangling pointer remains if the suite is set up again, as happens
        // with repeated runs.
        s_dir = nullptr;
    }
    static const char* LoaderPath(Loader loader) {
        // The pointer stays valid while s_loaders is unchanged, so it can be used both for the
        // call and for the comparison after it.
        return s_loaders[static_cast<int>(loader)].c_str();
    }
    static inline TempDir* s_dir = nullptr;
    static inline std::string s_loaders[5];
};

TEST_P(PackerConfigure, Case) {
    const ConfigureCase& c = GetParam();
    ModulePacker packer;
    ASSERT_NE(packer.get(), nullptr);
    EXPECT_EQ(packer->Configure(c.mode, LoaderPath(c.loader), "root.bin", c.totalMB, c.reservedMB,
                                c.systemMB, "USER", "SYSTEM", c.formatCode),
              c.result);
    EXPECT_EQ(packer.ErrorText(), c.error);
    const C_PackerKT48& f = packer.fields();
    EXPECT_EQ(f.m_packingMode, c.packingMode);
    EXPECT_EQ(f.m_totalKB, c.totalKB);
    EXPECT_EQ(f.m_reservedKB, c.reservedKB);
    EXPECT_EQ(f.m_systemKB, c.systemKB);
    EXPECT_EQ(f.m_userKB, c.userKB);
    EXPECT_EQ(f.m_placementCode, c.placement);
    EXPECT_EQ(f.m_forcedFatType, c.forcedType);
    EXPECT_EQ(f.m_clusterSizeSelector, c.clusterSelector);
    // Paths and labels are stored between the two checks. A case that ends in kNoSpace therefore
    // still expects them, and just the loader failure leaves them empty.
    const bool loaderPassed = std::string(c.error) != kLoaderTooLarge;
    EXPECT_STREQ(f.m_paths[C_PackerKT48::kLoaderPath], loaderPassed ? LoaderPath(c.loader) : "");
    EXPECT_STREQ(f.m_paths[C_PackerKT48::kRootFilePath], loaderPassed ? "root.bin" : "");
    EXPECT_STREQ(f.m_userLabel, loaderPassed ? "USER" : "");
    EXPECT_STREQ(f.m_systemLabel, loaderPassed ? "SYSTEM" : "");
}

INSTANTIATE_TEST_SUITE_P(Cases, PackerConfigure, testing::ValuesIn(kConfigureCases),
                         kt48::test::CaseName());

// Gives each test an object that has already passed Configure in mode 1, with a 100-byte loader,
// 64 MB in total and 16 MB for the system part. A fatal failure in SetUp skips the test body, so
// the tests need not check the object for null.
class PackerObject : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NE(packer.get(), nullptr);
        loader = dir.Write("loader.bin", std::string(100, 'L'));
        ASSERT_EQ(Configure(), 1);
    }
    // Repeats the configuration of SetUp, so a test can call it again to clear an error or empty
    // the maps, or pass a format code without changing anything else.
    std::int32_t Configure(std::uint32_t formatCode = 0) {
        return packer->Configure(1, loader.c_str(), "", 64, 0, 16, "USER", "SYSTEM", formatCode);
    }

    TempDir dir;
    std::string loader;
    ModulePacker packer;
};

// Configure is not a full reset. 0x31000000 sets selector 3 and forced type 1; the short code 257
// then sets placement 1 and forced type 0 but leaves the selector at 3.
TEST_F(PackerObject, ClusterSelectorKeptByTheShortFormatForm) {
    ASSERT_EQ(Configure(0x31000000), 1);
    EXPECT_EQ(packer.fields().m_clusterSizeSelector, 3u);
    ASSERT_EQ(Configure(257), 1);
    EXPECT_EQ(packer.fields().m_clusterSizeSelector, 3u);
    EXPECT_EQ(packer.fields().m_forcedFatType, 0u);
    EXPECT_EQ(packer.fields().m_placementCode, 1u);
}

TEST_F(PackerObject, LabelsAreCutToElevenCharacters) {
    ASSERT_EQ(packer->Configure(0, loader.c_str(), "", 64, 0, 16, "ABCDEFGHIJKLMNOP",
                                "0123456789ABCDEF", 0),
              1);
    const C_PackerKT48& f = packer.fields();
    // The label buffers hold 12 bytes, eleven characters and a NUL. Both sides are built with an
    // explicit length, since a string made from a plain C string would stop at the first NUL and
    // hide what lies behind it.
    EXPECT_EQ(std::string(f.m_userLabel, sizeof f.m_userLabel), std::string("ABCDEFGHIJK\0", 12));
    EXPECT_EQ(std::string(f.m_systemLabel, sizeof f.m_systemLabel),
              std::string("0123456789A\0", 12));
    ASSERT_EQ(packer->Configure(0, loader.c_str(), "", 64, 0, 16, "AB", nullptr, 0), 1);
    EXPECT_EQ(std::string(f.m_userLabel, sizeof f.m_userLabel),
              std::string("AB\0\0\0\0\0\0\0\0\0\0", 12))
        << "nothing of the longer label is left behind";
    EXPECT_STREQ(f.m_systemLabel, "") << "a null label is empty";
}

TEST_F(PackerObject, ErrorTextContract) {
    ASSERT_EQ(packer->Configure(0, dir.File("none").c_str(), "", 64, 0, 16, "", "", 0), 0);
    char buffer[256];
    std::memset(buffer, '#', sizeof buffer);
    // The result counts the terminator: 22 characters of text give 23, so index 23 is the first
    // byte that must still hold the filler.
    const std::int32_t copied = packer->GetErrorText(buffer);
    EXPECT_EQ(copied, static_cast<std::int32_t>(std::strlen(kLoaderTooLarge) + 1));
    EXPECT_STREQ(buffer, kLoaderTooLarge);
    EXPECT_EQ(buffer[copied], '#') << "nothing beyond the terminator";

    // The message stays until a successful Configure; a later failure replaces it.
    EXPECT_EQ(packer->AddUserFolder(Multi({"a"}).c_str(), "x"), 1);
    EXPECT_EQ(packer.ErrorText(), kLoaderTooLarge);
    // Asks for 5 + 6 MB out of 10. The loader is valid this time, so the failure comes from the
    // space check and its text replaces the loader message.
    ASSERT_EQ(packer->Configure(0, loader.c_str(), "", 10, 5, 6, "", "", 0), 0);
    EXPECT_EQ(packer.ErrorText(), kNoSpace);
    ASSERT_EQ(Configure(), 1);
    EXPECT_EQ(packer->GetErrorText(buffer), 0);
    EXPECT_STREQ(buffer, "");
    // Success clears the whole buffer, not just its first byte.
    EXPECT_EQ(std::string(packer.fields().m_errorText, 256), std::string(256, '\0'));
}

// A host has to call Configure before it adds folders, since a call that gets past the loader
// check discards what was recorded.
TEST_F(PackerObject, ConfigureEmptiesTheFolderMaps) {
    ASSERT_EQ(packer->AddUserFolder(Multi({"u1", "u2"}).c_str(), "docs"), 1);
    ASSERT_EQ(packer->AddSystemFolder(Multi({"s1"}).c_str(), nullptr), 1);
    // A failed loader check changes nothing else: the maps stay.
    ASSERT_EQ(packer->Configure(0, dir.File("none").c_str(), "", 64, 0, 16, "", "", 0), 0);
    EXPECT_EQ(packer.fields().m_userFolders.size(), 1u);
    // A failed space check has emptied them already.
    ASSERT_EQ(packer->Configure(0, loader.c_str(), "", 1, 1, 1, "", "", 0), 0);
    EXPECT_TRUE(packer.fields().m_userFolders.empty());
    EXPECT_TRUE(packer.fields().m_systemFolders.empty());
    // The last round adds a folder again and shows that a successful Configure empties the map as
    // well.
    ASSERT_EQ(Configure(), 1);
    ASSERT_EQ(packer->AddUserFolder(Multi({"u3"}).c_str(), "docs"), 1);
    ASSERT_EQ(Configure(), 1);
    EXPECT_TRUE(packer.fields().m_userFolders.empty());
}

// The canonical form has one leading backslash, single backslashes between names and none at the
// end, except for the root, which is a lone backslash. Forward slashes are ordinary characters and
// stay, even at the end.
struct FolderCase {
    const char* name;
    std::string input;
    std::string canonical;
    bool null = false; // pass a null folder instead of input
};

void PrintTo(const FolderCase& c, std::ostream* os) {
    *os << c.name;
}

class PackerNormalizeFolder : public PackerObject,
                              public testing::WithParamInterface<FolderCase> {};

// Observed as the key under which AddUserFolder records the files.
TEST_P(PackerNormalizeFolder, AsFolderMapKey) {
    const FolderCase& c = GetParam();
    // Two cases show the length rule. 300 times x becomes a backslash and 259 x, 260 characters in
    // all. A backslash, 258 y and a second backslash also make 260, so zzz is cut off first and
    // the backslash now at the end is removed after that, leaving 259.
    ASSERT_EQ(packer->AddUserFolder(Multi({"f"}).c_str(), c.null ? nullptr : c.input.c_str()), 1);
    EXPECT_EQ(Keys(packer.fields().m_userFolders), (Strings{GetParam().canonical}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PackerNormalizeFolder,
    testing::Values(FolderCase{"empty", "", "\\"}, FolderCase{"null", "", "\\", true},
                    FolderCase{"plain", "docs", "\\docs"},
                    FolderCase{"trailing_backslash", "docs\\img\\", "\\docs\\img"},
                    FolderCase{"leading_run", "\\\\\\a", "\\a"},
                    FolderCase{"inner_run", "a\\\\\\\\b", "\\a\\b"},
                    FolderCase{"only_backslashes", "\\\\\\\\", "\\"},
                    FolderCase{"root", "\\", "\\"},
                    FolderCase{"forward_slash_is_a_character", "a/b/", "\\a/b/"},
                    FolderCase{"cut_to_260", std::string(300, 'x'), "\\" + std::string(259, 'x')},
                    FolderCase{"cut_then_trailing_removed", "\\" + std::string(258, 'y') + "\\zzz",
                               "\\" + std::string(258, 'y')}),
    kt48::test::CaseName());

TEST_F(PackerObject, SameCanonicalFolderMerges) {
    ASSERT_EQ(packer->AddUserFolder(Multi({"a.txt", "b.txt"}).c_str(), nullptr), 1);
    ASSERT_EQ(packer->AddUserFolder(Multi({"c.txt"}).c_str(), "\\"), 1);
    ASSERT_EQ(packer->AddUserFolder(Multi({"d1", "d2"}).c_str(), "docs"), 1);
    ASSERT_EQ(packer->AddUserFolder(Multi({"d3"}).c_str(), "\\docs\\"), 1);
    const auto& map = packer.fields().m_userFolders;
    EXPECT_EQ(Keys(map), (Strings{"\\", "\\docs"}));
    EXPECT_EQ(Texts(map.at("\\")), (Strings{"a.txt", "b.txt", "c.txt"}));
    EXPECT_EQ(Texts(map.at("\\docs")), (Strings{"d1", "d2", "d3"}));
    EXPECT_TRUE(packer.fields().m_systemFolders.empty()) << "the user map only";
}

TEST_F(PackerObject, KeysInByteOrder) {
    // 0xC3 is negative where char is signed, so a comparison of plain char values would put that
    // key before the ASCII ones. A key that is a prefix of another, such as \a and \a\b, comes
    // first.
    for (const char* folder : {"a", "B", "\xC3\xA9", "z", "a\\b", ""})
        ASSERT_EQ(packer->AddSystemFolder(Multi({"f"}).c_str(), folder), 1);
    // Capitals before small letters, and bytes above 0x7F after everything ASCII.
    EXPECT_EQ(Keys(packer.fields().m_systemFolders),
              (Strings{"\\", "\\B", "\\a", "\\a\\b", "\\z", "\\\xC3\xA9"}));
}

// A result of 0 does not mean that nothing changed: the folder is recorded with an empty list.
// Repeating the call finds the same key and adds no second entry.
TEST_F(PackerObject, EmptyListStillRecordsItsFolder) {
    EXPECT_EQ(packer->AddSystemFolder(std::string("\0\0", 2).c_str(), "empty"), 0);
    const auto& map = packer.fields().m_systemFolders;
    ASSERT_EQ(Keys(map), (Strings{"\\empty"}));
    EXPECT_EQ(map.at("\\empty")->GetCount(), 0);
    EXPECT_EQ(packer->AddSystemFolder(std::string("\0\0", 2).c_str(), "empty"), 0);
    EXPECT_EQ(map.size(), 1u);
}

// Unlike an empty list, a null list counts as success and records no folder, not even the root
// that a null folder name would stand for.
TEST_F(PackerObject, NullFileListChangesNothing) {
    EXPECT_EQ(packer->AddUserFolder(nullptr, "docs"), 1);
    EXPECT_EQ(packer->AddSystemFolder(nullptr, nullptr), 1);
    EXPECT_TRUE(packer.fields().m_userFolders.empty());
    EXPECT_TRUE(packer.fields().m_systemFolders.empty());
}

TEST_F(PackerObject, SourceSetWithOnlyAFolder) {
    // Null lists are skipped and count as success, so a call can set the destination alone. The
    // folder is normalized as in the maps, and set 3 is found two places after the first set's
    // folder.
    EXPECT_EQ(packer->SetSourceSet3(nullptr, nullptr, "x\\\\y\\"), 1);
    EXPECT_STREQ(packer.fields().m_paths[C_PackerKT48::kFirstSetFolder + 2], "\\x\\y");
}

TEST_F(PackerObject, SourceSetsAreSeparate) {
    I_Packer* p = packer.get();
    using Setter = std::int32_t (I_Packer::*)(const char*, const char*, const char*);
    // Calling a virtual function through a member pointer still dispatches through the object's
    // table, so the loop reaches the module's own code.
    const Setter setters[] = {&I_Packer::SetSourceSet1, &I_Packer::SetSourceSet2,
                              &I_Packer::SetSourceSet3, &I_Packer::SetSourceSet4,
                              &I_Packer::SetSourceSet5};
    for (int set = 1; set <= 5; ++set) {
        const std::string n = std::to_string(set);
        ASSERT_EQ((p->*setters[set - 1])(Multi({"first" + n}).c_str(),
                                         Multi({"second" + n, "more" + n}).c_str(),
                                         ("dest" + n).c_str()),
                  1);
    }
    auto& f = const_cast<C_PackerKT48&>(packer.fields());
    // Checked after all five setters have run, and with the set number in each text, so a setter
    // that wrote into another set's lists or folder would show up.
    for (int set = 1; set <= 5; ++set) {
        const std::string n = std::to_string(set);
        EXPECT_EQ(Texts(&f.FirstList(set)), (Strings{"first" + n}));
        EXPECT_EQ(Texts(&f.SecondList(set)), (Strings{"second" + n, "more" + n}));
        EXPECT_EQ(std::string(f.SetFolder(set)), "\\dest" + n);
    }
}

TEST_F(PackerObject, SourceSetWithAnEmptyFirstList) {
    // Fills the set first, so that the failing call below shows which parts it leaves alone.
    ASSERT_EQ(packer->SetSourceSet1(Multi({"a"}).c_str(), Multi({"b"}).c_str(), "old"), 1);
    // The first list is parsed before anything else is touched. Being empty, it ends the call with
    // 0, and the second list and the folder keep their earlier values.
    EXPECT_EQ(packer->SetSourceSet1(std::string("\0\0", 2).c_str(), Multi({"c"}).c_str(), "new"),
              0);
    auto& f = const_cast<C_PackerKT48&>(packer.fields());
    EXPECT_EQ(f.FirstList(1).GetCount(), 0) << "the parse emptied it";
    EXPECT_EQ(Texts(&f.SecondList(1)), (Strings{"b"}));
    EXPECT_STREQ(f.SetFolder(1), "\\old");
}

TEST_F(PackerObject, SourceSetWithAnEmptySecondListKeepsTheFolder) {
    ASSERT_EQ(packer->SetSourceSet2(nullptr, nullptr, "old"), 1);
    // Here the first list is accepted and stored before the empty second one ends the call. A
    // failed call is not rolled back: the new first list stands beside the old folder.
    EXPECT_EQ(packer->SetSourceSet2(Multi({"a"}).c_str(), std::string("\0\0", 2).c_str(), "new"),
              0);
    auto& f = const_cast<C_PackerKT48&>(packer.fields());
    EXPECT_EQ(Texts(&f.FirstList(2)), (Strings{"a"}));
    EXPECT_STREQ(f.SetFolder(2), "\\old");
}

TEST_F(PackerObject, SourceSetFolderCutToItsBuffer) {
    ASSERT_EQ(packer->SetSourceSet5(nullptr, nullptr, std::string(300, 'q').c_str()), 1);
    auto& f = const_cast<C_PackerKT48&>(packer.fields());
    // The stored folder is one character shorter than a map key cut from the same input. The
    // buffer needs its last byte for the NUL, so a backslash and 258 q remain, with the terminator
    // at index 259.
    EXPECT_EQ(std::string(f.SetFolder(5)), "\\" + std::string(258, 'q'));
    EXPECT_EQ(f.m_paths[6][259], '\0');
}

} // namespace
