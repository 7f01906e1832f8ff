// The hashes kt48pack gives (inspect --hash, build --manifest) against sha256sum of the host
// tree and of the image files.
#include <gtest/gtest.h>

#include <filesystem>

#include "common/temp_dir.h"
#include "run.h"

namespace fs = std::filesystem;
using kt48::test::JsonField;
using kt48::test::RunKt48pack;
using kt48::test::RunProgram;
using kt48::test::WriteAll;

namespace {

const fs::path kExample = KT48_EXAMPLE_DIR;

// sha256sum's digest of a file.
std::string Sha256sum(const fs::path& file) {
    const auto r = RunProgram("sha256sum", {"-b", file.string()}, file.parent_path().string());
    EXPECT_EQ(0, r.status) << r.err;
    return r.out.substr(0, 64);
}

// The example project built into dir/out.
void BuildExample(const fs::path& dir, const std::vector<std::string>& more = {}) {
    std::vector<std::string> args = {"build",
                                     "--project",
                                     (kExample / "basic.ini").string(),
                                     "--user-image",
                                     "out/user.img",
                                     "--system-image",
                                     "out/system.img",
                                     "-q"};
    args.insert(args.end(), more.begin(), more.end());
    const auto r = RunKt48pack(args, dir.string());
    ASSERT_EQ(0, r.status) << r.err;
}

// inspect --hash gives each file's SHA-256 in its line and in --json, as sha256sum has it for
// the host file that was copied; a folder has none.
TEST(InspectHash, FilesCarryTheirSha256) {
    kt48::test::TempDir dir;
    const fs::path d = dir.path();
    BuildExample(d);
    const fs::path demo = kExample / "user" / "apps" / "demo" / "demo.bin";
    const fs::path manual =
        kExample / "user" / "docs" / "manuals" / "KT48 user manual, second edition.txt";
    const auto text = RunKt48pack({"inspect", "--hash", "out/user.img"}, d.string());
    ASSERT_EQ(0, text.status) << text.err;
    EXPECT_NE(std::string::npos, text.out.find(Sha256sum(demo) + "  apps/demo/demo.bin\n"))
        << text.out;
    EXPECT_NE(
        std::string::npos,
        text.out.find(Sha256sum(manual) + "  docs/manuals/KT48 user manual, second edition.txt\n"))
        << text.out;
    const auto plain = RunKt48pack({"inspect", "out/user.img"}, d.string());
    EXPECT_EQ(std::string::npos, plain.out.find(Sha256sum(demo))) << "only with --hash";

    const auto json = RunKt48pack({"inspect", "--json", "--hash", "out/user.img"}, d.string());
    ASSERT_EQ(0, json.status) << json.err;
    const fs::path doc = d / "user.json";
    WriteAll(doc, json.out);
    EXPECT_EQ("readme.txt", JsonField(doc, "tree.children.0.name"));
    EXPECT_EQ(Sha256sum(kExample / "readme.txt"), JsonField(doc, "tree.children.0.sha256"));
    EXPECT_EQ("apps", JsonField(doc, "tree.children.1.name"));
    EXPECT_EQ("<missing tree.children.1.sha256>", JsonField(doc, "tree.children.1.sha256"))
        << "a folder has none";
    EXPECT_EQ(Sha256sum(demo), JsonField(doc, "tree.children.1.children.0.children.1.sha256"));
}

} // namespace
