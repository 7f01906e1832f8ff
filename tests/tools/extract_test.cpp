// kt48pack extract: byte-identical trees, refused names, no overwriting without --force.
#include <gtest/gtest.h>

#include <filesystem>

#include "common/case_name.h"
#include "common/temp_dir.h"
#include "run.h"

namespace fs = std::filesystem;
using kt48::test::ReadAll;
using kt48::test::RunKt48pack;
using kt48::test::WriteAll;

namespace {

class ExtractFat : public ::testing::TestWithParam<int> {};

// A tree written by mcopy comes back byte for byte, empty folder and empty file included.
TEST_P(ExtractFat, EqualsTheSourceTree) {
    const int fat = GetParam();
    kt48::test::TempDir dir;
    const fs::path tree = fs::path(dir.path()) / "tree";
    kt48::test::MakeSampleTree(tree);
    const fs::path image = fs::path(dir.path()) / "disk.img";
    ASSERT_EQ("", kt48::test::MakePartitionedImage(image, fat == 32 ? 140000 : 20480, fat, tree,
                                                   "EXTRACT"));
    const fs::path dest = fs::path(dir.path()) / "out" / "nested";
    const auto r = RunKt48pack({"extract", image.string(), dest.string()}, dir.path());
    ASSERT_EQ(0, r.status) << r.err;
    EXPECT_NE(std::string::npos, r.out.find("7 folders, 5 files, 70033 bytes")) << r.out;
    kt48::test::ExpectSameTree(tree, dest);
}

INSTANTIATE_TEST_SUITE_P(Fat, ExtractFat, ::testing::Values(12, 16, 32),
                         [](const auto& info) { return "FAT" + std::to_string(info.param); });

TEST(Extract, NeverOverwritesWithoutForce) {
    kt48::test::TempDir dir;
    const fs::path tree = fs::path(dir.path()) / "tree";
    kt48::test::MakeSampleTree(tree);
    const fs::path image = fs::path(dir.path()) / "disk.img";
    ASSERT_EQ("", kt48::test::MakePartitionedImage(image, 20480, 16, tree, "EXTRACT"));
    const fs::path dest = fs::path(dir.path()) / "out";
    fs::create_directories(dest / "docs");
    WriteAll(dest / "readme.txt", "mine");
    WriteAll(dest / "keep.txt", "untouched");

    const auto refused = RunKt48pack({"extract", image.string(), dest.string()}, dir.path());
    EXPECT_EQ(1, refused.status);
    EXPECT_NE(std::string::npos, refused.err.find("readme.txt' exists (use --force to overwrite)"))
        << refused.err;
    EXPECT_EQ("mine", ReadAll(dest / "readme.txt"));
    EXPECT_FALSE(fs::exists(dest / "data")) << "nothing is written when one name is refused";

    const auto forced =
        RunKt48pack({"extract", "--force", image.string(), dest.string()}, dir.path());
    ASSERT_EQ(0, forced.status) << forced.err;
    EXPECT_EQ("hello\n", ReadAll(dest / "readme.txt"));
    EXPECT_EQ("untouched", ReadAll(dest / "keep.txt"));
    EXPECT_TRUE(fs::exists(dest / "data" / "deep" / "deeper" / "big.bin"));
}

// A link in DEST that points outside is never followed: a folder link is refused, a file link
// is replaced (with --force) by a regular file.
TEST(Extract, DoesNotFollowLinksOutOfDest) {
    kt48::test::TempDir dir;
    const fs::path tree = fs::path(dir.path()) / "tree";
    kt48::test::MakeSampleTree(tree);
    const fs::path image = fs::path(dir.path()) / "disk.img";
    ASSERT_EQ("", kt48::test::MakePartitionedImage(image, 20480, 16, tree, "EXTRACT"));
    const fs::path outside = fs::path(dir.path()) / "outside";
    fs::create_directories(outside);
    WriteAll(outside / "victim.txt", "precious");

    const fs::path dest = fs::path(dir.path()) / "out";
    fs::create_directories(dest);
    fs::create_directory_symlink(outside, dest / "docs");
    const auto refused =
        RunKt48pack({"extract", "--force", image.string(), dest.string()}, dir.path());
    EXPECT_EQ(1, refused.status);
    EXPECT_NE(std::string::npos, refused.err.find("exists and is not a folder")) << refused.err;
    EXPECT_EQ(1u, std::distance(fs::directory_iterator(outside), fs::directory_iterator()));

    fs::remove(dest / "docs");
    fs::create_symlink(outside / "victim.txt", dest / "readme.txt");
    const auto replaced =
        RunKt48pack({"extract", "--force", image.string(), dest.string()}, dir.path());
    ASSERT_EQ(0, replaced.status) << replaced.err;
    EXPECT_EQ("precious", ReadAll(outside / "victim.txt"));
    EXPECT_FALSE(fs::is_symlink(dest / "readme.txt"));
    EXPECT_EQ("hello\n", ReadAll(dest / "readme.txt"));
}

struct EvilName {
    const char* name;
    std::u16string longName;
};

void PrintTo(const EvilName& c, std::ostream* os) {
    *os << c.name;
}

class ExtractRefuses : public ::testing::TestWithParam<EvilName> {};

// Names no FAT writer should produce, put into a volume by hand: extract refuses them and
// writes nothing, inside DEST or outside it.
TEST_P(ExtractRefuses, NamesLeavingDest) {
    kt48::test::TempDir dir;
    const fs::path tree = fs::path(dir.path()) / "tree";
    fs::create_directories(tree / "sub");
    WriteAll(tree / "first.txt", "ok");
    WriteAll(tree / "sub" / "abcdefghijklmnopq.txt", "payload");
    const fs::path image = fs::path(dir.path()) / "evil.img";
    ASSERT_EQ("", kt48::test::MakePartitionedImage(image, 8000, 12, tree, "EVIL"));
    std::string bytes = ReadAll(image);
    ASSERT_TRUE(kt48::test::PatchLongName(bytes, u"abcdefghijklmnopq.txt", GetParam().longName));
    WriteAll(image, bytes);

    const fs::path dest = fs::path(dir.path()) / "a" / "b" / "dest";
    const auto r = RunKt48pack({"extract", image.string(), dest.string()}, dir.path());
    EXPECT_EQ(1, r.status) << r.out;
    EXPECT_NE(std::string::npos, r.err.find("the name would leave the destination")) << r.err;
    EXPECT_FALSE(fs::exists(dest));
    EXPECT_FALSE(fs::exists(fs::path(dir.path()) / "a" / "pwned.txt"));
    EXPECT_FALSE(fs::exists(fs::path(dir.path()) / "a" / "b" / "pwned.txt"));
}

INSTANTIATE_TEST_SUITE_P(Names, ExtractRefuses,
                         ::testing::Values(EvilName{"DotDot", u".."}, EvilName{"Dot", u"."},
                                           EvilName{"ParentPath", u"../../pwned.txt"},
                                           EvilName{"Backslash", u"..\\..\\pwned.txt"},
                                           EvilName{"Absolute", u"/tmp/pwned.txt"},
                                           EvilName{"Drive", u"C:pwned.txt"},
                                           EvilName{"Control", u"pw\u0001ned.txt"}),
                         kt48::test::CaseName());

} // namespace
