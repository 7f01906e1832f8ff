// Packer: copying host files and folders into the volume mounted as "A:".
#include "packer/copy.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>

#include "cu/filename.h"
#include "cu/stringlist.h"
#include "fatvol/fat.h"
#include "packer/buildreport.h"
#include "packer/imagedriver.h"
#include "packer/packing_rules.h"
#include "platform/platform.h"

namespace platform = kt48::platform;

namespace {

const char kDrive[] = "A:";
// Host files are read, and handed to FatWriteFile, in blocks of this many bytes: whole
// clusters then reach the image in one transfer per run of clusters, without passing through
// the sector cache. The block starts on a sector boundary in memory, which the library's
// direct path wants (it copies a block that does not through a small bounce buffer).
constexpr std::size_t kHostBlock = 1 << 20;
constexpr std::size_t kSectorBytes = 512;
// FAT keeps file sizes in 32 bits.
constexpr uint64_t kLargestVolumeFile = 0xFFFFFFFFull;
constexpr int16_t kHostPositionFailed = static_cast<int16_t>(FatErrRootNotAtTwo);

// Converts a narrow text into a wide buffer of kVolumePathRoom units; false when it does not fit.
bool ToWide(const char* text, char16_t (&out)[kVolumePathRoom]) {
    return platform::AnsiToUtf16(text, -1, out, kVolumePathRoom) > 0;
}

std::size_t WideLength(const char16_t* text) {
    std::size_t length = 0;
    while (text[length] != 0) {
        ++length;
    }
    return length;
}

// Creates the folder named by the wide probe path unless it exists already: 0, or why not.
FatResult EnsureVolumeFolder(const char* probe) {
    char16_t path[kVolumePathRoom];
    if (!ToWide(probe, path)) {
        return FatErrTooLong;
    }
    const FatResult handle = FatOpenFile(path);
    if (handle >= 0) {
        FatCloseFile(handle);
        return 0;
    }
    char16_t parent[kVolumePathRoom];
    char16_t name[kVolumePathRoom];
    if (!SplitWidePath(path, parent, name)) {
        return FatErrBadName;
    }
    const FatResult made = FatMakeDir(parent, name);
    return made >= 0 ? 0 : made;
}

// The first folder of canonical folder below drive that cannot be made: 0, or why.
FatResult MakeFolders(const char* drive, const char* folder) {
    const std::size_t length = std::strlen(folder);
    if (length <= 1) {
        return 0;
    }
    char probe[kVolumePathRoom];
    for (std::size_t i = 1; i <= length; ++i) {
        if (i < length && folder[i] != '\\') {
            continue;
        }
        const int n =
            std::snprintf(probe, sizeof probe, "%s%.*s", drive, static_cast<int>(i), folder);
        if (n < 0 || n >= kVolumePathRoom) {
            return FatErrTooLong;
        }
        if (const FatResult made = EnsureVolumeFolder(probe); made != 0) {
            return made;
        }
    }
    return 0;
}

// A buffer of kHostBlock bytes that starts on a sector boundary.
class HostBlock {
  public:
    HostBlock() : m_memory(new unsigned char[kHostBlock + kSectorBytes]) {
        const auto address = reinterpret_cast<std::uintptr_t>(m_memory.get());
        m_data = m_memory.get() + (kSectorBytes - address % kSectorBytes) % kSectorBytes;
    }
    unsigned char* data() const { return m_data; }

  private:
    std::unique_ptr<unsigned char[]> m_memory;
    unsigned char* m_data = nullptr;
};

// Joins the parts into out (kVolumePathRoom bytes with the terminator); false when they do not
// fit. Paths are made once per copied file.
bool JoinPath(std::initializer_list<const char*> parts, char (&out)[kVolumePathRoom]) {
    std::size_t length = 0;
    for (const char* part : parts) {
        const std::size_t n = std::strlen(part);
        if (n >= sizeof out - length) {
            return false;
        }
        std::memcpy(out + length, part, n);
        length += n;
    }
    out[length] = '\0';
    return true;
}

bool WriteAll(FatResult handle, const unsigned char* bytes, uint32_t count) {
    uint32_t written = 0;
    return count == 0 || (FatWriteFile(handle, bytes, count, &written) == 0 && written == count);
}

// Writes the host file's bytes into the open volume file, block by block, each read once.
int16_t CopyBlocks(platform::File& host, FatResult handle, uint64_t length, BuildReport* report,
                   const char* hostPath) {
    const HostBlock block;
    uint64_t copied = 0;
    for (;;) {
        const std::int64_t got = host.Read(block.data(), kHostBlock);
        if (got < 0) {
            if (report != nullptr) {
                report->FailWithSystemError("read", hostPath);
            }
            return kHostPositionFailed;
        }
        const uint32_t n = static_cast<uint32_t>(got);
        // Whole sectors go straight to the image; a last part shorter than a sector goes
        // through the sector cache on its own, as it always has (the cache loads its block,
        // which decides how far the image file reaches).
        const uint32_t whole = n - n % kSectorBytes;
        if (!WriteAll(handle, block.data(), whole) ||
            !WriteAll(handle, block.data() + whole, n - whole)) {
            ReportImageFailure(report);
            return static_cast<int16_t>(FatErrShortCopy);
        }
        copied += n;
        if (report != nullptr && n > 0) {
            report->Copied(n);
        }
        if (copied == kHostBlock && n == kHostBlock) {
            platform::PausePoint("copied-first-block"); // a file of more than a block, mid-copy
        }
        if (n < kHostBlock) {
            // The volume file was sized from the measured length: a host file that changed
            // meanwhile would leave stale bytes or a cut file behind.
            if (copied == length) {
                return 0;
            }
            if (report != nullptr) {
                report->Fail("read", hostPath, 0, "the file changed length while it was copied");
            }
            return static_cast<int16_t>(FatErrShortCopy);
        }
    }
}

} // namespace

int SplitWidePath(const char16_t* path, char16_t* folderOut, char16_t* nameOut) {
    const std::size_t length = WideLength(path);
    std::size_t separator = length;
    for (std::size_t i = length; i-- > 0;) {
        if (path[i] == u'\\' || path[i] == u'/') {
            separator = i;
            break;
        }
    }
    if (separator == length) {
        return 0;
    }
    const std::size_t nameLength = length - separator - 1;
    if (separator >= static_cast<std::size_t>(kVolumePathRoom) ||
        nameLength >= static_cast<std::size_t>(kVolumePathRoom)) {
        return 0;
    }
    std::memcpy(folderOut, path, separator * sizeof(char16_t));
    folderOut[separator] = 0;
    std::memcpy(nameOut, path + separator + 1, (nameLength + 1) * sizeof(char16_t));
    return 1;
}

int MakeVolumeFolders(const char* drive, const char* folder) {
    return MakeFolders(drive, folder) == 0 ? 1 : 0;
}

void ReportImageFailure(BuildReport* report) {
    int code = 0;
    if (report != nullptr && ImageDriverFailed(code)) {
        report->Fail("write", report->ImageFile(), code);
    }
}

void HostFileOpener::Pause() {
    // Named in place: the moment comes once per copied file, and only test builds look at it.
    static constexpr char kFile[] = "-file-";
    char moment[96];
    const std::size_t length = std::min(m_name.size(), sizeof moment - sizeof kFile - 10);
    std::memcpy(moment, m_name.data(), length);
    std::memcpy(moment + length, kFile, sizeof kFile - 1);
    char* const digits = moment + length + sizeof kFile - 1;
    *std::to_chars(digits, moment + sizeof moment - 1, ++m_opened).ptr = '\0';
    platform::PausePoint(moment);
}

bool HostFileOpener::Open(const char* path, const char* identity, platform::File& file,
                          std::int64_t& size) {
    Pause();
    return OpenListed(path, identity, file, size);
}

bool HostFileOpener::OpenUnlisted(const char* path, platform::File& file, std::int64_t& size) {
    return OpenListed(path, nullptr, file, size);
}

std::int64_t HostFileOpener::Measure(const char* path, const char* identity) {
    if (path == nullptr) {
        return -1;
    }
    platform::FileFacts facts;
    if (m_checked) {
        uint64_t volume = 0, number = 0;
        bool followsLink = identity == nullptr;
        if (identity != nullptr &&
            !kt48::ParseInputIdentity(identity, volume, number, followsLink)) {
            return -1;
        }
        return m_walk.Look(path, facts, followsLink) ? facts.size : -1;
    }
    platform::File file;
    std::int64_t size = -1;
    return file.Open(path, platform::OpenMode::Read, size) ? size : -1;
}

bool HostFileOpener::OpenListed(const char* path, const char* identity, platform::File& file,
                                std::int64_t& size) {
    size = -1;
    if (path == nullptr) {
        return false;
    }
    if (!m_checked) {
        if (std::strlen(path) >= static_cast<std::size_t>(kVolumePathRoom)) {
            if (m_report != nullptr) {
                m_report->Fail("open", path, 0, "the path is longer than 259 bytes");
            }
            return false;
        }
        if (!file.Open(path, platform::OpenMode::Read, size)) {
            if (m_report != nullptr) {
                m_report->FailWithSystemError("open", path);
            }
            return false;
        }
        return true;
    }
    // A file listed without an identity (the root file, the loader) is the file its name leads
    // to; a listed one's name is followed only where the host's scan followed it.
    m_hasScanned = false;
    bool followsLink = identity == nullptr;
    if (identity != nullptr && !kt48::ParseInputIdentity(identity, m_scanned, followsLink)) {
        if (m_report != nullptr) {
            m_report->Fail("open", path, 0, "the host listed it without its identity");
        }
        return false;
    }
    platform::FileFacts facts;
    if (!m_walk.Open(path, file, facts, followsLink)) {
        if (m_report != nullptr) {
            // The walk refuses links and what is not a folder or file on its own, without errno.
            const int code = platform::LastSystemError();
            m_report->Fail("open", path, code,
                           code != 0 ? nullptr
                                     : "a folder on its path is a link, or it is not a file");
        }
        return false;
    }
    if (identity != nullptr && facts.identity != m_scanned.identity) {
        file.Close(); // not the file the host's scan saw
        if (m_report != nullptr) {
            m_report->Fail("open", path, 0,
                           "it is no longer the file the host saw (replaced during the build)");
        }
        return false;
    }
    size = facts.size;
    m_hasScanned = identity != nullptr;
    return true;
}

bool HostFileOpener::Unchanged(platform::File& file, const char* path) {
    if (!m_hasScanned) {
        return true;
    }
    platform::FileFacts now;
    if (!file.Look(now)) {
        if (m_report != nullptr) {
            m_report->FailWithSystemError("read", path);
        }
        return false;
    }
    if (now.size == m_scanned.size && now.modified == m_scanned.modified &&
        now.changed == m_scanned.changed) {
        return true;
    }
    if (m_report != nullptr) {
        m_report->Fail("read", path, 0,
                       "it changed during the build (its size or times are no longer what the host "
                       "looked at), so its copy may mix old and new bytes");
    }
    return false;
}

int16_t CopyFileToVolume(const char16_t* hostPath, const char16_t* volumePath) {
    const std::string narrowHost = platform::Utf16ToAnsi(hostPath);
    platform::File host;
    std::int64_t length = -1;
    if (narrowHost.size() >= static_cast<std::size_t>(kVolumePathRoom) ||
        !host.Open(narrowHost.c_str(), platform::OpenMode::Read, length)) {
        return static_cast<int16_t>(FatNone);
    }
    return CopyOpenFileToVolume(host, length, volumePath);
}

int16_t CopyOpenFileToVolume(platform::File& host, std::int64_t length, const char16_t* volumePath,
                             BuildReport* report, const char* hostPath) {
    char16_t folder[kVolumePathRoom];
    char16_t name[kVolumePathRoom];
    FatResult result = 0;
    const auto failed = [report, hostPath](FatResult code) {
        ReportImageFailure(report); // the image's own failure explains the library's
        if (report != nullptr) {
            report->FailWithFatResult("copy", hostPath, code);
        }
        return static_cast<int16_t>(code);
    };
    if (!SplitWidePath(volumePath, folder, name)) {
        return failed(FatErrBadName);
    }
    // Replaces a file of the name as deleting it and creating it anew would; a new name is
    // looked up once.
    const FatResult handle = FatCreateAndOpenFile(folder, name);
    if (handle < 0) {
        return failed(handle);
    }
    int16_t code = 0;
    if (length < 0 || static_cast<uint64_t>(length) > kLargestVolumeFile) {
        if (report != nullptr) {
            report->Fail("copy", hostPath, 0,
                         length < 0 ? "its length cannot be learnt"
                                    : "it is 4 GiB or longer, more than a FAT file holds");
        }
        code = kHostPositionFailed;
    } else if ((result = FatSeekFile(handle, static_cast<uint32_t>(length))) != 0 ||
               (result = FatSetEndOfFile(handle)) != 0 || (result = FatSeekFile(handle, 0)) != 0) {
        code = failed(result);
    } else {
        // The host file is still at its start (it was measured, never read): no positioning.
        code = CopyBlocks(host, handle, static_cast<uint64_t>(length), report, hostPath);
    }
    FatCloseFile(handle);
    return code;
}

int CopyListToVolume(I_CUStringList* list, const char* folder, int createEmpty,
                     HostFileOpener* opener, bool withIdentities) {
    const std::int32_t count = list->GetCount();
    const std::int32_t step = opener != nullptr && withIdentities ? 2 : 1;
    if (count == 0) {
        if (folder != nullptr && createEmpty == 1) {
            MakeVolumeFolders(kDrive, folder);
        }
        return 1;
    }
    BuildReport* const report = opener != nullptr ? opener->Report() : nullptr;
    if (folder != nullptr) {
        if (const FatResult made = MakeFolders(kDrive, folder); made != 0) {
            ReportImageFailure(report);
            if (report != nullptr) {
                const std::string reason = std::string("cannot make the volume folder ") + folder +
                                           ": " + FatResultReason(made);
                report->Fail("make folder", "", 0, reason.c_str());
            }
            return 0;
        }
    }
    const bool inRoot = folder == nullptr || std::strcmp(folder, "\\") == 0;
    for (std::int32_t index = 0; index < count; index += step) {
        const char* hostPath = list->GetAt(index);
        C_CUFileName fileName;
        fileName.SetPath(hostPath);
        const C_CUString name = fileName.GetFullName();
        char target[kVolumePathRoom];
        char16_t wideTarget[kVolumePathRoom];
        // A cut path would name another file: refuse it instead.
        const bool joined = inRoot ? JoinPath({kDrive, "\\", name.c_str()}, target)
                                   : JoinPath({kDrive, folder, "\\", name.c_str()}, target);
        if (hostPath == nullptr || !joined || !ToWide(target, wideTarget)) {
            if (report != nullptr) {
                report->Fail("copy", hostPath, 0, "its path in the volume is too long");
            }
            return 0;
        }
        if (opener == nullptr || !opener->Checked()) {
            char16_t wideHost[kVolumePathRoom];
            if (!ToWide(hostPath, wideHost)) {
                return 0;
            }
            if (opener != nullptr) {
                opener->Pause();
            }
            if (const int16_t code = CopyFileToVolume(wideHost, wideTarget); code != 0) {
                ReportImageFailure(report);
                if (report != nullptr) {
                    report->Fail("copy", hostPath, 0,
                                 code == FatNone ? "it cannot be opened" : FatResultReason(code));
                }
                return 0;
            }
            if (report != nullptr) {
                report->FileDone();
            }
            continue;
        }
        // Checked inputs are opened by their narrow path, walked from folder handles, however
        // long it is. A listed file without its identity is never taken for the file the host
        // saw.
        const char* identity = step == 2 ? list->GetAt(index + 1) : nullptr;
        if (step == 2 && identity == nullptr) {
            identity = "";
        }
        platform::File host;
        std::int64_t length = -1;
        if (!opener->Open(hostPath, identity, host, length) ||
            CopyOpenFileToVolume(host, length, wideTarget, report, hostPath) != 0 ||
            !opener->Unchanged(host, hostPath)) {
            return 0;
        }
        if (report != nullptr) {
            report->FileDone();
        }
    }
    return 1;
}
