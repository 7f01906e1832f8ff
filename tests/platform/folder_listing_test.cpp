// ListFolder on every backend (this program also runs under Wine): each entry once, "." and ".."
// left out, a name outside ASCII as UTF-8, plain files and folders by kind, and links, FIFOs and
// the like (POSIX) as Other for the caller to look at, never by what they lead to.
#include "common/temp_dir.h"
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

namespace fs = std::filesystem;
namespace pf = kt48::platform;
using kt48::test::TempDir;

namespace {

std::map<std::string, pf::ListedKind> Listing(const std::string& folder) {
    std::vector<pf::ListedEntry> entries;
    EXPECT_TRUE(pf::ListFolder(fs::u8path(folder).u8string().c_str(), entries)) << folder;
    std::map<std::string, pf::ListedKind> kinds;
    for (const pf::ListedEntry& e : entries)
        EXPECT_TRUE(kinds.emplace(e.name, e.kind).second) << "listed twice: " << e.name;
    return kinds;
}

TEST(ListFolder, GivesEachEntryOnceWithItsKind) {
    TempDir dir;
    const std::string d = dir.path();
    fs::create_directories(d + "/sub/deeper");
    std::ofstream(d + "/plain.txt") << "x";
    std::ofstream(fs::u8path(d + "/\xC3\xA4rger \xE2\x82\xAC.txt")) << "y"; // "ärger €.txt"
    using K = pf::ListedKind;
    std::map<std::string, K> want = {
        {"plain.txt", K::File}, {"sub", K::Folder}, {"\xC3\xA4rger \xE2\x82\xAC.txt", K::File}};
#if !defined(_WIN32)
    fs::create_symlink("plain.txt", d + "/link-to-file");
    fs::create_directory_symlink("sub", d + "/link-to-folder");
    fs::create_symlink("nowhere", d + "/dangling");
    ASSERT_EQ(::mkfifo((d + "/fifo").c_str(), 0600), 0);
    for (const char* other : {"link-to-file", "link-to-folder", "dangling", "fifo"})
        want[other] = K::Other;
#endif
    EXPECT_EQ(Listing(d), want);
    EXPECT_EQ(Listing(d + "/sub"), (std::map<std::string, K>{{"deeper", K::Folder}}));
    EXPECT_TRUE(Listing(d + "/sub/deeper").empty());
}

TEST(ListFolder, FailsForWhatIsNoFolder) {
    TempDir dir;
    std::ofstream(dir.File("file")) << "x";
    for (const std::string& path : {dir.File("missing"), dir.File("file"), std::string()}) {
        std::vector<pf::ListedEntry> entries{{"stale", pf::ListedKind::File}};
        EXPECT_FALSE(pf::ListFolder(path.c_str(), entries)) << path;
        EXPECT_TRUE(entries.empty()) << path;
        EXPECT_NE(pf::LastSystemError(), 0) << path;
    }
}

} // namespace
