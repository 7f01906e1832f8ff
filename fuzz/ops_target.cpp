// Fuzz target: mount the disk an input describes, run the program of file operations that follows
// the disk in the input, unmount; the volume must then mount again and walk.
//
// Program: one byte per operation (its code modulo kOperations), then its arguments; paths are
// picked by a byte from the folders and files the first walk found and the program made.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fatvol/fat.h"
#include "fuzz/sparse_disk.h"
#include "fuzz/walk.h"

namespace {

enum Operation : uint8_t {
    kCreate,
    kMakeFolder,
    kWrite,
    kSetEnd,
    kDelete,
    kSetLabel,
    kMirroring,
    kOperations
};
constexpr size_t kMaxOperations = 64;
constexpr uint32_t kMaxPosition = 1u << 20; // keeps one input's writes within a few megabytes
constexpr uint32_t kMaxWrite = 8192;

class Program {
  public:
    Program(const uint8_t* data, size_t size) : at_(data), end_(data + size) {}
    bool Done() const { return at_ >= end_; }
    uint8_t Byte() { return at_ < end_ ? *at_++ : 0; }
    uint32_t Number(uint32_t limit) {
        const uint32_t n = uint32_t(Byte()) | uint32_t(Byte()) << 8 | uint32_t(Byte()) << 16;
        return n % limit;
    }
    // A name of 1 to 16 units; most are plain letters so that creations succeed, the rest take
    // the byte as it is (forbidden characters, dots, blanks, code points above 0x7F).
    std::u16string Name() {
        const size_t length = Byte() % 16 + 1;
        std::u16string name;
        for (size_t i = 0; i < length; ++i) {
            const uint8_t b = Byte();
            name += b < 0xC0 ? char16_t(u'a' + b % 26) : char16_t(b - 0xA0);
        }
        return name;
    }

  private:
    const uint8_t* at_;
    const uint8_t* end_;
};

const std::u16string& Pick(const std::vector<std::u16string>& paths, uint8_t choice) {
    return paths[choice % paths.size()];
}

void Write(const std::u16string& path, uint32_t position, uint32_t length, uint8_t fill) {
    const FatResult handle = FatOpenFile(path.c_str());
    if (handle < 0)
        return;
    static uint8_t block[kMaxWrite];
    for (uint32_t i = 0; i < length; ++i)
        block[i] = uint8_t(fill + i);
    uint32_t done = 0;
    if (FatSeekFile(handle, position) == FatOk)
        FatWriteFile(handle, block, length, &done);
    KT48_FUZZ_CHECK(done <= length);
    FatCloseFile(handle);
}

void SetEnd(const std::u16string& path, uint32_t position) {
    const FatResult handle = FatOpenFile(path.c_str());
    if (handle < 0)
        return;
    if (FatSeekFile(handle, position) == FatOk)
        FatSetEndOfFile(handle);
    FatCloseFile(handle);
}

void Run(Program& program, kt48fuzz::WalkResult& found) {
    std::vector<std::u16string>& folders = found.folderPaths;
    std::vector<std::u16string>& files = found.filePaths;
    folders.insert(folders.begin(), u"A:");
    for (size_t n = 0; n < kMaxOperations && !program.Done(); ++n) {
        const uint8_t code = program.Byte() % kOperations;
        switch (code) {
        case kCreate:
        case kMakeFolder: {
            const std::u16string folder = Pick(folders, program.Byte());
            const std::u16string name = program.Name();
            const FatResult r = code == kCreate ? FatCreateFile(folder.c_str(), name.c_str())
                                                : FatMakeDir(folder.c_str(), name.c_str());
            if (r >= 0)
                (code == kCreate ? files : folders).push_back(folder + u"\\" + name);
            break;
        }
        case kWrite:
            if (!files.empty()) {
                const std::u16string& file = Pick(files, program.Byte());
                const uint32_t position = program.Number(kMaxPosition);
                const uint32_t length = program.Number(kMaxWrite + 1);
                Write(file, position, length, program.Byte());
            }
            break;
        case kSetEnd:
            if (!files.empty()) {
                const std::u16string& file = Pick(files, program.Byte());
                SetEnd(file, program.Number(kMaxPosition));
            }
            break;
        case kDelete: {
            const bool folder = program.Byte() & 1;
            const std::vector<std::u16string>& from = folder ? folders : files;
            if (!from.empty())
                FatDeleteFile(Pick(from, program.Byte()).c_str());
            break;
        }
        case kSetLabel: {
            std::string label(program.Byte() % 14, ' ');
            for (char& c : label)
                c = char(program.Byte() | 1); // no NUL inside
            FatSetLabel(u"A:", label.c_str());
            break;
        }
        case kMirroring:
            FatSetMirroring(u"A:", program.Byte() & 1);
            break;
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const size_t used = kt48fuzz::SparseDisk::Instance().Load(data, size);
    if (!kt48fuzz::MountSparseDisk(false))
        return 0;
    kt48fuzz::WalkResult found = kt48fuzz::WalkVolume();
    Program program(data + used, size - used);
    Run(program, found);
    kt48fuzz::UnmountSparseDisk();
    // What the library wrote must leave a volume that mounts again.
    KT48_FUZZ_CHECK(kt48fuzz::MountSparseDisk(false));
    kt48fuzz::WalkVolume();
    kt48fuzz::UnmountSparseDisk();
    return 0;
}
