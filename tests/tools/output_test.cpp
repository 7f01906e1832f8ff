// What kt48pack prints for a script or a person to act on: with --json each command prints one
// document whether it succeeds or fails, valid under the schema kt48pack(1) documents (checked
// by python3-jsonschema), with one form of the FAT type and one spelling of names in every
// document; problems of one kind stop after 20 lines with a count (-v all of them, -q only what
// is wrong); inspect's mtools and dd + fsck.fat lines run as printed; --help names the manual
// page; a command in another case or cut short is offered.
#include <gtest/gtest.h>

#include <filesystem>
#include <utility>

#include "common/case_name.h"
#include "common/temp_dir.h"
#include "run.h"

namespace fs = std::filesystem;
using kt48::test::JsonField;
using kt48::test::Quote;
using kt48::test::ReadAll;
using kt48::test::RunKt48pack;
using kt48::test::RunProgram;
using kt48::test::RunResult;
using kt48::test::Shell;
using kt48::test::WriteAll;

namespace {

size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// The line of text that starts with head, without head; empty when none does.
std::string LineAfter(const std::string& text, const std::string& head) {
    for (size_t at = 0; at < text.size();) {
        const size_t end = text.find('\n', at);
        const std::string line = text.substr(at, end - at);
        if (line.compare(0, head.size(), head) == 0)
            return line.substr(head.size());
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    return "";
}

// A FAT12 volume of mkfs.fat (no table) holding one file per name, each long name then
// replaced by the one of the same length in odd (with characters no FAT name holds).
fs::path OddNamesImage(const fs::path& dir,
                       const std::vector<std::pair<std::u16string, std::u16string>>& names) {
    const fs::path tree = dir / "odd-tree";
    fs::create_directories(tree);
    for (const auto& [name, odd] : names)
        WriteAll(tree / fs::path(name), "x");
    const fs::path image = dir / "odd.img";
    const std::string img = Quote(image.string());
    EXPECT_EQ(0, Shell("mkfs.fat -C " + img + " 1440 >/dev/null && cd " + Quote(tree.string()) +
                       " && MTOOLS_SKIP_CHECK=1 mcopy -i " + img + " * ::/"));
    std::string bytes = ReadAll(image);
    for (const auto& [name, odd] : names)
        EXPECT_TRUE(kt48::test::PatchLongName(bytes, name, odd));
    WriteAll(image, bytes);
    return image;
}

struct Outcome {
    const char* name;
    std::vector<std::string> args;
    int status;
};

// Every command (diff too), each way it can end: its standard output is one document valid under
// the schema, whose exit_status is the run's; a refused build carries its problems and hints.
TEST(JsonDocuments, EveryOutcomeOfEveryCommandIsOneValidDocument) {
    kt48::test::TempDir dir;
    const fs::path d = dir.path();
    fs::create_directories(d / "t" / "docs");
    WriteAll(d / "t" / "a.txt", "alpha");
    WriteAll(d / "t" / "docs" / "m.txt", std::string(5000, 'm'));
    fs::create_directories(d / "bad");
    WriteAll(d / "bad" / "a:b.txt", "x");
    WriteAll(d / "bad" / "c?.txt", "y");
    WriteAll(d / "not-an-image.img", std::string(4096, 'n'));
    const fs::path odd =
        OddNamesImage(d, {{u"abcdefghijklmnopqrstu.txt", u"back\\slash\x01name.txt"}});
    const std::vector<std::string> build = {"build", "--json",       "--total",
                                            "8M",    "--user-image", "out/user.img"};
    const auto with = [&](std::vector<std::string> more) {
        std::vector<std::string> args = build;
        args.insert(args.end(), more.begin(), more.end());
        return args;
    };
    const std::vector<Outcome> runs = {
        {"build", with({"--user-dir", "t"}), 0},
        {"build-dry-run", with({"--user-dir", "t", "--dry-run"}), 0},
        {"build-refused", with({"--user-dir", "bad"}), 1},
        {"build-usage", with({"--user-dir", "t", "--bogus"}), 2},
        {"inspect", {"inspect", "--json", "out/user.img"}, 0},
        {"inspect-findings", {"inspect", "--json", odd.string()}, 1},
        {"inspect-unreadable", {"inspect", "--json", "not-an-image.img"}, 1},
        {"inspect-usage", {"inspect", "--json"}, 2},
        {"check", {"check", "--json", "out/user.img"}, 0},
        {"check-findings", {"check", "--json", odd.string()}, 1},
        {"check-unreadable", {"check", "--json", "missing.img"}, 1},
        {"check-usage", {"check", "--json", "a.img", "b.img"}, 2},
        {"extract", {"extract", "--json", "out/user.img", "x"}, 0},
        {"extract-problems", {"extract", "--json", "out/user.img", "x"}, 1},
        {"extract-strict", {"extract", "--json", "--strict", "out/user.img", "x"}, 1},
        {"extract-usage", {"extract", "--json", "out/user.img"}, 2},
        {"diff-same", {"diff", "--json", "out/user.img", "out/user.img"}, 0},
        {"diff-differ", {"diff", "--json", "out/user.img", "other.img"}, 1},
        {"diff-damaged", {"diff", "--json", "out/user.img", odd.string()}, 2},
        {"diff-unreadable", {"diff", "--json", "out/user.img", "missing.img"}, 2},
        {"diff-usage", {"diff", "--json", "out/user.img"}, 2},
        {"no-command", {"bild", "--json"}, 2},
    };
    ASSERT_EQ(0, RunKt48pack({"build", "-q", "--total", "8M", "--user-dir", "bad", "--exclude",
                              "*?*", "--exclude", "*:*", "--user-image", "other.img"},
                             d.string())
                     .status);
    std::string documents;
    for (const Outcome& run : runs) {
        const RunResult r = RunKt48pack(run.args, d.string());
        ASSERT_EQ(run.status, r.status) << run.name << "\n" << r.err;
        const fs::path doc = d / (std::string(run.name) + ".json");
        WriteAll(doc, r.out);
        documents += " " + std::to_string(run.status) + "=" + Quote(doc.string());
        EXPECT_EQ("1", JsonField(doc, "schema")) << run.name << "\n" << r.out;
    }
    const RunResult valid = RunProgram("sh",
                                       {"-c", "python3 " + Quote(KT48_JSON_DOCUMENTS) + " " +
                                                  Quote(KT48_OUTPUT_SCHEMA) + documents},
                                       d.string());
    EXPECT_EQ(0, valid.status) << valid.out << valid.err;
    const fs::path refused = d / "build-refused.json";
    EXPECT_EQ("failure", JsonField(refused, "error.kind"));
    EXPECT_NE(std::string::npos, JsonField(refused, "error.message").find("'bad/a:b.txt'"));
    EXPECT_NE(std::string::npos, JsonField(refused, "error.problems.0.text").find("'bad/c?.txt'"));
    EXPECT_EQ("--exclude '*:*' --exclude '*\\?*'", JsonField(refused, "error.hints.0.options"));
    EXPECT_EQ("kt48pack build --help", JsonField(d / "build-usage.json", "error.help"));
    EXPECT_EQ("None", JsonField(d / "no-command.json", "command"));
    EXPECT_EQ("exists", JsonField(d / "extract-problems.json", "problems.0.kind"));
}

// The FAT type is the number of bits in build's, inspect's and check's documents alike, and a
// name holds one spelling in inspect's tree and in check's findings: the typable one of the
// text listing (a backslash doubled, a control character as \x01).
TEST(JsonDocuments, OneFormOfTheFatTypeAndOfNames) {
    kt48::test::TempDir dir;
    const fs::path d = dir.path();
    fs::create_directories(d / "t");
    WriteAll(d / "t" / "a.txt", "alpha");
    const auto built = RunKt48pack(
        {"build", "--json", "--total", "8M", "--user-dir", "t", "--user-image", "u.img"},
        d.string());
    ASSERT_EQ(0, built.status) << built.err;
    WriteAll(d / "build.json", built.out);
    const auto inspected = RunKt48pack({"inspect", "--json", "u.img"}, d.string());
    WriteAll(d / "inspect.json", inspected.out);
    const auto checked = RunKt48pack({"check", "--json", "u.img"}, d.string());
    WriteAll(d / "check.json", checked.out);
    EXPECT_EQ("16", JsonField(d / "build.json", "images.0.fat"));
    EXPECT_EQ("16", JsonField(d / "inspect.json", "volume.fat"));
    EXPECT_EQ("16", JsonField(d / "check.json", "fat"));

    const fs::path odd =
        OddNamesImage(d, {{u"abcdefghijklmnopqrstu.txt", u"back\\slash\x01name.txt"}});
    const auto oddInspect = RunKt48pack({"inspect", "--json", odd.string()}, d.string());
    WriteAll(d / "odd-inspect.json", oddInspect.out);
    const auto oddCheck = RunKt48pack({"check", "--json", odd.string()}, d.string());
    WriteAll(d / "odd-check.json", oddCheck.out);
    const std::string shown = "back\\\\slash\\x01name.txt";
    EXPECT_EQ(shown, JsonField(d / "odd-inspect.json", "tree.children.0.name"));
    EXPECT_EQ(shown, JsonField(d / "odd-check.json", "findings.0.paths.0"));
    EXPECT_EQ(shown, JsonField(d / "odd-inspect.json", "findings.0.paths.0"));
    const auto text = RunKt48pack({"inspect", odd.string()}, d.string());
    EXPECT_NE(std::string::npos, text.out.find("  " + shown + "\n")) << text.out;
}

// 25 problems of one kind: 20 lines, then one that counts the rest; -v names every one; -q
// leaves out everything but what is wrong.
TEST(Floods, TwentyOfAKindThenACount) {
    kt48::test::TempDir dir;
    const fs::path d = dir.path();
    fs::create_directories(d / "t");
    std::vector<std::pair<std::u16string, std::u16string>> names;
    for (int i = 0; i < 25; ++i) {
        const std::string n = (i < 10 ? "0" : "") + std::to_string(i);
        WriteAll(d / "t" / ("file-" + n + ".txt"), n);
        const std::u16string u(n.begin(), n.end());
        names.push_back({u + u"abcdefghijklmnopqrs.txt", u + u"abcdefghij\\klmnopqr.txt"});
    }
    ASSERT_EQ(
        0, RunKt48pack({"build", "-q", "--total", "8M", "--user-dir", "t", "--user-image", "u.img"},
                       d.string())
               .status);
    ASSERT_EQ(0, RunKt48pack({"extract", "-q", "u.img", "x"}, d.string()).status);

    const auto again = RunKt48pack({"extract", "u.img", "x"}, d.string());
    EXPECT_EQ(1, again.status);
    EXPECT_EQ(20u, Count(again.err, "exists (use --force to overwrite)\n")) << again.err;
    EXPECT_NE(std::string::npos,
              again.err.find("kt48pack: error: 'u.img': \u2026 and 5 more of kind exists (-v shows "
                             "all)\n"))
        << again.err;
    EXPECT_NE(std::string::npos, again.out.find("25 entries not written")) << again.out;
    const auto verbose = RunKt48pack({"extract", "-v", "u.img", "x"}, d.string());
    EXPECT_EQ(25u, Count(verbose.err, "exists (use --force to overwrite)\n")) << verbose.err;
    EXPECT_EQ(0u, Count(verbose.err, "more of kind")) << verbose.err;
    const auto quiet = RunKt48pack({"extract", "-q", "u.img", "x"}, d.string());
    EXPECT_EQ(1, quiet.status);
    EXPECT_EQ("", quiet.out);
    EXPECT_EQ(20u, Count(quiet.err, "exists (use --force to overwrite)\n")) << quiet.err;
    const auto strict = RunKt48pack({"extract", "--strict", "u.img", "x"}, d.string());
    EXPECT_EQ(20u, Count(strict.err, "exists (use --force to overwrite)\n")) << strict.err;
    EXPECT_EQ(1u, Count(strict.err, "and 5 more of kind exists")) << strict.err;

    // check's lines on standard output, inspect's warnings on standard error.
    const fs::path odd = OddNamesImage(d, names);
    const auto check = RunKt48pack({"check", odd.string()}, d.string());
    EXPECT_EQ(1, check.status);
    EXPECT_EQ(20u, Count(check.out, "abcdefghij\\\\klmnopqr")) << check.out;
    EXPECT_NE(std::string::npos, check.out.find("\u2026 and 5 more of kind bad-long-name (-v "
                                                "shows all)\n"))
        << check.out;
    EXPECT_EQ(25u, Count(RunKt48pack({"check", "-v", odd.string()}, d.string()).out,
                         "abcdefghij\\\\klmnopqr"));
    const auto inspect = RunKt48pack({"inspect", odd.string()}, d.string());
    EXPECT_EQ(20u, Count(inspect.err, "its long name is not a FAT name")) << inspect.err;
    EXPECT_NE(std::string::npos, inspect.err.find("and 5 more of kind bad-long-name"))
        << inspect.err;

    // A refused build counts the same way (its problems have no kinds: 20 in all).
    fs::create_directories(d / "colons");
    for (int i = 0; i < 25; ++i)
        WriteAll(d / "colons" / ("a:" + std::to_string(i) + ".txt"), "x");
    const auto refused = RunKt48pack(
        {"build", "--total", "8M", "--user-dir", "colons", "--user-image", "c.img"}, d.string());
    EXPECT_EQ(1, refused.status);
    EXPECT_EQ(20u, Count(refused.err, "which FAT names cannot")) << refused.err;
    EXPECT_NE(std::string::npos,
              refused.err.find("kt48pack: error: \u2026 and 5 more (-v shows all)\n"))
        << refused.err;

    struct Quiet {
        std::vector<std::string> args;
        int status;
        const char* err; // what stays on standard error
    };
    for (const Quiet& q :
         {Quiet{{"inspect", "-q", "u.img"}, 0, ""}, Quiet{{"check", "-q", "u.img"}, 0, ""},
          Quiet{{"check", "--quiet", odd.string()}, 1, ""},
          Quiet{{"inspect", "-q", odd.string()}, 1, "more of kind bad-long-name"}}) {
        const auto r = RunKt48pack(q.args, d.string());
        EXPECT_EQ(q.status, r.status) << q.args[0] << " " << q.args[2] << "\n" << r.err;
        if (q.args[0] == std::string("check") && q.status == 1)
            EXPECT_EQ(20u, Count(r.out, "abcdefghij\\\\klmnopqr")) << r.out;
        else
            EXPECT_EQ("", r.out) << q.args[0] << " " << q.args[2];
        EXPECT_NE(std::string::npos, r.err.find(q.err)) << r.err;
    }
    EXPECT_EQ(2, RunKt48pack({"check", "-q", "-v", "u.img"}, d.string()).status);
}

struct RoadCase {
    const char* name;
    // Makes the image (named with a space, so that the lines must quote it) in the folder.
    std::string (*make)(const fs::path& dir, const fs::path& image);
    bool skipCheck; // mtools needs MTOOLS_SKIP_CHECK=1 for it
    bool cut;       // the volume does not start at byte 0: dd cuts it out
};

std::string Built(const fs::path& dir, const fs::path& image, const char* mode) {
    const auto r = RunKt48pack({"build", "-q", "--total", "8M", "--mode", mode, "--user-dir", "t",
                                "--user-image", image.string()},
                               dir.string());
    return r.status == 0 ? "" : r.err;
}

class ToolRoads : public ::testing::TestWithParam<RoadCase> {};

// A printed command line run by a POSIX shell, with nothing of MTOOLS_SKIP_CHECK but what the
// line says (the test runner sets it for the other tests).
RunResult RunLine(const std::string& line, const fs::path& dir) {
    return RunProgram("env", {"-u", "MTOOLS_SKIP_CHECK", "sh", "-c", line}, dir.string());
}

// The lines inspect prints run as printed, in the image's folder: mdir lists the tree, dd cuts
// the partition out and fsck.fat -n finds it clean; --json gives the same lines.
TEST_P(ToolRoads, PrintedCommandsRun) {
    const RoadCase& c = GetParam();
    kt48::test::TempDir dir;
    const fs::path d = dir.path();
    fs::create_directories(d / "t" / "docs");
    WriteAll(d / "t" / "a long file name.txt", "read me");
    WriteAll(d / "t" / "docs" / "manual with a long name.txt", std::string(3000, 'm'));
    const fs::path image = d / "my image.img";
    ASSERT_EQ("", c.make(d, image));
    const auto text = RunKt48pack({"inspect", "my image.img"}, d.string());
    ASSERT_EQ(0, text.status) << text.err;
    const std::string mdir = LineAfter(text.out, "mtools      ");
    const std::string fsck = LineAfter(text.out, "fsck.fat    ");
    EXPECT_EQ(c.skipCheck, mdir.rfind("MTOOLS_SKIP_CHECK=1 ", 0) == 0) << mdir;
    EXPECT_EQ(c.cut,
              fsck.rfind("dd if='my image.img' of='my image.img.volume' bs=512 skip=", 0) == 0)
        << fsck;

    const RunResult listing = RunLine(mdir, d);
    EXPECT_EQ(0, listing.status) << mdir << "\n" << listing.err;
    EXPECT_NE(std::string::npos, listing.out.find("a long file name.txt")) << listing.out;
    EXPECT_NE(std::string::npos, listing.out.find("docs")) << listing.out;
    const RunResult checked = RunLine(fsck, d);
    EXPECT_EQ(0, checked.status) << fsck << "\n" << checked.out << checked.err;
    EXPECT_EQ(c.cut, fs::exists(d / "my image.img.volume"));
    if (c.skipCheck) {
        const std::string strict = mdir.substr(std::string("MTOOLS_SKIP_CHECK=1 ").size());
        EXPECT_NE(0, RunLine(strict, d).status)
            << "mtools takes the volume without MTOOLS_SKIP_CHECK: " << strict;
    }

    const auto json = RunKt48pack({"inspect", "--json", "my image.img"}, d.string());
    WriteAll(d / "inspect.json", json.out);
    EXPECT_EQ(mdir, JsonField(d / "inspect.json", "tools.mdir"));
    EXPECT_EQ(fsck, (c.cut ? JsonField(d / "inspect.json", "tools.dd") + " && " : "") +
                        JsonField(d / "inspect.json", "tools.fsck_fat"));
    EXPECT_NE(std::string::npos, mdir.find("@@" + JsonField(d / "inspect.json", "volume.offset")));
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, ToolRoads,
    ::testing::Values(
        RoadCase{"PluginAhead16",
                 [](const fs::path& d, const fs::path& i) { return Built(d, i, "ahead16"); }, true,
                 true},
        RoadCase{"PluginInside",
                 [](const fs::path& d, const fs::path& i) { return Built(d, i, "inside"); }, true,
                 true},
        // mkfs.fat's geometry, and a file that ends at its last written sector.
        RoadCase{"MkfsPartitionedShortFile",
                 [](const fs::path& d, const fs::path& i) {
                     return kt48::test::MakePartitionedImage(i, 20480, 16, d / "t", "ROADS");
                 },
                 false, true},
        RoadCase{"MkfsWholeVolume",
                 [](const fs::path& d, const fs::path& i) -> std::string {
                     const std::string img = Quote(i.string());
                     return Shell("mkfs.fat -C " + img + " 2880 >/dev/null && cd " +
                                  Quote((d / "t").string()) + " && mcopy -s -i " + img +
                                  " * ::/") == 0
                                ? ""
                                : "mkfs.fat + mcopy failed";
                 },
                 false, false}),
    kt48::test::CaseName());

// --help names the manual page; a command, an option or an option's value given in another
// case or cut short is offered, as a typo is.
TEST(Discovery, HelpAndMistypedCommands) {
    kt48::test::TempDir dir;
    const auto help = RunKt48pack({"--help"}, dir.path());
    EXPECT_NE(std::string::npos, help.out.find("kt48pack(1)")) << help.out;
    for (const auto& [typed, meant] :
         std::vector<std::pair<const char*, const char*>>{{"BUILD", "build"},
                                                          {"Inspect", "inspect"},
                                                          {"ins", "inspect"},
                                                          {"ext", "extract"},
                                                          {"CH", "check"},
                                                          {"biuld", "build"}}) {
        const auto r = RunKt48pack({typed}, dir.path());
        EXPECT_EQ(2, r.status);
        EXPECT_NE(std::string::npos, r.err.find("unknown command '" + std::string(typed) +
                                                "'; did you mean '" + meant + "'?"))
            << r.err;
    }
}

TEST(Discovery, MistypedOptionsAndValues) {
    kt48::test::TempDir dir;
    struct Typo {
        std::vector<std::string> args;
        const char* message;
    };
    const std::vector<std::string> build = {"build", "--total", "8M", "--user-image", "u.img"};
    const auto with = [&](std::vector<std::string> more) {
        std::vector<std::string> args = build;
        args.insert(args.end(), more.begin(), more.end());
        return args;
    };
    for (const Typo& t : std::vector<Typo>{
             {with({"--dry"}), "unknown option '--dry'; did you mean '--dry-run'?"},
             {with({"--JSON"}), "unknown option '--JSON'; did you mean '--json'?"},
             {with({"--symlinks", "folow"}), "did you mean 'follow'?"},
             {with({"--symlinks", "SKIP"}), "did you mean 'skip'?"},
             {with({"--mode", "ahead"}), "is not one of inside, ahead16, ahead8, 0, 1, 2"},
             {with({"--mode", "Inside"}), "did you mean 'inside'?"},
             {{"inspect", "--js", "x.img"}, "unknown option '--js'; did you mean '--json'?"},
             {{"extract", "--forc", "x.img", "d"}, "did you mean '--force'?"},
             {{"--HELP"}, "unknown option '--HELP'; did you mean '--help'?"}}) {
        const auto r = RunKt48pack(t.args, dir.path());
        EXPECT_EQ(2, r.status) << r.err;
        EXPECT_NE(std::string::npos, r.err.find(t.message)) << t.message << "\n" << r.err;
    }
    const auto ambiguous = RunKt48pack(with({"--mode", "ahead"}), dir.path());
    EXPECT_EQ(std::string::npos, ambiguous.err.find("did you mean")) << ambiguous.err;
}

} // namespace
