// Q31KT48Packer: the host extension, for hosts that know this plug-in (kt48pack). Installed as
// kt48pack/hostextension.h beside ipacker.h.
//
// A host that wants more than I_Packer looks up the module's second export,
// QueryPackerExtension, and asks it for the extension of a packer object that LoadPacker made.
// A module without that export, or one that answers 0, is older than this header: the host
// then has the plain I_Packer road only. A host that never asks gets exactly the documented
// behaviour of I_Packer (the same slots, messages and image bytes): nothing of this header
// changes what LoadPacker, Configure's mode or any other argument means.
//
// Why a second export: LoadPacker's reserved argument may hold anything a host passes (it is
// ignored, so no value of it can be claimed); slots after Free cannot be probed safely on a
// module that lacks them. A missing export is something every loader reports without harm.
//
// The extension lives as long as its packer object and is reached, like I_Packer, through its
// table of virtual functions (__thiscall on 32-bit Windows; QueryPackerExtension is __cdecl).
// Every text the module hands out stays valid until the next Build, BuildIn or Free.
#pragma once

#include <cstdint>

#include "ipacker.h" // beside it, in the tree and installed

// The version a host is written for; a module answers every version up to its own.
constexpr std::uint32_t kPackerExtensionVersion = 1;

// Which image a report or a failure is about.
enum PackerImage : std::uint32_t {
    kPackerImageNone = 0,
    kPackerImageSystem = 1,
    kPackerImageUser = 2,
};

// What the plug-in is doing to the image named: the partition table, format and label; copying
// the registered files; packing the loader (only when the loader program holds bytes); making
// the file full length and syncing it; renamed into place.
enum PackerPhase : std::uint32_t {
    kPackerPhaseTables = 1,
    kPackerPhaseCopy = 2,
    kPackerPhaseLoader = 3,
    kPackerPhaseSync = 4,
    kPackerPhaseDone = 5,
};

// One report of a build's progress. Totals are those of the whole Build (every image it writes:
// the registered files and the root file); done counts grow and never pass the totals.
struct PackerProgress {
    std::uint64_t bytesDone;
    std::uint64_t bytesTotal;
    std::uint32_t filesDone;
    std::uint32_t filesTotal;
    std::uint32_t image; // PackerImage
    std::uint32_t phase; // PackerPhase
};
// Called on the thread that runs Build, at each phase and after each file and each block of a
// large file; it must return quickly and must not call the packer.
using PackerProgressFunction = void (*)(void* context, const PackerProgress* progress);

// The cause of the last failed Build or BuildIn, once, as the plug-in met it. Empty texts where
// there is nothing to say (a volume that is full has no host file).
struct PackerFailure {
    std::uint32_t image;     // PackerImage
    std::int32_t systemCode; // errno or GetLastError at the failure; 0 when none
    const char* operation;   // what failed: "create", "open", "read", "write", "rename", ...
    const char* hostPath;    // the host file or folder it failed on, as the plug-in named it
    const char* reason;      // the system's text for systemCode, or the plug-in's own
};

// The host options: what kt48pack asks of a build beyond the documented interface.
enum PackerHostOption : std::uint32_t {
    // The images of one Build replace their paths only when both are complete, at its end, one
    // right after the other with the stop signals held; a failure leaves both paths as they were.
    kPackerReplaceTogether = 1u << 0,
    // Each image file is made as long as its whole disk (zeros, sparse where the file system
    // allows) before it replaces its path.
    kPackerFullLength = 1u << 1,
    // In the lists of AddUserFolder and AddSystemFolder every host path is followed by the
    // identity, size and times the host's scan saw for it ("id:VOLUME:FILE:SIZE:MODIFIED:CHANGED"
    // or "link:...", packer/packing_rules.h). Host files are opened from folder handles without
    // following a link on their paths; a listed file that is not the one the scan saw, or whose
    // size or times differ from the scan's once it is copied (written meanwhile), fails its
    // image.
    kPackerCheckedInputs = 1u << 2,
    // While Build runs, a stop signal removes the files this build made and has not put in
    // place, each only while its name still names it, and is then handled as before.
    kPackerInterruptCleanup = 1u << 3,
    // Short-name tails go on with five and six digits past ~9999 instead of failing the image.
    kPackerWideTails = 1u << 4,
    // No image file or image folder is synced and no write-back is started: an image is still
    // written under a temporary name and renamed into place whole, so a stop or a kill leaves
    // the old image, but after a power cut or a system crash its path may hold the old image,
    // the new one, or a file whose data did not all reach the disk.
    kPackerNoSync = 1u << 5,
    kPackerKnownOptions = (1u << 6) - 1,
};

class I_PackerExtension {
  public:
    // Slot 0: the host options for the next builds (PackerHostOption bits); 0 when options
    // holds a bit this module does not know (nothing is changed then), else 1.
    virtual std::int32_t SetHostOptions(std::uint32_t options) = 0;
    // Slot 1: progress reports during the next builds go to callback (null: none).
    virtual std::int32_t SetProgress(PackerProgressFunction callback, void* context) = 0;
    // Slot 2: the cause of the last failed build: 1 and *failure filled, or 0 when the last
    // build did not fail or the plug-in knows no more than its message.
    virtual std::int32_t GetFailure(PackerFailure* failure) = 0;
    // Slot 3: Build with each image given as an open folder and a file name in it (POSIX: a
    // file descriptor of the folder; Windows: a HANDLE of it, which should deny deleting and
    // renaming the folder, as kt48pack's does). The image is written, renamed and synced in that
    // folder and nowhere else, whatever becomes of the folder's path meanwhile. Names are plain
    // file names (no separator); systemFolder and systemName are not looked at when there is no
    // system image. Result, error text and the images' rules as Build.
    virtual std::int32_t BuildIn(std::intptr_t userFolder, const char* userName,
                                 std::intptr_t systemFolder, const char* systemName) = 0;
    // Slot 4: with checked inputs, the relative host paths of the lists are walked from this
    // open folder (a descriptor or HANDLE as for BuildIn, held by the plug-in from a handle of
    // its own until the next call or Free) instead of the current folder; -1: from the current
    // folder again. 0 when folder is no open folder (nothing is changed then), else 1.
    virtual std::int32_t SetInputFolder(std::intptr_t folder) = 0;

  protected:
    ~I_PackerExtension() = default; // part of its packer object
};

// The module's second export. 1 and *out set when packer (an object this module's LoadPacker
// made) offers the extension at version; 0 (and *out null) otherwise.
extern "C" std::int32_t QueryPackerExtension(I_Packer* packer, std::uint32_t version,
                                             I_PackerExtension** out);
using QueryPackerExtensionFunction = std::int32_t (*)(I_Packer* packer, std::uint32_t version,
                                                      I_PackerExtension** out);
constexpr const char kQueryPackerExtensionName[] = "QueryPackerExtension";
