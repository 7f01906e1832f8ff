// The plug-in's stamps through its plain interface, as a host that is not kt48pack drives it: a
// SOURCE_DATE_EPOCH the FAT format cannot hold is held at the nearest end of its range
// (1980-01-01 00:00:00, 2107-12-31 23:59:58) instead of wrapping into another year. mtools
// reads the stamps.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "common/case_name.h"
#include "common/temp_dir.h"
#include "run.h"
#include "support/oracle.h"
#include "tests/packer/packer_module.h"

namespace fs = std::filesystem;

namespace {

struct StampCase {
    const char* name;
    const char* epoch;
    const char* stamp; // as mdir shows it: date, the hour (blank-padded) and minute
};

void PrintTo(const StampCase& c, std::ostream* os) {
    *os << c.name;
}

class PluginStamp : public ::testing::TestWithParam<StampCase> {};

TEST_P(PluginStamp, StaysWithinTheFormat) {
    const StampCase& c = GetParam();
    ::setenv("SOURCE_DATE_EPOCH", c.epoch, 1);
    kt48::test::TempDir dir;
    const fs::path file = fs::path(dir.path()) / "f.txt";
    kt48::test::WriteAll(file, "stamp");
    const std::string loader = (fs::path(dir.path()) / "loader.bin").string();
    kt48::test::WriteAll(loader, "loader");
    const std::string image = (fs::path(dir.path()) / "u.img").string();
    {
        kt48::test::PackerPtr packer(kt48::test::NewPacker());
        ASSERT_TRUE(packer) << kt48::test::ModuleError();
        ASSERT_EQ(1, packer->Configure(1, loader.c_str(), "", 8, 0, 0, "U", "S", 0))
            << kt48::test::ErrorText(packer.get());
        ASSERT_EQ(1, packer->AddUserFolder(kt48::test::MultiString({file.string()}).c_str(), "\\"));
        ASSERT_EQ(1, packer->Build(image.c_str(), ""));
    }
    ::unsetenv("SOURCE_DATE_EPOCH");
    const uint64_t volume = 16 * 1024 + 64 * 512; // behind the 16 KiB loader area
    const oracle::CommandResult listed = oracle::Mdir(image, volume);
    ASSERT_EQ(0, listed.exitCode) << listed.output;
    EXPECT_NE(std::string::npos, listed.output.find(std::string("5 ") + c.stamp + "  f.txt"))
        << listed.output;
}

INSTANTIATE_TEST_SUITE_P(
    Epochs, PluginStamp,
    ::testing::Values(StampCase{"Within", "1700000000", "2023-11-14  22:13"},
                      StampCase{"FirstSecond", "315532800", "1980-01-01   0:00"},
                      StampCase{"BeforeTheFirst", "315532799", "1980-01-01   0:00"},
                      StampCase{"LastSecond", "4354819198", "2107-12-31  23:59"},
                      StampCase{"FarBeyondTheLast", "99999999999", "2107-12-31  23:59"}),
    kt48::test::CaseName());

} // namespace
