// Test helper: runs kt48pack (or any command) the way a user does, and builds image fixtures
// with outside tools.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace kt48::test {

struct RunResult {
    int status = -1; // exit status
    std::string out;
    std::string err;
};

struct ChildOptions {
    std::vector<std::string> env; // "NAME=value" settings added for the run
    uint64_t fileSizeLimit = 0;   // RLIMIT_FSIZE in bytes; 0 leaves it as it is
    int uid = -1;                 // when >= 0, the child runs as this user and group
};

// program (a path, or a name looked up in PATH) started in folder cwd, its standard input at
// its end, its output kept in files.
class ChildProcess {
  public:
    ChildProcess(const std::string& program, const std::vector<std::string>& args,
                 const std::string& cwd, const ChildOptions& options = {});
    ~ChildProcess(); // a child still running is killed
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool Running();
    void Signal(int signal);
    // status: the exit status, or 128 + the signal that ended the child.
    RunResult Wait();

  private:
    int pid_ = -1;
    bool reaped_ = false;
    int status_ = -1;
    std::filesystem::path out_, err_;
};

// Runs program with args in folder cwd; env holds "NAME=value" settings added for the run.
RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::string& cwd, const std::vector<std::string>& env = {});
// RunProgram of the built kt48pack.
RunResult RunKt48pack(const std::vector<std::string>& args, const std::string& cwd,
                      const std::vector<std::string>& env = {});
// Runs a shell command line; its exit status.
int Shell(const std::string& command);
std::string Quote(const std::string& text);

std::string ReadAll(const std::filesystem::path& path);
void WriteAll(const std::filesystem::path& path, const std::string& bytes);

// A small host tree: nested folders, a long name, a non-ASCII name, an empty folder, a file of
// a few clusters and an empty file.
void MakeSampleTree(const std::filesystem::path& root);
// Every folder and file below a and b, with the files' bytes, equal (messages on failure).
void ExpectSameTree(const std::filesystem::path& a, const std::filesystem::path& b);

// An image laid out as the plug-in lays it out: partition table in sector 0 with one entry of
// type 0x0C from sector 64, the volume formatted by mkfs.fat and filled by mcopy, the file
// ending at the last written sector. fatBits 12, 16 or 32.
std::string MakePartitionedImage(const std::filesystem::path& image, uint32_t sectors, int fatBits,
                                 const std::filesystem::path& tree, const std::string& label);

// A volume without a partition table: "mkfs.fat -C <mkfs> image <size>", then every entry of
// tree copied into its root by mcopy (with mcopyFlags, such as "-m"). The shell's status.
int MakeVolume(const std::filesystem::path& image, const std::string& mkfs, const std::string& size,
               const std::filesystem::path& tree, const std::string& mcopyFlags = "");

// Rewrites the long name of an entry in an image's bytes (same number of slots; the checksum
// stays that of the short entry), to give a volume names no tool would write.
bool PatchLongName(std::string& image, const std::u16string& oldName,
                   const std::u16string& newName);

// Python's JSON parser: the value at a path such as "volume.fat" or "tree.children.0.name",
// printed by Python ("None" for null), or "<invalid>" when the text is not JSON.
std::string JsonField(const std::filesystem::path& document, const std::string& path);

} // namespace kt48::test
