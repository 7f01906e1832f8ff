// kt48pack check: a read-only consistency check of an image's volume, through the library.
#include <iostream>

#include "tools/kt48pack/cli.h"
#include "tools/kt48pack/commands.h"
#include "tools/kt48pack/image/image_command.h"
#include "tools/kt48pack/image/image_disk.h"
#include "tools/kt48pack/image/volume_check.h"
#include "tools/kt48pack/image/volume_session.h"
#include "tools/kt48pack/json_writer.h"
#include "tools/kt48pack/text.h"

namespace kt48pack {

namespace {

const char kCheckHelp[] =
    "Usage: kt48pack check IMAGE [--json]\n"
    "\n"
    "Checks the first FAT volume of an image without changing it, as a read-only run of\n"
    "fsck.fat would: the FAT copies agree, every cluster chain ends and is as long as its\n"
    "file's size needs, no cluster is in two chains, no cluster is in use outside a chain\n"
    "(lost), long-name entries belong to their files, every folder's '.' and '..' entries\n"
    "point where they must, the FSInfo free count is right and the volume is marked clean.\n"
    "Prints a line per finding.\n"
    "\n"
    "Options:\n"
    "  --json      print one JSON document instead of text\n"
    "  -h, --help  show this help\n"
    "\n"
    "Exit status: 0 when the volume is clean, 1 when anything was found or the image cannot\n"
    "be read, 2 for a usage error.\n";

const char16_t kDrive[] = u"A:";
constexpr uint32_t kFat32CleanBit = 0x08000000;

struct Verdict {
    FatGeometry geometry{};
    TreeTotals totals;
    uint64_t lost = 0; // clusters in use that no chain holds
    std::vector<std::string> findings;
};

void CheckFatCopies(const FatGeometry& g, std::vector<std::string>& findings) {
    for (uint32_t copy = 0; copy < g.fatCount; ++copy) {
        if (copy == g.activeFat)
            continue;
        uint64_t differ = 0;
        uint32_t first = 0;
        for (uint64_t c = 2; c < uint64_t(g.clusterCount) + 2; ++c) {
            uint32_t active = 0;
            uint32_t other = 0;
            const uint32_t cluster = static_cast<uint32_t>(c);
            if (FatReadFatEntry(kDrive, g.activeFat, cluster, &active) < 0 ||
                FatReadFatEntry(kDrive, copy, cluster, &other) < 0 || active != other) {
                if (differ++ == 0)
                    first = cluster;
            }
        }
        if (differ > 0)
            findings.push_back("FAT copy " + std::to_string(copy + 1) +
                               " differs from the active " + "copy " +
                               std::to_string(g.activeFat + 1) + " in " + std::to_string(differ) +
                               " entries (the first of cluster " + std::to_string(first) + ")");
    }
}

uint64_t CountLost(const FatGeometry& g, const ClusterMap& map) {
    uint64_t lost = 0;
    for (uint64_t c = 2; c < uint64_t(g.clusterCount) + 2; ++c) {
        uint32_t value = 0;
        const FatResult kind = FatReadFatEntry(kDrive, g.activeFat, uint32_t(c), &value);
        if ((kind == FatEntryLink || kind == FatEntryEnd || kind == FatEntryReserved) &&
            !map.Taken(uint32_t(c)))
            ++lost;
    }
    return lost;
}

// Every folder's "." names its own first cluster and ".." its parent's (0 for the root).
void CheckDots(const TreeNode& node, const std::string& prefix, uint32_t parent,
               std::vector<std::string>& findings) {
    for (const TreeNode& child : node.children) {
        if (!child.entry.IsFolder() || !child.read)
            continue;
        const std::string path = prefix + Utf16ToUtf8(child.entry.name);
        const uint32_t own = child.entry.firstCluster;
        const auto check = [&](const char* dots, int64_t found, uint32_t expected) {
            if (found < 0)
                findings.push_back("'" + path + "': no '" + dots + "' entry");
            else if (uint64_t(found) != expected)
                findings.push_back("'" + path + "': its '" + dots + "' entry points to cluster " +
                                   std::to_string(found) + ", not " + std::to_string(expected));
        };
        check(".", child.dot, own);
        check("..", child.dotDot, parent);
        CheckDots(child, path + "/", own, findings);
    }
}

void CheckSummary(const FatGeometry& g, std::vector<std::string>& findings) {
    if (g.fatType == FatType32 && g.fsInfoSector != 0) {
        if (!g.fsInfoValid)
            findings.push_back("the FSInfo sector (" + std::to_string(g.fsInfoSector) +
                               ") lacks its signatures");
        else if (g.fsInfoFree == 0xFFFFFFFF)
            findings.push_back("the FSInfo free count is unknown (the FAT has " +
                               std::to_string(g.freeClusters) + " free clusters)");
        else if (g.fsInfoFree != g.freeClusters)
            findings.push_back("the FSInfo free count says " + std::to_string(g.fsInfoFree) +
                               " clusters, the FAT has " + std::to_string(g.freeClusters));
    }
    // FAT32 systems keep the clean bit as bit 27 of entry 1, the top of its 28 bits (the
    // library's own status bits stand above them); FAT16 keeps it in bit 15; FAT12 has none.
    bool clean = FatIsVolumeClean(kDrive) != FatNo;
    uint32_t entry1 = 0;
    if (g.fatType == FatType32 && FatReadFatEntry(kDrive, g.activeFat, 1, &entry1) >= 0)
        clean = (entry1 & kFat32CleanBit) != 0;
    if (!clean)
        findings.push_back("the clean bit is not set: the volume was not unmounted in order");
}

Verdict Check(const std::string& image) {
    ImageFile file;
    if (!file.Open(image))
        throw Failure(file.error());
    Verdict v;
    ImageLayout layout;
    VolumeSession session;
    TreeNode tree;
    std::string error;
    if (!session.Open(file, layout, error) || !session.ReadTree(tree, error, &v.findings))
        throw Failure("'" + image + "': " + error);
    v.geometry = layout.geometry;
    AddTotals(tree, v.totals);
    CheckFatCopies(v.geometry, v.findings);
    ClusterMap map(v.geometry.clusterCount);
    ScanTreeChains(tree, v.geometry, map, v.findings, ChainScanOptions{true});
    CheckDots(tree, "", 0, v.findings);
    v.lost = CountLost(v.geometry, map);
    if (v.lost > 0)
        v.findings.push_back(std::to_string(v.lost) + " lost clusters: in use, but in no chain");
    CheckSummary(v.geometry, v.findings);
    return v;
}

void PrintJson(const std::string& image, const Verdict& v) {
    JsonWriter json;
    json.BeginObject();
    json.String("image", image);
    json.String("fat", FatTypeName(v.geometry.fatType));
    json.Bool("clean", v.findings.empty());
    json.Number("clusters", v.geometry.clusterCount);
    json.Number("free_clusters", v.geometry.freeClusters);
    json.Number("lost_clusters", v.lost);
    json.Number("folders", v.totals.folders);
    json.Number("files", v.totals.files);
    json.BeginArray("findings");
    for (const std::string& finding : v.findings)
        json.String(nullptr, finding);
    json.EndArray();
    json.EndObject();
    std::cout << json.Text();
}

void PrintText(const std::string& image, const Verdict& v) {
    for (const std::string& finding : v.findings)
        std::cout << finding << "\n";
    std::cout << "'" << image << "': " << FatTypeName(v.geometry.fatType) << ", "
              << v.totals.folders << " folders, " << v.totals.files << " files, "
              << v.geometry.freeClusters << " of " << v.geometry.clusterCount << " clusters free: ";
    if (v.findings.empty())
        std::cout << "clean\n";
    else
        std::cout << v.findings.size() << (v.findings.size() == 1 ? " finding\n" : " findings\n");
}

} // namespace

int RunCheck(const std::vector<std::string>& argv) {
    const ImageCommandLine line = ParseImageCommandLine("check", argv, kCheckHelp);
    if (line.helpShown)
        return kExitSuccess;
    const std::string& image = line.image;
    const bool json = line.json;
    const Verdict verdict = Check(image);
    if (json)
        PrintJson(image, verdict);
    else
        PrintText(image, verdict);
    return verdict.findings.empty() ? kExitSuccess : kExitFailure;
}

} // namespace kt48pack
