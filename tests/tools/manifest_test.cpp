// The hashes kt48pack gives (inspect --hash, build --manifest) against sha256sum of the host
// tree and of the image files.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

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
// Run in a folder of its own: the output files of a child go into its working folder, and a
// host file's own folder may be the source tree that other tests build from.
std::string Sha256sum(const fs::path& file) {
    kt48::test::TempDir work;
    const auto r = RunProgram("sha256sum", {"-b", fs::absolute(file).string()}, work.path());
    EXPECT_EQ(0, r.status) << r.err;
    return r.out.substr(0, 64);
}

// The names in a folder.
std::set<std::string> Names(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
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

namespace {

// build --manifest: every SHA-256 it gives, of the inputs, the images and each file in them, as
// sha256sum -c finds it; nothing is left beside it.
TEST(BuildManifest, HashesAgreeWithSha256sum) {
    kt48::test::TempDir dir;
    const fs::path d = dir.path();
    BuildExample(d, {"--manifest", "out/manifest.json"});
    EXPECT_EQ(std::set<std::string>({"manifest.json", "system.img", "user.img"}), Names(d / "out"));
    const fs::path manifest = d / "out" / "manifest.json";
    EXPECT_EQ("ahead16", JsonField(manifest, "images.1.layout"));
    EXPECT_EQ("user", JsonField(manifest, "images.1.name"));
    EXPECT_EQ(std::to_string(fs::file_size(d / "out" / "user.img")),
              JsonField(manifest, "images.1.size"));
    // The manifest as sha256sum's check list: the inputs as they are, the images, and each file
    // of a volume against the host file the example copies there.
    const std::string script =
        "import json, sys\n"
        "m = json.load(open(sys.argv[1], encoding='utf-8'))\n"
        "example, out = sys.argv[2], sys.argv[3]\n"
        "lines = []\n"
        "inputs = m['inputs']\n"
        "for key in ('project', 'loader', 'root_file'):\n"
        "    lines.append((inputs[key]['sha256'], inputs[key]['path']))\n"
        "lines += [(f['sha256'], f['path']) for f in inputs['files']]\n"
        "for image in m['images']:\n"
        "    lines.append((image['sha256'], out + '/' + image['name'] + '.img'))\n"
        "    for e in image['entries']:\n"
        "        if e['type'] != 'file':\n"
        "            continue\n"
        "        host = example + '/' + (e['path'] if e['path'] == 'readme.txt'\n"
        "                                else image['name'] + '/' + e['path'])\n"
        "        lines.append((e['sha256'], host))\n"
        "open(sys.argv[4], 'w', encoding='utf-8').write(\n"
        "    ''.join('%s  %s\\n' % line for line in lines))\n";
    const fs::path list = d / "sums.txt";
    ASSERT_EQ(0, kt48::test::Shell("python3 -c " + kt48::test::Quote(script) + " " +
                                   kt48::test::Quote(manifest.string()) + " " +
                                   kt48::test::Quote(kExample.string()) + " " +
                                   kt48::test::Quote((d / "out").string()) + " " +
                                   kt48::test::Quote(list.string())));
    const auto check = RunProgram("sha256sum", {"--strict", "-c", list.string()}, d.string());
    EXPECT_EQ(0, check.status) << check.out << check.err;
    // 3 single inputs, 7 registered files, 2 images, 6 files in the user volume, 2 in the system.
    EXPECT_EQ(20, std::count(check.out.begin(), check.out.end(), '\n')) << check.out;
    EXPECT_EQ(std::string::npos, check.out.find("FAILED")) << check.out;
}

// The manifest must not take an image's or an input's place; nothing is built then.
TEST(BuildManifest, RefusesAnImageOrAnInput) {
    kt48::test::TempDir dir;
    const fs::path d = dir.path();
    for (const std::string& target :
         {std::string("out/user.img"), (kExample / "readme.txt").string()}) {
        const auto r =
            RunKt48pack({"build", "--project", (kExample / "basic.ini").string(), "--user-image",
                         "out/user.img", "--system-image", "out/system.img", "--manifest", target},
                        d.string());
        EXPECT_EQ(1, r.status) << target;
        EXPECT_NE(std::string::npos, r.err.find("--manifest: '")) << r.err;
        EXPECT_FALSE(fs::exists(d / "out" / "user.img")) << target;
    }
}

} // namespace
