// Test support: running the outside judges on our images.
#include "support/oracle.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

namespace fs = std::filesystem;

namespace oracle {

// Runs a program found through PATH and collects its standard output and standard error in one
// string, in the order they were written to the shared pipe. If argv is empty, or the pipe or the
// fork fails, the result comes back with its default values.
CommandResult RunCommand(const std::vector<std::string>& argv,
                         const std::vector<std::string>& extraEnv) {
    CommandResult result;
    if (argv.empty())
        return result;
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return result;
    const pid_t pid = fork();
    if (pid < 0) {
        close(pipeFds[0]);
        close(pipeFds[1]);
        return result;
    }
    if (pid == 0) {
        // Both streams are joined to the write end before the original descriptors are closed. The
        // duplicates stay open across exec and the program inherits no spare pipe ends.
        dup2(pipeFds[1], STDOUT_FILENO);
        dup2(pipeFds[1], STDERR_FILENO);
        close(pipeFds[0]);
        close(pipeFds[1]);
        // A tool that asks a question reads end of file here instead of waiting for a terminal.
        const int devNull = open("/dev/null", O_RDONLY);
        if (devNull >= 0)
            dup2(devNull, STDIN_FILENO);
        // putenv keeps the pointer instead of copying the text. That works because the strings
        // live until exec replaces the process, and since this is the child, the caller's
        // environment stays unchanged.
        for (const std::string& entry : extraEnv)
            putenv(const_cast<char*>(entry.c_str()));
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        // Reached only when execvp fails; 127 is the shell's code for a command not found. _exit
        // skips the exit handlers and does not flush stdio buffers copied from the parent, which
        // would print their contents twice.
        _exit(127);
    }
    // While the parent holds a write end open, read never reports end of file and the loop below
    // would not finish.
    close(pipeFds[1]);
    char buffer[4096];
    for (;;) {
        // The output is drained before waitpid. Waiting first could deadlock, with the child
        // blocked on a full pipe and the parent blocked on the child. A read interrupted by a
        // signal is tried again.
        const ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
        if (n > 0)
            result.output.append(buffer, size_t(n));
        else if (n == 0 || errno != EINTR)
            break;
    }
    close(pipeFds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A program ended by a signal has no exit code and is reported as -1, so it cannot be mistaken
    // for an exit with 0.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/kt48-test-XXXXXX";
    // mkdtemp replaces the X characters in place, so it needs a writable buffer with its own
    // terminator. If it fails, path_ stays empty and the destructor removes nothing.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()))
        path_ = buffer.data();
}

TempDir::~TempDir() {
    if (!path_.empty()) {
        std::error_code error;
        // The error_code form does not throw on a file system error, which would be fatal in a
        // destructor.
        fs::remove_all(path_, error);
    }
}

std::vector<uint8_t> ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
}

bool WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return bool(out);
}

// An error gives 0, so a missing file looks like an empty one.
uint64_t FileSize(const std::string& path) {
    std::error_code error;
    const auto size = fs::file_size(path, error);
    return error ? 0 : uint64_t(size);
}

// Reads the first entry of a master boot record whose sector starts at tableOffset, which need not
// be the start of the image. If the full 512 bytes cannot be read, only tableOffset is filled in.
PartitionEntry ReadFirstPartition(const std::string& image, uint64_t tableOffset) {
    PartitionEntry entry;
    entry.tableOffset = tableOffset;
    std::ifstream in(image, std::ios::binary);
    uint8_t sector[512] = {};
    in.seekg(std::streamoff(tableOffset));
    if (!in.read(reinterpret_cast<char*>(sector), sizeof sector))
        return entry;
    // Puts the number together byte by byte, so neither the host's byte order nor alignment
    // matters: 00 08 00 00 gives 0x800 = 2048.
    auto le32 = [&](size_t at) {
        return uint32_t(sector[at]) | uint32_t(sector[at + 1]) << 8 |
               uint32_t(sector[at + 2]) << 16 | uint32_t(sector[at + 3]) << 24;
    };
    entry.bootIndicator = sector[446];
    entry.type = sector[450];
    entry.firstSector = le32(454);
    entry.sectorCount = le32(458);
    // The entry counts only if the sector ends in the 55 AA signature and the type is not 0, which
    // marks an unused slot.
    entry.valid = sector[510] == 0x55 && sector[511] == 0xAA && entry.type != 0;
    return entry;
}

// Makes out exactly size bytes long, whatever the image holds. With an offset of 1 MiB, a size of
// 4 MiB and an image of 3 MiB, it copies 2 MiB and the resize adds 2 MiB of zeros. An offset at or
// past the end gives zeros only.
bool CopyPartition(const std::string& image, uint64_t offset, uint64_t size,
                   const std::string& out) {
    std::ifstream in(image, std::ios::binary);
    std::ofstream dst(out, std::ios::binary | std::ios::trunc);
    if (!in || !dst)
        return false;
    const uint64_t imageSize = FileSize(image);
    if (offset < imageSize) {
        in.seekg(std::streamoff(offset));
        // The check above keeps imageSize - offset from wrapping around.
        uint64_t left = std::min<uint64_t>(size, imageSize - offset);
        std::vector<char> buffer(1 << 20);
        while (left > 0) {
            const size_t n = size_t(std::min<uint64_t>(left, buffer.size()));
            if (!in.read(buffer.data(), std::streamsize(n)))
                return false;
            dst.write(buffer.data(), std::streamsize(n));
            left -= n;
        }
    }
    // Closing writes out what the stream still buffers, so a late write error shows in the next
    // check and the resize works on the complete file.
    dst.close();
    if (!dst)
        return false;
    std::error_code error;
    fs::resize_file(out, size, error); // zero-extends like truncate -s
    return !error;
}

namespace {

// Blank lines are kept as empty strings, while the newline at the end of the text adds no extra
// line.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// fsck.fat's own progress and geometry lines: anything else is a finding.
bool IsFsckInformation(const std::string& line) {
    // Static, so the long pattern is compiled once and not for each line. The leading \s*
    // alternative lets blank lines through.
    static const std::regex known(
        "^(\\s*|fsck\\.fat .*|Checking we can access the last sector of the filesystem"
        "|Boot sector contents:|System ID .*|Media byte .*"
        "|\\s*\\d+ bytes per logical sector|\\s*\\d+ bytes per cluster"
        "|\\s*\\d+ reserved sectors?|First FAT starts at .*|\\s*\\d+ FATs, \\d+ bit entries"
        "|\\s*\\d+ bytes per FAT .*|Root directory starts? at .*|\\s*\\d+ root directory entries"
        "|Data area starts at .*|\\s*\\d+ data clusters .*|\\d+ sectors/track, \\d+ heads"
        "|\\s*\\d+ hidden sectors|\\s*\\d+ sectors total|Starting check/repair pass\\."
        "|Starting verification pass\\.|Checking for unused clusters\\."
        "|Checking for bad clusters\\.|Checking free cluster summary\\."
        "|Leaving filesystem unchanged\\.|.*: \\d+ files, \\d+/\\d+ clusters)$");
    return std::regex_match(line, known);
}

// Returns the first capture group of the first match, or 0 when nothing matches, so callers cannot
// tell a missing line from a real zero. Base 0 lets the text choose the notation: 0xf8 is read as
// 248, and a leading zero would mean octal.
uint64_t NumberAfter(const std::string& text, const std::string& pattern) {
    std::smatch m;
    if (std::regex_search(text, m, std::regex(pattern)))
        return std::stoull(m[1].str(), nullptr, 0);
    return 0;
}

// mtools takes the byte offset of a file system inside an image after @@, as in disk.img@@1048576.
std::string MtoolsTarget(const std::string& image, uint64_t offset) {
    return image + "@@" + std::to_string(offset);
}

const std::vector<std::string> MtoolsEnv = {"MTOOLS_SKIP_CHECK=1"};

} // namespace

// The flags allow a finding but do not demand it, so a clean run with exit 0 passes with both set.
// The exit code must also fit: with the label pair it has to be 1, without it 0. Anything not
// allowed fails at once.
bool FsckReport::OnlyExpected(bool neverLabelled, bool unknownFreeCount) const {
    static const std::regex freeSummary("Free cluster summary uninitialized \\(should be \\d+\\)");
    bool label = false;
    for (size_t i = 0; i < findings.size(); ++i) {
        if (neverLabelled && i + 1 < findings.size() &&
            findings[i] == "Label in boot sector is 'No NAME', but there is no volume label in "
                           "root directory." &&
            findings[i + 1] == "  Auto-removing label from boot sector.") {
            label = true;
            // The label finding takes up two adjacent lines. This steps over the second, and the
            // loop's own increment moves past the pair.
            ++i;
            continue;
        }
        if (unknownFreeCount && std::regex_match(findings[i], freeSummary))
            continue;
        return false;
    }
    // The label finding is the one fsck answers with exit 1 (it would repair); alone, the free
    // summary note keeps exit 0.
    return run.exitCode == (label ? 1 : 0);
}

std::string FsckReport::Describe() const {
    std::string text = "fsck.fat exit " + std::to_string(run.exitCode) + "\n";
    for (const std::string& line : findings)
        text += "  finding: " + line + "\n";
    return text;
}

// fsck.fat gets a scratch copy, so that the file system starts at byte 0 and the image itself is
// not touched. The copy goes away with dir on return. A failed copy is reported as a finding, so
// OnlyExpected rejects it.
FsckReport FsckPartition(const std::string& image, uint64_t offset, uint64_t size) {
    FsckReport report;
    TempDir dir;
    const std::string copy = dir.File("partition.img");
    if (!CopyPartition(image, offset, size, copy)) {
        report.findings.push_back("could not copy the partition");
        return report;
    }
    // -n makes no changes, -v prints the geometry lines parsed below and -V adds a verification
    // pass. Findings keep the order of the output, which OnlyExpected needs to recognise the label
    // pair.
    report.run = RunCommand({"fsck.fat", "-n", "-v", "-V", copy});
    for (const std::string& line : Lines(report.run.output)) {
        if (!IsFsckInformation(line))
            report.findings.push_back(line);
    }
    report.fatBits = int(NumberAfter(report.run.output, "\\d+ FATs, (\\d+) bit entries"));
    report.bytesPerCluster = uint32_t(NumberAfter(report.run.output, "(\\d+) bytes per cluster"));
    report.dataClusters = uint32_t(NumberAfter(report.run.output, "(\\d+) data clusters"));
    report.totalSectors = NumberAfter(report.run.output, "(\\d+) sectors total");
    return report;
}

// A sector that cannot be read, a missing signature and an unused entry all end in the same
// finding, and fsck.fat is not run.
FsckReport FsckImage(const std::string& image, uint64_t tableOffset) {
    const PartitionEntry entry = ReadFirstPartition(image, tableOffset);
    if (!entry.valid) {
        FsckReport report;
        report.findings.push_back("no partition table entry");
        return report;
    }
    return FsckPartition(image, entry.offset(), entry.size());
}

MinfoReport Minfo(const std::string& image, uint64_t offset) {
    MinfoReport report;
    report.run = RunCommand({"minfo", "-i", MtoolsTarget(image, offset)}, MtoolsEnv);
    const std::string& out = report.run.output;
    report.sectorSize = uint32_t(NumberAfter(out, "sector size: (\\d+) bytes"));
    report.sectorsPerCluster = uint32_t(NumberAfter(out, "cluster size: (\\d+) sectors"));
    report.reservedSectors = uint32_t(NumberAfter(out, "reserved \\(boot\\) sectors: (\\d+)"));
    // The newline in the pattern ties the match to the start of a line, so the same word further
    // along another line is not picked up.
    report.fats = uint32_t(NumberAfter(out, "\\nfats: (\\d+)"));
    report.rootEntries = uint32_t(NumberAfter(out, "max available root directory slots: (\\d+)"));
    const uint64_t small = NumberAfter(out, "small size: (\\d+) sectors");
    const uint64_t big = NumberAfter(out, "big size: (\\d+) sectors");
    // FAT keeps the total in a 16-bit field when it fits and otherwise sets that field to 0 and
    // uses the 32-bit one, so a zero here means the big size counts.
    report.totalSectors = small ? small : big;
    const uint32_t fat16 = uint32_t(NumberAfter(out, "sectors per fat: (\\d+)"));
    const uint32_t fat32 = uint32_t(NumberAfter(out, "Big fatlen=(\\d+)"));
    // On FAT32 the 16-bit length is 0 and the real one is printed as Big fatlen.
    report.sectorsPerFat = fat16 ? fat16 : fat32;
    report.media = uint32_t(NumberAfter(out, "media descriptor byte: (0x[0-9a-fA-F]+)"));
    std::smatch m;
    if (std::regex_search(out, m, std::regex("disk type=\"([^\"]*)\"")))
        report.diskType = m[1].str();
    if (std::regex_search(out, m, std::regex("disk label=\"([^\"]*)\"")))
        report.label = m[1].str();
    return report;
}

CommandResult Mdir(const std::string& image, uint64_t offset, const std::string& path,
                   bool recursive) {
    std::vector<std::string> argv = {"mdir"};
    if (recursive)
        argv.push_back("-/");
    // -a lists hidden files as well. The options go in front of the path, so -/ is added first.
    argv.insert(argv.end(), {"-a", "-i", MtoolsTarget(image, offset), path});
    return RunCommand(argv, MtoolsEnv);
}

CommandResult McopyAll(const std::string& image, uint64_t offset, const std::string& destDir) {
    std::error_code error;
    fs::create_directories(destDir, error);
    // -s copies subfolders and -n overwrites without asking, as no answer could come from the
    // empty standard input. ::/ is the root of the image named by -i.
    return RunCommand({"mcopy", "-s", "-n", "-i", MtoolsTarget(image, offset), "::/", destDir},
                      MtoolsEnv);
}

SevenZipListing SevenZipList(const std::string& image) {
    SevenZipListing listing;
    listing.run = RunCommand({"7zz", "l", "-slt", image});
    const std::vector<std::string> lines = Lines(listing.run.output);
    // Blocks separated by "--"; the FAT level is the block with "Type = FAT", and entries come
    // after the "----------" line.
    bool inFat = false;
    bool inEntries = false;
    for (const std::string& line : lines) {
        // From this line on everything belongs to the entry list and inEntries is never reset, so
        // a Path line counts as an entry only after it.
        if (line == "----------") {
            inEntries = true;
            continue;
        }
        // A new block starts, and its fields are ignored until it turns out to be the FAT one.
        if (line == "--") {
            inFat = false;
            continue;
        }
        if (inEntries) {
            // rfind with position 0 tests for a prefix, and each substr skips exactly that prefix,
            // here 7 characters.
            if (line.rfind("Path = ", 0) == 0)
                listing.paths.push_back(line.substr(7));
            continue;
        }
        if (line == "Type = FAT")
            inFat = true;
        // Taken before the inFat test, so the offset is read from any block ahead of the entries.
        // If several blocks give one, the last wins.
        if (line.rfind("Offset = ", 0) == 0)
            listing.partitionOffset = std::stoull(line.substr(9));
        if (!inFat)
            continue;
        if (line.rfind("File System = ", 0) == 0)
            listing.fileSystem = line.substr(14);
        else if (line.rfind("Cluster Size = ", 0) == 0)
            listing.clusterSize = uint32_t(std::stoul(line.substr(15)));
        else if (line.rfind("Physical Size = ", 0) == 0)
            listing.physicalSize = std::stoull(line.substr(16));
    }
    return listing;
}

CommandResult SevenZipExtract(const std::string& image, const std::string& destDir) {
    // 7-Zip wants the folder attached to -o without a space, and -y answers its prompts with yes.
    return RunCommand({"7zz", "x", "-y", "-o" + destDir, image});
}

namespace {

// Lists paths relative to root, so that two trees in different places can be compared, and marks
// folders with a trailing slash. A missing root gives an empty set.
std::set<std::string> TreeEntries(const std::string& root) {
    std::set<std::string> entries;
    std::error_code error;
    if (!fs::exists(root, error))
        return entries;
    for (auto it = fs::recursive_directory_iterator(root, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        std::string relative = fs::relative(it->path(), root, error).generic_string();
        if (it->is_directory(error))
            relative += "/";
        entries.insert(relative);
    }
    return entries;
}

} // namespace

// An empty result means the trees match. Contents are compared only for files present in both.
// Where a file named a is expected but a folder is found, the slash makes them different entries
// and the result reports both "missing: a" and "unexpected: a/".
std::string CompareTrees(const std::string& expectedDir, const std::string& actualDir) {
    const std::set<std::string> expected = TreeEntries(expectedDir);
    const std::set<std::string> actual = TreeEntries(actualDir);
    std::string differences;
    for (const std::string& entry : expected) {
        if (!actual.count(entry)) {
            differences += "missing: " + entry + "\n";
        } else if (entry.back() != '/') {
            if (ReadFileBytes(expectedDir + "/" + entry) != ReadFileBytes(actualDir + "/" + entry))
                differences += "content differs: " + entry + "\n";
        }
    }
    for (const std::string& entry : actual) {
        if (!expected.count(entry))
            differences += "unexpected: " + entry + "\n";
    }
    return differences;
}

} // namespace oracle
