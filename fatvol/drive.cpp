// fatvol: drive letters and drive-name resolution.
//
// Calls up to mounting for one lookup (VolumeOfPartition): a drive name resolves to the volume
// mounted on its letter's partition.
#include "fatvol/drive.h"

#include "fatvol/disk.h"
#include "fatvol/mount.h"
#include "fatvol/pool.h"
#include "fatvol/text.h"

namespace {

int32_t g_letters[kDriveLetterCount]; // drive letters A-Z: partition number or FatNone

// Letter index 0-25 of an exact two-unit drive name, or -1.
int32_t DriveIndex(const char16_t* name, size_t length) {
    if (!name || length != 2 || !IsAsciiLetter(name[0]) || name[1] != u':') {
        return -1;
    }
    return int32_t(WideCharUpper(name[0]) - u'A');
}

} // namespace

void LettersReset() {
    for (int32_t& entry : g_letters) {
        entry = FatNone;
    }
}

FatResult AssignLetter(int32_t partition, const char16_t* name) {
    for (int32_t entry : g_letters) {
        if (entry == partition) {
            return FatErrHasLetter;
        }
    }
    size_t length = 0; // up to 3 units: enough to tell "exactly two" apart
    while (name && length < 3 && name[length]) {
        ++length;
    }
    const int32_t index = DriveIndex(name, length);
    if (index < 0) {
        return FatErrBadDriveName;
    }
    if (g_letters[index] >= 0) {
        return FatErrLetterTaken;
    }
    g_letters[index] = partition;
    return 0;
}

void ReleaseLetters(int32_t partition) {
    for (int32_t& entry : g_letters) {
        if (entry == partition) {
            entry = FatNone;
        }
    }
}

FatResult LetterPartition(const char16_t* name, size_t length) {
    const int32_t index = DriveIndex(name, length);
    return index < 0 ? FatNone : g_letters[index];
}

FatResult ResolveDrive(const char16_t* name, size_t length) {
    const FatResult partition = LetterPartition(name, length);
    if (partition < 0 || CheckEntry(kPoolPartitions, partition) != 0) {
        return FatNone;
    }
    return VolumeOfPartition(PartitionAt(partition));
}
