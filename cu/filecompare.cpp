// Utility library: last-write time comparisons.
#include "cu/filecompare.h"

#include "cu/fileattributes.h"

// Compares last-write times, for one pair of files or for a list against one file.
int IsFileNewer(const char* fileA, const char* fileB) {
    kt48::platform::FileTime writtenA = 0;
    kt48::platform::FileTime writtenB = 0;
    // fileA is read first, so two unreadable files give 0.
    if (!ReadFileTimes(fileA, nullptr, nullptr, &writtenA)) {
        return 0;
    }
    if (!ReadFileTimes(fileB, nullptr, nullptr, &writtenB)) {
        return 1;
    }
    return writtenA > writtenB ? 1 : 0;
}

int IsAnyFileNewer(I_CUStringList* list, const char* file) {
    if (list == nullptr) {
        return 0;
    }
    // The walk moves the list's own cursor, so a caller in the middle of a walk loses its place.
    list->SeekHead();
    for (const char* text = list->GetNext(); text != nullptr; text = list->GetNext()) {
        if (IsFileNewer(text, file)) {
            return 1;
        }
    }
    return 0;
}
