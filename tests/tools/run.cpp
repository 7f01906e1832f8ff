// Test helper: runs kt48pack the way a user does, and builds image fixtures with outside tools.
#include "run.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

namespace fs = std::filesystem;

namespace kt48::test {

// Single quotes keep the shell from expanding anything in text. A quote inside closes the string,
// adds an escaped quote and reopens it, so it's becomes 'it'\''s'.
std::string Quote(const std::string& text) {
    std::string out = "'";
    for (const char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

int Shell(const std::string& command) {
    // system() gives a wait status, not an exit code. A shell that could not be started or died by
    // a signal gives -1.
    const int raw = std::system(command.c_str());
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

int MakeVolume(const fs::path& image, const std::string& mkfs, const std::string& size,
               const fs::path& tree, const std::string& mcopyFlags) {
    const std::string img = Quote(image.string());
    return Shell("mkfs.fat -C " + mkfs + " " + img + " " + size + " >/dev/null && cd " +
                 Quote(tree.string()) + " && MTOOLS_SKIP_CHECK=1 mcopy " + mcopyFlags + " -i " +
                 img + " * ::/");
}

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteAll(const fs::path& path, const std::string& bytes) {
    // The unnamed stream is closed at the end of the statement, so the bytes are in the file
    // before a caller starts an outside tool on it.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args,
                           const std::string& cwd, const ChildOptions& options) {
    static int counter = 0;
    // The counter gives each child of this process its own pair of files, so several can run in
    // one folder; both names of a pair carry the same number.
    out_ = fs::path(cwd) / (".run-out-" + std::to_string(++counter));
    err_ = fs::path(cwd) / (".run-err-" + std::to_string(counter));
    // Opened here, so that a child running as another user still writes them.
    const int out = ::open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int err = ::open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // This pipe only supplies an end of input: nothing is written to it, and both write ends
    // close, the parent's below and the child's at exec through O_CLOEXEC. The dup2 copies lack
    // that flag and survive exec.
    int input[2];
    if (out < 0 || err < 0 || ::pipe2(input, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "cannot prepare the output files in " << cwd;
        return;
    }
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), args.begin(), args.end());
    // argp points into the strings of argv, so argv must be complete before this loop; growing it
    // later could move them.
    std::vector<char*> argp;
    for (std::string& a : argv)
        argp.push_back(a.data());
    argp.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
        ::dup2(input[0], 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        for (const std::string& e : options.env)
            ::putenv(const_cast<char*>(e.c_str()));
        if (options.fileSizeLimit != 0) {
            const struct rlimit limit = {options.fileSizeLimit, options.fileSizeLimit};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        }
        // The groups must go before the user, because a process that has given up root may no
        // longer change them. The folder is entered after this, so the new user needs access to
        // cwd.
        if (options.uid >= 0 && (::setgroups(0, nullptr) != 0 || ::setgid(options.uid) != 0 ||
                                 ::setuid(options.uid) != 0))
            ::_exit(126);
        // _exit leaves without running the exit handlers and stream flushes copied from the test
        // process. As in a shell, 126 means the setup failed and 127 that the program could not be
        // started.
        if (::chdir(cwd.c_str()) != 0)
            ::_exit(126);
        ::execvp(argp[0], argp.data());
        ::_exit(127);
    }
    ::close(input[0]);
    ::close(input[1]);
    ::close(out);
    ::close(err);
    if (pid_ < 0)
        ADD_FAILURE() << "fork failed";
}

ChildProcess::~ChildProcess() {
    // Wait also runs for a child that has already ended, to collect it and delete its output
    // files.
    if (Running())
        Signal(SIGKILL);
    Wait();
}

bool ChildProcess::Running() {
    if (pid_ < 0 || reaped_)
        return false;
    int raw = 0;
    const pid_t done = ::waitpid(pid_, &raw, WNOHANG);
    if (done == 0)
        return true;
    // waitpid hands out a status once, so it is kept here for Wait; after this the pid may belong
    // to another process and must not be signalled.
    reaped_ = true;
    status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : WIFSIGNALED(raw) ? 128 + WTERMSIG(raw) : -1;
    return false;
}

void ChildProcess::Signal(int signal) {
    if (pid_ > 0 && !reaped_)
        ::kill(pid_, signal);
}

RunResult ChildProcess::Wait() {
    if (pid_ > 0 && !reaped_) {
        int raw = 0;
        // A signal arriving in the test process can interrupt the wait, which is then simply
        // repeated.
        while (::waitpid(pid_, &raw, 0) < 0 && errno == EINTR) {
        }
        reaped_ = true;
        status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : WIFSIGNALED(raw) ? 128 + WTERMSIG(raw) : -1;
    }
    RunResult result;
    result.status = status_;
    std::error_code ec;
    // The first call takes the output files with it; a later one returns the same status with
    // empty out and err.
    if (fs::exists(out_, ec)) {
        result.out = ReadAll(out_);
        result.err = ReadAll(err_);
        fs::remove(out_, ec);
        fs::remove(err_, ec);
    }
    return result;
}

RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::string& cwd, const std::vector<std::string>& env) {
    ChildOptions options;
    options.env = env;
    return ChildProcess(program, args, cwd, options).Wait();
}

RunResult RunKt48pack(const std::vector<std::string>& args, const std::string& cwd,
                      const std::vector<std::string>& env) {
    return RunProgram(KT48PACK_EXE, args, cwd, env);
}

void MakeSampleTree(const fs::path& root) {
    fs::create_directories(root / "docs" / "manuals");
    fs::create_directories(root / "empty");
    fs::create_directories(root / "data" / "deep" / "deeper");
    fs::create_directories(root / fs::u8path(u8"données"));
    WriteAll(root / "readme.txt", "hello\n");
    WriteAll(root / "docs" / "manuals" / "The long-named user manual, second edition.txt",
             "manual text\n");
    WriteAll(root / fs::u8path(u8"données") / fs::u8path(u8"café.txt"), "non-ASCII name\n");
    std::string big;
    // The pattern repeats every 251 bytes, which does not divide 512, so no two whole sectors of
    // this file are alike and a swapped or repeated one shows in a comparison.
    for (int i = 0; i < 70000; ++i)
        big += static_cast<char>((i * 131 + 7) % 251);
    WriteAll(root / "data" / "deep" / "deeper" / "big.bin", big);
    WriteAll(root / "data" / "zero.bin", "");
}

namespace {
void Collect(const fs::path& root, std::map<std::string, std::string>& out) {
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        const std::string rel = fs::relative(it->path(), root).u8string();
        // The "file:" prefix keeps a file whose text is "<folder>" from passing for a folder.
        out[rel] = it->is_directory() ? std::string("<folder>") : "file:" + ReadAll(it->path());
    }
}
} // namespace

void ExpectSameTree(const fs::path& a, const fs::path& b) {
    std::map<std::string, std::string> left, right;
    Collect(a, left);
    Collect(b, right);
    for (const auto& [name, content] : left) {
        const auto other = right.find(name);
        if (other == right.end())
            ADD_FAILURE() << name << " is missing from " << b;
        else
            EXPECT_TRUE(content == other->second) << name << " differs";
    }
    for (const auto& [name, content] : right)
        if (!left.count(name))
            ADD_FAILURE() << name << " is extra in " << b;
}

// Returns an empty string on success, otherwise the command that failed. sectors must exceed 64,
// or count wraps; with a tree, image must be an absolute path, since mcopy runs after a cd.
std::string MakePartitionedImage(const fs::path& image, uint32_t sectors, int fatBits,
                                 const fs::path& tree, const std::string& label) {
    std::string table(512, '\0');
    const uint32_t start = 64;
    const uint32_t count = sectors - start;
    table[446] = static_cast<char>(0x80);
    table[450] = 0x0C;
    // Start and count are stored low byte first: 64 becomes 40 00 00 00.
    for (int i = 0; i < 4; ++i) {
        table[454 + i] = static_cast<char>(start >> (8 * i));
        table[458 + i] = static_cast<char>(count >> (8 * i));
    }
    table[510] = 0x55;
    table[511] = static_cast<char>(0xAA);
    WriteAll(image, table);
    const std::string img = Quote(image.string());
    // truncate extends the file with zeros and keeps the table. mkfs.fat takes its offset in
    // sectors but its size in KiB, hence count / 2: 8192 sectors leave 8128, passed as 4064. The
    // fixed volume ID keeps it from varying between runs.
    std::string command = "truncate -s " + std::to_string(uint64_t(sectors) * 512) + " " + img +
                          " && mkfs.fat -F " + std::to_string(fatBits) + " -n " + Quote(label) +
                          " --offset 64 -i 12345678 " + img + " " + std::to_string(count / 2) +
                          " >/dev/null";
    // The volume's place is given to mcopy in bytes, 64 * 512 = 32768. The shell expands the star
    // inside tree, so the entries land in the volume's root and names starting with a dot are left
    // out.
    if (!tree.empty())
        command += " && cd " + Quote(tree.string()) + " && MTOOLS_SKIP_CHECK=1 mcopy -s -i " + img +
                   "@@32768 * ::/";
    if (Shell(command) != 0)
        return "fixture command failed: " + command;
    // Images end at their last written sector: cut the zero tail, as a real build leaves it.
    const std::string bytes = ReadAll(image);
    size_t end = bytes.find_last_not_of('\0');
    // Rounds up to a whole sector: a last non-zero byte at 33000 lies in sector 64, so the file
    // keeps 65 * 512 = 33280 bytes.
    end = end == std::string::npos ? 512 : (end / 512 + 1) * 512;
    fs::resize_file(image, end);
    return "";
}

bool PatchLongName(std::string& image, const std::u16string& oldName,
                   const std::u16string& newName) {
    // Byte offsets of the 13 UTF-16 units in a 32-byte long-name slot; the gaps hold the sequence
    // number, attribute, type, checksum and cluster fields.
    static const size_t kUnitOffsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    const size_t slots = (oldName.size() + 12) / 13;
    if (newName.size() > slots * 13)
        return false;
    // Only the first five units are searched for, so the first entry in the image that shares them
    // is the one rewritten. oldName needs at least four units; with four, the fifth read is its
    // terminating zero, as in the slot.
    std::string firstUnits;
    for (size_t k = 0; k < 5; ++k) {
        firstUnits += static_cast<char>(oldName[k] & 0xFF);
        firstUnits += static_cast<char>(oldName[k] >> 8);
    }
    for (size_t pos = image.find(firstUnits); pos != std::string::npos;
         pos = image.find(firstUnits, pos + 1)) {
        const size_t slot = pos - 1;
        // The units start at byte 1 of a slot. A hit counts only on a 32-byte boundary, with the
        // long-name attribute 0x0F and sequence number 1; the mask drops the last-slot flag, so
        // 0x41 of a one-slot name also passes. A hit at position 0 wraps slot and fails the
        // boundary test.
        if (slot % 32 != 0 || image[slot + 11] != 0x0F || (image[slot] & 0x1F) != 1)
            continue;
        for (size_t part = 0; part < slots; ++part) {
            // Slots are stored in reverse, so each later part of the name lies 32 bytes before the
            // previous one.
            const size_t at = slot - part * 32;
            for (size_t k = 0; k < 13; ++k) {
                const size_t i = part * 13 + k;
                // A name of 10 units is followed by one zero and two 0xFFFF; one that fills its
                // slots exactly gets no terminator.
                const char16_t unit = i < newName.size()    ? newName[i]
                                      : i == newName.size() ? 0
                                                            : 0xFFFF;
                image[at + kUnitOffsets[k]] = static_cast<char>(unit & 0xFF);
                image[at + kUnitOffsets[k] + 1] = static_cast<char>(unit >> 8);
            }
        }
        return true;
    }
    return false;
}

std::string JsonField(const fs::path& document, const std::string& path) {
    const fs::path result = document.string() + ".field";
    // Each part of the path is an index in a list and a key elsewhere; an empty path prints the
    // whole document. Invalid JSON exits with 0, so it stays distinct from a missing key or index,
    // whose exception gives a non-zero status.
    const std::string script = "import json,sys\n"
                               "try:\n"
                               "    d = json.load(open(sys.argv[1], encoding='utf-8'))\n"
                               "except Exception:\n"
                               "    print('<invalid>'); sys.exit(0)\n"
                               "for k in sys.argv[2].split('.') if sys.argv[2] else []:\n"
                               "    d = d[int(k)] if isinstance(d, list) else d[k]\n"
                               "print(d)\n";
    const int status = Shell("python3 -c " + Quote(script) + " " + Quote(document.string()) + " " +
                             Quote(path) + " >" + Quote(result.string()));
    std::string text = ReadAll(result);
    fs::remove(result);
    if (status != 0)
        return "<missing " + path + ">";
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

} // namespace kt48::test
