// The host loader of the plug-in: a module is loaded and its LoadPacker found; a missing file, a
// file that is no library and a library without LoadPacker are told apart, each with the system
// loader's code and text and the module's name.
#include "common/case_name.h"
#include "common/temp_dir.h"
#include "module_fixture.h"
#include "tools/packerhost/packer_library.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A system library that every machine of the platform has and that exports no LoadPacker.
#if defined(_WIN32)
constexpr const char* kSystemLibrary = "kernel32.dll";
#else
constexpr const char* kSystemLibrary = "libm.so.6";
#endif

struct LoadCase {
    const char* name;
    // The path to load; dir is a fresh folder for files the case writes.
    std::string (*path)(const kt48::test::TempDir& dir);
    const char* message; // the start of Error(), with PATH for the path; empty when it loads
};

void PrintTo(const LoadCase& c, std::ostream* os) {
    *os << c.name;
}

class PackerLibraryLoad : public ::testing::TestWithParam<LoadCase> {};

TEST_P(PackerLibraryLoad, LoadsOrSaysWhy) {
    const LoadCase& c = GetParam();
    kt48::test::TempDir dir;
    const std::string path = c.path(dir);
    const kt48::PackerLibrary library(path);
    // The case's message naming the module as name.
    const auto message = [&c](const std::string& name) {
        std::string text = c.message;
        if (const std::size_t at = text.find("PATH"); at != std::string::npos)
            text.replace(at, 4, name);
        return text;
    };
    const std::string expected = message(path);
    if (expected.empty()) {
        ASSERT_TRUE(library.Loaded()) << library.Error();
        EXPECT_EQ(library.Error(), "");
        I_Packer* packer = library.NewPacker();
        ASSERT_NE(packer, nullptr);
        packer->Free();
        EXPECT_EQ(library.Symbol("NoSuchExport"), nullptr);
        return;
    }
    EXPECT_FALSE(library.Loaded());
    EXPECT_EQ(library.NewPacker(), nullptr);
    const std::string error = library.Error();
    EXPECT_EQ(error.rfind(expected, 0), 0u) << error;
    EXPECT_NE(error.find("error "), std::string::npos) << "the loader's code: " << error;
    EXPECT_NE(error.back(), '\n');
    EXPECT_EQ(library.Error("shown.so").rfind(message("shown.so"), 0), 0u)
        << "the shown name stands for the path";
}

INSTANTIATE_TEST_SUITE_P(
    Modules, PackerLibraryLoad,
    ::testing::Values(
        LoadCase{"TheModule", [](const kt48::test::TempDir&) { return kt48::test::ModuleFile(); },
                 ""},
        LoadCase{"MissingFile",
                 [](const kt48::test::TempDir& dir) { return dir.File("missing.module"); },
                 "cannot load module 'PATH': error "},
        LoadCase{"NotALibrary",
                 [](const kt48::test::TempDir& dir) {
                     return dir.Write("junk.module", std::string(4096, 'J'));
                 },
                 "cannot load module 'PATH': error "},
        LoadCase{"NoLoadPacker",
                 [](const kt48::test::TempDir&) { return std::string(kSystemLibrary); },
                 "module 'PATH' exports no LoadPacker (error "}),
    kt48::test::CaseName());

TEST(PackerLibrary, ModuleFileNameIsThePlatformsName) {
#if defined(_WIN32)
    EXPECT_EQ(kt48::PackerModuleFileName(), "Q31KT48Packer.dll");
#else
    EXPECT_EQ(kt48::PackerModuleFileName(), "libQ31KT48Packer.so");
#endif
    EXPECT_EQ(kt48::test::ModuleFile().find(kt48::PackerModuleFileName()) +
                  kt48::PackerModuleFileName().size(),
              kt48::test::ModuleFile().size())
        << "the build names the module so";
}

} // namespace
