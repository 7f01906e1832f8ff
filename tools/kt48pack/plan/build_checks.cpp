// kt48pack build: the checks made before the plug-in is loaded, so that a build that cannot
// succeed stops with a message naming the setting or file at fault.
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "platform/platform.h"
#include "tools/kt48pack/diagnostics.h"
#include "tools/kt48pack/plan/build_plan.h"
#include "tools/kt48pack/plan/names.h"
#include "tools/kt48pack/plan/outputs.h"
#include "tools/kt48pack/text.h"

namespace fs = std::filesystem;

namespace kt48pack {

namespace {

constexpr uint32_t kMaxLabel = 11;
// Folders too deep for the library named in full before the rest are only counted.
constexpr size_t kMaxListedDeepFolders = 20;
// Sizes become kilobytes (x 1024) and sectors (x 2048) in 32 bits inside the plug-in.
constexpr uint64_t kMaxTotalMegabytes = UINT32_MAX / 1024;
constexpr uint64_t kMaxImageSectors = UINT32_MAX;

void CheckEnvironment(ArgCursor& args) {
    const char* epoch = std::getenv("SOURCE_DATE_EPOCH");
    if (!epoch || !*epoch)
        return;
    int64_t seconds = 0;
    if (!kt48::platform::SourceDateEpoch(seconds))
        args.Fail(std::string("SOURCE_DATE_EPOCH='") + epoch +
                  "' is not a whole number of seconds since 1970");
    // The plug-in holds such a clock at the nearest end of the range; kt48pack asks instead.
    if (seconds < FatFirstStampSecond || seconds > FatLastStampSecond)
        args.Fail(std::string("SOURCE_DATE_EPOCH=") + epoch +
                  " lies outside 1980-2107, the years FAT time stamps can hold");
}

// What the command line must say, and how the options combine.
void CheckRequired(const Settings& s, ArgCursor& args) {
    if (!s.total)
        args.Fail("missing --total (the size of the device's flash)");
    if (!s.userImage)
        args.Fail("missing --user-image (the user image to write)");
    for (const Setting<fs::path>* path : {&s.userImage, &s.systemImage, &s.loader, &s.rootFile})
        if (*path && path->value->empty())
            args.Fail(path->origin + ": the path is empty");
    const uint64_t system = s.system ? *s.system : 0;
    if (system > 0 && !s.systemImage)
        args.Fail("missing --system-image (--system " + std::to_string(system) +
                  " builds a system image)");
    if (system == 0 &&
        (!s.systemDirs.empty() || !s.systemFiles.empty() || !s.systemFolders.empty()))
        args.Fail("system files are given but no system image is built (--system is 0)");
    if (system == 0 && s.systemImage)
        args.Fail(s.systemImage.origin + " is given but no system image is built (--system is 0)");
    if (s.formatCode && (s.fat || s.cluster || s.placement))
        args.Fail(s.formatCode.origin +
                  " carries the FAT type, cluster size and root placement; "
                  "give it or " +
                  (s.fat       ? s.fat.origin
                   : s.cluster ? s.cluster.origin
                               : s.placement.origin) +
                  ", not both");
    if (s.cluster && !(s.fat && *s.fat != 0))
        args.Fail(s.cluster.origin + " needs --fat 16 or --fat 32 (by size the plug-in also "
                                     "picks the cluster size)");
    if (s.placement && *s.placement != kPlacementNone && !s.rootFile)
        args.Fail(s.placement.origin + " needs --root-file");
}

// The trees decide the folder the plug-in's paths start from; without trees, the files. Their
// paths without links, as the plug-in gets every host path (HostFile::RealPath).
HostPaths HostPathsFor(const Settings& s) {
    std::vector<fs::path> trees, files;
    for (const auto* dirs : {&s.userDirs, &s.systemDirs})
        for (const auto& [dir, origin] : *dirs)
            trees.push_back(RealPathOf(dir));
    for (const auto* list : {&s.userFiles, &s.systemFiles})
        for (const FileOption& f : *list)
            files.push_back(RealPathOf(f.file));
    if (s.rootFile)
        files.push_back(RealPathOf(*s.rootFile));
    return trees.empty() ? HostPaths(files, false) : HostPaths(trees, true);
}

// The format code, either given whole or made of --fat, --cluster and --root-in.
void ResolveFormat(const Settings& s, ArgCursor& args, BuildPlan& plan) {
    plan.placement = s.rootFile ? kPlacementUser : kPlacementNone;
    if (s.formatCode) {
        plan.formatCode = *s.formatCode;
        const kt48::FormatCodeFields fields = kt48::DecodeFormatCode(plan.formatCode);
        plan.selector = fields.clusterSelector;
        plan.forcedType = fields.forcedFatType;
        plan.placement = fields.placement;
    } else {
        if (s.placement)
            plan.placement = *s.placement;
        plan.forcedType = s.fat ? *s.fat : 0;
        plan.selector = s.cluster ? *s.cluster : 0;
        plan.formatCode = kt48::EncodeFormatCode(plan.forcedType, plan.selector, plan.placement);
    }
    const bool placed = plan.placement == kPlacementUser || plan.placement == kPlacementSystem;
    if (placed && !s.rootFile)
        args.Fail(s.formatCode.origin + " places a root file, but --root-file is missing");
    if (!placed && s.rootFile && s.formatCode)
        Warn(s.rootFile.origin + " is not copied: " + s.formatCode.origin + " places no root file");
    if (plan.placement == kPlacementSystem && plan.system == 0)
        throw Failure((s.placement ? s.placement.origin : s.formatCode.origin) +
                      ": the root file goes into the system image, but --system is 0");
}

bool LeavesUserImage(const DeviceSizes& sizes) {
    return UserImageKB(sizes) * 2 > int64_t(kPartitionFirstSector);
}

// "--total 13M": the smallest total that leaves a user image beside the other regions given (the
// trees' own size is named once they are planned); empty when none up to the largest does.
std::string RoomHint(const BuildPlan& plan) {
    DeviceSizes sizes{std::max(plan.total, plan.reserved + plan.system), plan.reserved, plan.system,
                      plan.mode};
    while (sizes.total < kMaxTotalMegabytes && !LeavesUserImage(sizes))
        ++sizes.total;
    if (!LeavesUserImage(sizes))
        return "";
    return Hint("the smallest total that leaves room for a user image beside the other regions",
                "--total " + std::to_string(sizes.total) + "M");
}

// Sizes, as the plug-in will compute them; returns the user image's kilobytes.
int64_t ResolveSizes(const Settings& s, BuildPlan& plan) {
    if (plan.total > kMaxTotalMegabytes)
        throw Failure(s.total.origin + ": at most " + std::to_string(kMaxTotalMegabytes) +
                      " megabytes");
    if (plan.reserved + plan.system > plan.total)
        throw Failure("the sizes do not add up: reserved " + std::to_string(plan.reserved) +
                      " MB + system " + std::to_string(plan.system) + " MB exceed total " +
                      std::to_string(plan.total) + " MB" + RoomHint(plan));
    const DeviceSizes sizes{plan.total, plan.reserved, plan.system, plan.mode};
    const uint64_t raised = SystemImageMB(sizes);
    if (raised != plan.system) {
        Note("the system image is raised to " + std::to_string(raised) + " MB (devices of " +
             std::to_string(kt48::kLargeDeviceMB) + " MB and more)");
        plan.system = raised;
    }
    const int64_t userKb = UserImageKB(sizes);
    if (userKb * 2 <= int64_t(kPartitionFirstSector))
        throw Failure("no room for the user image: total " + std::to_string(plan.total) +
                      " MB minus reserved, system and the loader area leaves " +
                      std::to_string(userKb) + " KiB" + RoomHint(plan));
    if (uint64_t(userKb) * 2 > kMaxImageSectors)
        throw Failure("the user image would be larger than 2 TiB, which the plug-in cannot build");
    return userKb;
}

// "'Ж' (U+0416)": a character as a message names it.
std::string NamedCharacter(const std::u16string& unit) {
    char32_t c = unit[0];
    if (unit.size() == 2)
        c = 0x10000 + ((char32_t(unit[0]) - 0xD800) << 10) + (char32_t(unit[1]) - 0xDC00);
    char code[16];
    std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(c));
    return "'" + Utf16ToUtf8(unit) + "' (" + code + ")";
}

// Each character of a UTF-16 text, a surrogate pair as one.
std::vector<std::u16string> Characters(const std::u16string& wide) {
    std::vector<std::u16string> characters;
    for (size_t i = 0; i < wide.size(); ++i) {
        const bool pair = wide[i] >= 0xD800 && wide[i] <= 0xDBFF && i + 1 < wide.size();
        characters.push_back(wide.substr(i, pair ? 2 : 1));
        i += characters.back().size() - 1;
    }
    return characters;
}

// The character's byte in code page 437 itself, not the system's OEM code page (850 in much of
// Europe, UTF-8 under kt48pack.exe's manifest): the label's bytes are the same on every host.
// '?' when the code page lacks it.
char StoredByte(const std::u16string& character) {
    return character.size() == 1 ? kt48::platform::UnicodeToCp437(character[0]) : '?';
}

// "--user-label NAME": the label without the characters a volume label cannot hold; empty when
// nothing but spaces would be left.
std::string LabelHint(const std::u16string& wide, const std::string& option) {
    std::u16string kept;
    for (const std::u16string& character : Characters(wide)) {
        const char stored = StoredByte(character);
        if (FatIsValidLabel(&stored, 1) == FatYes)
            kept += character;
    }
    if (kept.find_first_not_of(u' ') == std::u16string::npos)
        return "";
    return Hint("the label without the characters it cannot hold",
                option + " " + ShellWord(Utf16ToUtf8(kept)));
}

// The label as the volume stores it, one byte per character in the OEM code page (437), the
// code page in which DOS and Windows read a boot-sector label; empty when none was given.
// option is the one that gives it, for the hint.
std::string CheckLabel(const Setting<std::string>& label, const std::string& option) {
    if (!label)
        return "";
    if (!Utf8IsValid(*label))
        throw Failure(label.origin + ": the label is not valid UTF-8");
    const std::u16string wide = Utf8ToUtf16(*label);
    std::string stored;
    for (const std::u16string& character : Characters(wide)) {
        const char oem = StoredByte(character);
        if (oem == '?' && character != u"?")
            throw Failure(label.origin + ": the label '" + *label + "' holds " +
                          NamedCharacter(character) +
                          ", which code page 437, the code page of volume labels, lacks" +
                          LabelHint(wide, option));
        stored += oem;
    }
    const std::string fault = LabelFault(stored);
    if (!fault.empty())
        throw Failure(label.origin + ": the label '" + *label + "' " + fault +
                      LabelHint(wide, option));
    if (stored.size() > kMaxLabel)
        Warn(label.origin + ": '" + *label + "' is cut to its first " + std::to_string(kMaxLabel) +
             " characters");
    return stored;
}

// A loader of length bytes too large for mode given: the modes whose loader area holds it,
// those that keep it where the given mode puts it first; else the largest loader any mode takes.
std::string LoaderFix(uint64_t length, uint32_t given) {
    const kt48::PackingMode* now = kt48::FindPackingMode(given);
    std::string hints;
    uint64_t largest = 0;
    for (const bool samePlace : {true, false})
        for (const kt48::PackingMode& mode : kt48::kPackingModes) {
            const uint64_t area = uint64_t(mode.loaderAreaKB) * 1024;
            largest = std::max(largest, area);
            if (mode.code == given || area < length ||
                (now != nullptr && mode.placement == now->placement) != samePlace)
                continue;
            hints +=
                Hint(std::string(hints.empty() ? "" : "or ") + "mode " + mode.name +
                         " takes a loader of up to " + std::to_string(mode.loaderAreaKB) + " KiB" +
                         (mode.placement == kt48::LoaderPlacement::Inside
                              ? ", inside the image"
                              : ", in an area in front of the image"),
                     std::string("--mode ") + mode.name);
        }
    return hints.empty() ? "; no mode takes a loader over " + std::to_string(largest) + " bytes"
                         : hints;
}

void CheckHostFiles(const Settings& s, BuildPlan& plan) {
    const uint64_t loaderLimit = uint64_t(kt48::LoaderAreaKB(plan.mode)) * 1024;
    kt48::platform::InputWalk walk;
    if (s.loader) {
        plan.loader = fs::absolute(*s.loader);
        plan.loaderOrigin = s.loader.origin;
        plan.loaderReal = RealPathOf(*s.loader);
        const uint64_t length = CheckReadableFile(*s.loader, plan.loaderReal, true, s.loader.origin,
                                                  walk, plan.loaderIdentity);
        plan.loaderBytes = length;
        HostPaths().CheckLength(plan.loaderReal, s.loader.origin); // Configure gets it whole
        if (length > loaderLimit)
            throw Failure(s.loader.origin + ": '" + ShownPath(*s.loader) + "' is " +
                          std::to_string(length) + " bytes; the loader area of mode " +
                          kt48::FindPackingMode(plan.mode)->name + " holds " +
                          std::to_string(loaderLimit) + LoaderFix(length, plan.mode));
    }
    if (s.rootFile) {
        plan.rootFile = fs::absolute(*s.rootFile);
        plan.rootFileOrigin = s.rootFile.origin;
        plan.rootFileReal = RealPathOf(*s.rootFile);
        plan.rootFileBytes = CheckReadableFile(*s.rootFile, plan.rootFileReal, true,
                                               s.rootFile.origin, walk, plan.rootFileIdentity);
        HostPaths().CheckLength(plan.rootFileReal, s.rootFile.origin); // whole, as the loader
        // Its name is checked with those of the volume that gets it.
    }
    plan.userLabel = CheckLabel(s.userLabel, "--user-label");
    plan.systemLabel = CheckLabel(s.systemLabel, "--system-label");
}

TreeScanOptions ScanOptions(const Settings& s, const std::vector<std::string>& projectExcludes) {
    TreeScanOptions options;
    if (s.symlinks)
        options.symlinks = *s.symlinks;
    options.excludes = projectExcludes;
    options.excludes.insert(options.excludes.end(), s.excludes.begin(), s.excludes.end());
    return options;
}

// Two refusals as one: every error line first, then every hint line.
std::string Merged(const std::string& first, const std::string& second) {
    const std::string hint = "\nkt48pack: hint: ";
    const size_t a = std::min(first.find(hint), first.size());
    const size_t b = std::min(second.find(hint), second.size());
    return first.substr(0, a) + "\nkt48pack: error: " + second.substr(0, b) + first.substr(a) +
           second.substr(b);
}

// A folder as a message shows it: one past the volume's longest path is cut there (a folder
// of 25000 levels would fill the screen).
std::string ShownFolder(const std::string& folder) {
    return folder.size() <= size_t(FatMaxPathLength) ? folder
                                                     : folder.substr(0, FatMaxPathLength) + "...";
}

// Limits named before any work: the library opens a file, or a folder, only with so many
// folders above it. Every folder that lies deeper or holds files deeper is named (up to a
// limit), with the figures. Nothing after this looks at a tree deeper than the library opens.
void CheckDepth(const VolumeSources& sources, const std::string& volume) {
    std::vector<std::string> deep;
    size_t count = 0;
    const std::string limit = std::to_string(FatMaxFileDepth) + " folders deep";
    for (const FolderRegistration& r : sources.registrations()) {
        const size_t depth =
            r.folder == "\\" ? 0 : std::count(r.folder.begin(), r.folder.end(), '\\');
        const bool filesTooDeep = !r.files.empty() && depth > size_t(FatMaxFileDepth);
        const bool tooDeep = depth > size_t(FatMaxFolderDepth) + 1; // folders above it
        if (!filesTooDeep && !tooDeep)
            continue;
        const std::string where = volume + " volume: folder '" + ShownFolder(r.folder) + "' ";
        if (++count > kMaxListedDeepFolders)
            continue;
        if (filesTooDeep)
            deep.push_back(where + "holds files " + std::to_string(depth) + " folders deep ('" +
                           ShownPath(r.files.front().path()) +
                           "'); the FAT library opens files at most " + limit);
        else
            deep.push_back(where + "lies " + std::to_string(depth - 1) +
                           " folders deep; the FAT library makes folders at most " +
                           std::to_string(FatMaxFolderDepth) + " folders deep");
    }
    if (deep.empty())
        return;
    std::string text;
    for (const std::string& line : deep)
        text += (text.empty() ? "" : "\nkt48pack: error: ") + line;
    if (count > deep.size())
        text += "\nkt48pack: error: and " + std::to_string(count - deep.size()) +
                " more folders as deep";
    throw Failure(text);
}

void RegisterSources(const Settings& s, BuildPlan& plan) {
    const TreeScanOptions userScan = ScanOptions(s, s.userExcludes);
    const TreeScanOptions systemScan = ScanOptions(s, s.systemExcludes);
    for (const auto& [dir, origin] : s.userDirs)
        plan.userSources.AddTree(dir, origin, userScan);
    for (const FileOption& f : s.userFiles)
        plan.userSources.AddFile(f.folder, f.file, f.origin);
    for (const std::string& folder : s.userFolders)
        plan.userSources.AddFolder(folder);
    for (const auto& [dir, origin] : s.systemDirs)
        plan.systemSources.AddTree(dir, origin, systemScan);
    for (const FileOption& f : s.systemFiles)
        plan.systemSources.AddFile(f.folder, f.file, f.origin);
    for (const std::string& folder : s.systemFolders)
        plan.systemSources.AddFolder(folder);
    if (s.rootFile && plan.placement == kPlacementUser)
        plan.userSources.SetRootFile(*s.rootFile, s.rootFile.origin);
    if (s.rootFile && plan.placement == kPlacementSystem)
        plan.systemSources.SetRootFile(*s.rootFile, s.rootFile.origin);
    CheckDepth(plan.userSources, "user");
    CheckDepth(plan.systemSources, "system");
}

void CheckSources(const Settings& s, BuildPlan& plan) {
    const SourceCheck how{&plan.host, s.strictNames};
    // Both volumes are checked before either refusal stops the build.
    std::string refused;
    for (VolumeSources* sources : {&plan.userSources, &plan.systemSources}) {
        try {
            sources->Check(how);
        } catch (const Failure& e) {
            refused = refused.empty() ? e.what() : Merged(refused, e.what());
        }
    }
    if (!refused.empty())
        throw Failure(refused);
}

// What an image must hold: its sources' folders, the root file in its root.
PlannedFolder TreeOf(const ImageJob& job, const BuildPlan& plan) {
    PlannedFolder tree = job.sources->Plan();
    if (job.hasRootFile)
        tree.files.emplace_back(plan.rootFile.filename().u8string(), plan.rootFileBytes);
    return tree;
}

bool HasLabelEntry(const ImageJob& job) {
    return job.label.find_first_not_of(' ') != std::string::npos;
}

// "--fat 32 --total 600M": the options that make the build fit with forcedType (typeOptions
// choose it, empty to keep the one given) at the smallest sizes from those given on, growing
// the total for the user image and the system image (with the total) for the system image; a
// hint line, or empty when no size fits or nothing would change.
std::string SizeHint(const BuildPlan& plan, const std::vector<PlannedFolder>& trees,
                     const ImageJob& job, uint32_t forcedType, const std::string& typeOptions,
                     const std::string& why) {
    const ImageJob& user = plan.jobs.back();
    std::optional<ImageTree> system;
    if (plan.jobs.size() == 2)
        system = ImageTree{&trees.front(), HasLabelEntry(plan.jobs.front())};
    FitSearch search({&trees.back(), HasLabelEntry(user)}, system, forcedType, plan.selector);
    const DeviceSizes now{plan.total, plan.reserved, plan.systemMegabytes, plan.mode};
    const std::optional<DeviceSizes> fit = search.Smallest(now, &job != &user);
    if (!fit)
        return "";
    std::string options = typeOptions;
    if (fit->system != now.system)
        options += (options.empty() ? "" : " ") + std::string("--system ") +
                   std::to_string(fit->system) + "M";
    if (fit->total != now.total)
        options += (options.empty() ? "" : " ") + std::string("--total ") +
                   std::to_string(fit->total) + "M";
    if (options.empty())
        return "";
    std::string text = why;
    if (fit->total != now.total) {
        const std::string sized = &job == &user ? "the smallest device that then holds the trees"
                                                : "the smallest system image that then holds its "
                                                  "tree, the user image keeping its size";
        text += text.empty() ? sized : "; " + sized;
    }
    return Hint(text, options);
}

// The options that choose FAT32 in place of what was given.
std::string Fat32Options(const Settings& s, const BuildPlan& plan) {
    if (!s.formatCode)
        return "--fat 32";
    char code[16];
    std::snprintf(
        code, sizeof code, "0x%X",
        unsigned(kt48::EncodeFormatCode(kt48::kForcedFat32, plan.selector, plan.placement)));
    return std::string("--format-code ") + code;
}

// Returns the clusters the tree takes; a refusal names what would make it fit.
uint64_t CheckCapacity(const Settings& s, const BuildPlan& plan,
                       const std::vector<PlannedFolder>& trees, size_t index,
                       const std::string& sizeOrigin, const std::string& fatOrigin) {
    const ImageJob& job = plan.jobs[index];
    const VolumeGeometry& g = job.geometry;
    const std::string problem = FormatProblem(g);
    if (!problem.empty()) {
        std::string hints = SizeHint(plan, trees, job, plan.forcedType, "", "");
        // The other ways to format this size as asked: larger clusters, or the size's own choice.
        const std::optional<ImageTree> system =
            plan.jobs.size() == 2 ? std::optional<ImageTree>(
                                        ImageTree{&trees.front(), HasLabelEntry(plan.jobs.front())})
                                  : std::nullopt;
        const DeviceSizes now{plan.total, plan.reserved, plan.systemMegabytes, plan.mode};
        if (plan.forcedType != 0 && !s.formatCode) {
            for (const auto& [selector, option] :
                 {std::pair<uint32_t, const char*>{1, "32"}, {2, "64"}})
                if (selector > plan.selector &&
                    FitSearch({&trees.back(), HasLabelEntry(plan.jobs.back())}, system,
                              plan.forcedType, selector)
                        .Fits(now)) {
                    hints += Hint("or with larger clusters the volume formats as asked",
                                  std::string("--cluster ") + option);
                    break;
                }
        }
        if (plan.forcedType != 0 && !s.formatCode && !s.cluster &&
            FitSearch({&trees.back(), HasLabelEntry(plan.jobs.back())}, system, 0, 0).Fits(now))
            hints +=
                Hint("or with the FAT type and cluster size that its size chooses", "--fat auto");
        throw Failure(std::string("the ") + job.name + " volume (" +
                      HumanSize(uint64_t(g.partitionSectors) * 512) + ", from " + sizeOrigin +
                      ") cannot be formatted: " + problem +
                      (fatOrigin.empty() ? "; choose another size or --fat"
                                         : "; change " + fatOrigin + " or the size") +
                      hints);
    }
    const Needs needs = TreeNeeds(trees[index], g, HasLabelEntry(job));
    if (needs.rootFull)
        throw Failure(std::string(job.name) + " volume: " + needs.problem +
                      SizeHint(plan, trees, job, kt48::kForcedFat32, Fat32Options(s, plan),
                               "a FAT32 root folder grows as its entries need"));
    if (!needs.problem.empty())
        throw Failure(std::string(job.name) + " volume: " + needs.problem +
                      "; move some of its entries into folders of their own, or leave some out "
                      "with --exclude");
    if (needs.clusters > uint64_t(g.clusters))
        throw Failure(std::string(job.name) + " tree needs " +
                      HumanSize(needs.clusters * g.ClusterBytes()) + ", " + job.name +
                      " volume holds " + HumanSize(uint64_t(g.clusters) * g.ClusterBytes()) + " (" +
                      std::to_string(needs.clusters) + " clusters of " +
                      std::to_string(g.ClusterBytes()) + " bytes needed, " +
                      std::to_string(g.clusters) + " in the volume)" +
                      SizeHint(plan, trees, job, plan.forcedType, "", ""));
    return needs.clusters;
}

void PlanImages(const Settings& s, int64_t userKb, BuildPlan& plan) {
    if (plan.system > 0) {
        ImageJob job;
        job.name = "system";
        job.origin = s.systemImage.origin;
        job.given = *s.systemImage;
        job.path = fs::absolute(*s.systemImage).lexically_normal();
        job.imageSectors = plan.system * 2048;
        job.sources = &plan.systemSources;
        job.label = plan.systemLabel.substr(0, kMaxLabel);
        job.hasRootFile = plan.placement == kPlacementSystem;
        plan.jobs.push_back(job);
    }
    ImageJob job;
    job.name = "user";
    job.origin = s.userImage.origin;
    job.given = *s.userImage;
    job.path = fs::absolute(*s.userImage).lexically_normal();
    job.loaderArea = uint64_t(kt48::LoaderAreaInFrontKB(plan.mode)) * 1024;
    job.imageSectors = uint64_t(userKb) * 2;
    job.sources = &plan.userSources;
    job.label = plan.userLabel.substr(0, kMaxLabel);
    job.hasRootFile = plan.placement == kPlacementUser;
    plan.jobs.push_back(job);

    const std::string fatOrigin = s.formatCode ? s.formatCode.origin : s.fat ? s.fat.origin : "";
    std::vector<PlannedFolder> trees;
    for (ImageJob& j : plan.jobs) {
        j.geometry = ChooseGeometry(j.imageSectors, plan.forcedType, plan.selector);
        j.rootFileBytes = plan.rootFileBytes;
        trees.push_back(TreeOf(j, plan));
    }
    for (size_t i = 0; i < plan.jobs.size(); ++i) {
        ImageJob& j = plan.jobs[i];
        const std::string sizeOrigin =
            std::string(j.name) == "system" ? "--system" : "--total minus the other regions";
        const uint64_t clusters = CheckCapacity(s, plan, trees, i, sizeOrigin, fatOrigin);
        j.clustersUsed = clusters;
        j.writtenBytes =
            j.loaderArea + j.geometry.DataOffset() + clusters * j.geometry.ClusterBytes();
        j.diskBytes = j.loaderArea + j.imageSectors * 512;
        j.finalBytes = s.compact ? j.writtenBytes : j.diskBytes;
    }
}

bool SameFile(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    return fs::exists(a, ec) && fs::exists(b, ec) && fs::equivalent(a, b, ec);
}

// The plug-in replaces the file at an image path: it must not name an input. create: make the
// image folders that are missing (not in a dry run, which writes nothing).
void CheckOutputs(const BuildPlan& plan, bool create) {
    const std::vector<ImageJob>& jobs = plan.jobs;
    if (jobs.size() == 2 && (jobs[0].path == jobs[1].path || SameFile(jobs[0].path, jobs[1].path)))
        throw Failure("--user-image and --system-image name the same file");
    std::vector<std::pair<fs::path, std::string>> inputs;
    if (!plan.loader.empty())
        inputs.emplace_back(plan.loader, plan.loaderOrigin);
    if (!plan.rootFile.empty())
        inputs.emplace_back(plan.rootFile, plan.rootFileOrigin);
    for (const ImageJob& job : jobs) {
        plan.host.CheckLength(job.path, job.origin);
        for (const auto& [input, origin] : inputs)
            if (SameFile(job.path, input))
                throw Failure("the " + std::string(job.name) + " image would overwrite '" +
                              ShownPath(input) + "' (" + origin + ")");
        // The check knows what every host file is: an existing output is compared with them,
        // with no look at any of them.
        kt48::platform::FileIdentity out;
        const bool exists = kt48::platform::IdentifyFile(HostPath(job.path).c_str(), out);
        for (const VolumeSources* sources : {&plan.userSources, &plan.systemSources})
            for (const FolderRegistration& r : sources->registrations())
                for (const HostFile& f : r.files)
                    if (exists && f.identity == out)
                        throw Failure("the " + std::string(job.name) + " image would overwrite '" +
                                      ShownPath(fs::absolute(f.path())) + "' (" + f.origin + ")");
        CheckImagePath(job);
        if (!create)
            continue;
        std::error_code ec;
        fs::create_directories(job.path.parent_path(), ec);
        if (ec)
            throw Failure("cannot create the folder of '" + ShownPath(job.path) +
                          "': " + ec.message());
    }
}

} // namespace

void PlanBuild(const Settings& s, ArgCursor& args, BuildPlan& plan) {
    CheckEnvironment(args);
    CheckRequired(s, args);
    plan.total = *s.total;
    plan.reserved = s.reserved ? *s.reserved : 0;
    plan.systemMegabytes = s.system ? *s.system : 0;
    plan.system = plan.systemMegabytes;
    plan.mode = s.mode ? *s.mode : kDefaultMode;
    plan.host = HostPathsFor(s);
    ResolveFormat(s, args, plan);
    const int64_t userKb = ResolveSizes(s, plan);
    CheckHostFiles(s, plan);
    RegisterSources(s, plan);
    // Whether the trees fit is told with what is wrong in them (reckoned without the entries
    // refused), so that one run names both.
    try {
        CheckSources(s, plan);
    } catch (const Failure& refused) {
        try {
            PlanImages(s, userKb, plan);
        } catch (const Failure& capacity) {
            throw Failure(Merged(refused.what(), capacity.what()));
        }
        throw;
    }
    PlanImages(s, userKb, plan);
    CheckOutputs(plan, !s.dryRun);
    // A dry run leaves a missing image folder missing; the build would make it.
    bool foldersExist = true;
    for (const ImageJob& job : plan.jobs) {
        std::error_code ec;
        foldersExist = foldersExist && fs::is_directory(job.path.parent_path(), ec);
    }
    if (!s.dryRun || foldersExist)
        CheckRoom(plan);
}

} // namespace kt48pack
