// Names as kt48pack shows them and paths as the plug-in gets them, with the real plug-in: a
// host name that is not UTF-8 is named with \xE9 in messages; inspect lists a volume's control
// characters and lone surrogates as \x01 and \uD800; and a tree deep in the workspace builds,
// since the plug-in gets its paths from the tree's folder, not from the root.
#include <gtest/gtest.h>

#include <filesystem>

#include "common/temp_dir.h"
#include "run.h"
#include "support/oracle.h"

namespace fs = std::filesystem;
using kt48::test::ReadAll;
using kt48::test::RunKt48pack;
using kt48::test::WriteAll;

namespace {

TEST(TypedNames, HostNameThatIsNotUtf8) {
    kt48::test::TempDir dir;
    const fs::path d = dir.path();
    fs::create_directories(d / "t");
    WriteAll(d / "t" / "caf\xE9.txt", "latin-1");
    const auto r = RunKt48pack(
        {"build", "--total", "8M", "--user-image", "u.img", "--user-dir", "t"}, d.string());
    EXPECT_EQ(1, r.status);
    EXPECT_NE(std::string::npos,
              r.err.find("--user-dir: 't/caf\\xE9.txt': the name is not valid UTF-8\n"))
        << r.err;
}

TEST(TypedNames, InspectListsVolumeNamesAsTyped) {
    kt48::test::TempDir dir;
    const fs::path d = dir.path();
    fs::create_directories(d / "tree");
    WriteAll(d / "tree" / "ctrl_name.txt", "c");
    WriteAll(d / "tree" / "lone_name.txt", "l");
    const fs::path image = d / "v.img";
    ASSERT_EQ("", kt48::test::MakePartitionedImage(image, 20480, 16, d / "tree", "NAMES"));
    std::string bytes = ReadAll(image);
    ASSERT_TRUE(kt48::test::PatchLongName(bytes, u"ctrl_name.txt", u"ctrl\x01name.txt"));
    ASSERT_TRUE(kt48::test::PatchLongName(
        bytes, u"lone_name.txt", std::u16string(u"lone") + char16_t(0xD800) + u"name.txt"));
    WriteAll(image, bytes);
    const auto r = RunKt48pack({"inspect", image.string()}, d.string());
    EXPECT_NE(std::string::npos, r.out.find("  ctrl\\x01name.txt\n")) << r.out << r.err;
    EXPECT_NE(std::string::npos, r.out.find("  lone\\uD800name.txt\n")) << r.out << r.err;
}

// The same tree, 300 bytes deep in the workspace: absolute, its paths and the image's beside it
// would pass the plug-in's 259; from the tree's folder ("../u.img" for the image) they fit, and
// the image holds the tree. A path that is too long below the tree is still refused, by the
// part that is too long.
TEST(HostPaths, WorkspaceDepthDoesNotCount) {
    kt48::test::TempDir dir;
    const fs::path deep = fs::path(dir.path()) / std::string(150, 'w') / std::string(150, 'x');
    const fs::path tree = deep / "tree";
    fs::create_directories(tree / "docs" / "manuals");
    WriteAll(tree / "docs" / "manuals" / "the long-named user manual.txt", "manual");
    WriteAll(tree / "readme.txt", "hello");
    ASSERT_GT((tree / "docs" / "manuals" / "the long-named user manual.txt").string().size(), 259u);
    const auto r = RunKt48pack({"build", "--total", "8M", "--mode", "inside", "--user-image",
                                "u.img", "--user-label", "DEEP", "--user-dir", "tree"},
                               deep.string());
    ASSERT_EQ(0, r.status) << r.err;
    const std::string image = (deep / "u.img").string();
    EXPECT_TRUE(oracle::FsckImage(image).Clean());
    const fs::path out = deep / "out";
    fs::create_directories(out);
    ASSERT_EQ(
        0,
        oracle::McopyAll(image, oracle::ReadFirstPartition(image).offset(), out.string()).exitCode);
    EXPECT_EQ("", oracle::CompareTrees(tree.string(), out.string()));

    const fs::path far = tree / std::string(130, 'a') / std::string(130, 'b');
    fs::create_directories(far);
    WriteAll(far / "x.txt", "x");
    const auto refused = RunKt48pack(
        {"build", "--total", "8M", "--user-image", "u.img", "--user-dir", "tree"}, deep.string());
    EXPECT_EQ(1, refused.status);
    EXPECT_NE(std::string::npos,
              refused.err.find("the path is 267 bytes long as the plug-in gets it ('" +
                               std::string(130, 'a') + "/" + std::string(130, 'b') +
                               "/x.txt', from '"))
        << refused.err;
    EXPECT_NE(std::string::npos, refused.err.find("the part below that folder is 8 bytes too long"))
        << refused.err;
}

} // namespace
