// Packer: copying host files and folders into the volume mounted as "A:".
#pragma once

#include <cstdint>
#include <string>

#include "platform/platform.h"

class BuildReport;
class I_CUStringList;

// Opens the host files of a build that lists with each file the identity its scan saw (checked
// inputs): by a walk from folder handles that follows no link, each file compared with that
// identity, and with no limit on the path's length. Unchecked, it only marks the pause point
// before each file (the copy then opens by path). name ("user", "system") names those pause
// points. report, when given, learns the copy's progress and the cause of a failure.
class HostFileOpener {
  public:
    // inputFolder: where relative paths start (checked inputs), or null for the current folder.
    HostFileOpener(bool checked, const char* name, BuildReport* report = nullptr,
                   const kt48::platform::Folder* inputFolder = nullptr)
        : m_checked(checked), m_name(name), m_report(report) {
        if (inputFolder != nullptr && inputFolder->IsOpen()) {
            m_walk.StartRelativeAt(*inputFolder);
        }
    }
    bool Checked() const { return m_checked; }
    BuildReport* Report() const { return m_report; }
    // The length the file has now, looked at as Open would open it; -1 when it cannot be.
    std::int64_t Measure(const char* path, const char* identity);
    // identity: the listed identity text to compare (checked inputs), or null for a file listed
    // without one (the root file, the loader). size: the length at the opening.
    bool Open(const char* path, const char* identity, kt48::platform::File& file,
              std::int64_t& size);
    // The pause point before the next file, for files opened elsewhere.
    void Pause();
    // A file listed with no identity (the loader), opened as Open opens files, without a pause.
    bool OpenUnlisted(const char* path, kt48::platform::File& file, std::int64_t& size);
    // Once the file Open opened last is copied: true unless it was listed with an identity and
    // its size, modification or change time (looked at through file) is no longer the host's
    // scan's, as tar's "file changed as we read it"; then the build fails naming it.
    bool Unchanged(kt48::platform::File& file, const char* path);

  private:
    bool OpenListed(const char* path, const char* identity, kt48::platform::File& file,
                    std::int64_t& size);

    bool m_checked;
    std::string m_name;
    BuildReport* m_report;
    unsigned m_opened = 0;
    kt48::platform::InputWalk m_walk;
    kt48::platform::FileFacts m_scanned; // of the file opened last, as its identity text says
    bool m_hasScanned = false;
};

// Room of the narrow and wide path buffers, terminator included (so at most 259 characters).
constexpr int kVolumePathRoom = 260;

// Makes sure folder (a canonical folder text, or null for the root) exists in the volume, then
// copies each host file of list into it under the host file's own name. An empty list still
// creates its folder when createEmpty is 1. Returns 1, or 0 at the first failure. Host files are
// opened by opener when one is given (else by path); withIdentities: every host path of the list
// is followed by the identity text the opener compares.
int CopyListToVolume(I_CUStringList* list, const char* folder, int createEmpty,
                     HostFileOpener* opener = nullptr, bool withIdentities = false);

// Creates every missing folder of the canonical folder text below drive, from the top down;
// existing folders are left alone. Returns 1 or 0.
int MakeVolumeFolders(const char* drive, const char* folder);

// Copies one host file to volumePath, replacing a volume file of that name. Returns 0, or a
// negative code: a FAT library code passed on, FatNone when the host file cannot be opened (also
// a folder), -24966 when it cannot be positioned or measured, or is 4 GiB or longer (FAT cannot
// hold it), -25073 when a block was not written whole or the host file changed length while it
// was copied.
int16_t CopyFileToVolume(const char16_t* hostPath, const char16_t* volumePath);
// The same for a host file already open, of the length its opening measured. report, when
// given, learns the bytes copied and the cause of a failure (hostPath names the file there).
int16_t CopyOpenFileToVolume(kt48::platform::File& host, std::int64_t length,
                             const char16_t* volumePath, BuildReport* report = nullptr,
                             const char* hostPath = nullptr);

// Records in report the image file's own failure, when the image driver met one: a failed write
// of the image explains every failure of the library that follows from it.
void ReportImageFailure(BuildReport* report);

// Splits path at its last slash or backslash into folderOut (what comes before it) and nameOut
// (what follows); both hold kVolumePathRoom units. Returns 1, or 0 when path holds no separator
// (the outputs are then left untouched).
int SplitWidePath(const char16_t* path, char16_t* folderOut, char16_t* nameOut);
